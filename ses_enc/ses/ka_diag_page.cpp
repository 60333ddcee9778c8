/*
 * Exchanges diagnostic pages with an enclosure and maintains the bitmap of page codes it supports.
 * A status page is fetched with a first read of 4096 bytes; its header gives the full length, and
 * a longer page is read again whole. The destination buffer changes after the checks have passed,
 * so a failed read leaves the earlier page in place. kaSeaReceiveDiagPage goes through the
 * handle's scratch buffer, so a successful read replaces the page the previous one left there.
 */
#include "ses_enc/ses/ka_diag_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "scsi/scsi_wp.h"

namespace {

constexpr uint32_t kHexDumpMax = 256;

// Storage released from this pointer ends up in kaSeaPageBuf::data, which is given back with
// std::free, so allocation has to stay in the malloc family.
struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Storage = std::unique_ptr<uint8_t, FreeDeleter>;

Storage s_alloc(uint64_t len)
{
    // calloc may return null for a size of zero; asking for one byte instead makes null mean
    // failure and nothing else.
    return Storage(static_cast<uint8_t *>(std::calloc(1, len ? static_cast<size_t>(len) : 1)));
}

/* Checks the page code of an answer; KA_SEA_WRONG_PAGE (with the matching
 * log line) when the enclosure answered with another page. */
int s_check_page_code(const om::ByteReader &page, uint32_t page_code)
{
    const uint8_t code = page.u8(0).value_or(0xFF);
    // The comparison uses the full 32-bit page_code, so a value above 0xFF matches no answer.
    if (code == page_code)
        return 0;
    const uint8_t b1 = page.u8(1).value_or(0);
    // The busy page counts as busy only with bit 0 of byte 1 set; without it the answer is logged
    // as an invalid response. The result is the same in all three branches.
    if (code == KA_SEA_DPC_BUSY && (b1 & 0x01))
        KA_LOG_WARN("[%s] Enclosure busy, try again later", __func__);
    else if (code == KA_SEA_DPC_SHORT_STATUS)
        KA_LOG_WARN("[%s] Enclosure only supports Short Enclosure status:0x%x", __func__, b1);
    else
        KA_LOG_CRIT("[%s] Invalid response, wanted page code: 0x%x but got 0x%x", __func__,
                    page_code, code);
    return KA_SEA_WRONG_PAGE;
}

/* Places len bytes of src as buf's page, growing its storage when needed;
 * KA_SEA_NO_MEMORY with buf untouched when it cannot grow. */
int s_store_page(kaSeaPageBuf *buf, const uint8_t *src, uint64_t len)
{
    // Growing frees the old storage, so src must not point into buf.
    if (ses_page_buf_reserve(buf, len) != 0)
        return KA_SEA_NO_MEMORY;
    std::memcpy(buf->data, src, static_cast<size_t>(len));
    buf->len = len;
    return 0;
}

} // namespace

int ses_page_buf_reserve(kaSeaPageBuf *buf, uint64_t len)
{
    // Storage that is already large enough stays where it is, so cap may exceed len. When it has
    // to grow, pointers into the old storage become invalid. buf->len is not changed here; the
    // caller sets it.
    if (buf->data && buf->cap >= len)
        return 0;
    Storage fresh = s_alloc(len);
    if (!fresh)
        return KA_SEA_NO_MEMORY;
    if (buf->data) {
        const uint64_t keep = buf->len < len ? buf->len : len;
        if (keep)
            std::memcpy(fresh.get(), buf->data, static_cast<size_t>(keep));
        // The old storage goes last, after the new one exists and holds the kept bytes.
        std::free(buf->data);
    }
    buf->data = fresh.release();
    buf->cap = len;
    return 0;
}

int kaSeaSendDiagPage(kaSeaEnc *enc, uint32_t page_code, kaSeaDataBuf *page)
{
    if (!enc || !page)
        return KA_SEA_INVALID;
    const uint32_t dump = page->len < kHexDumpMax ? page->len : kHexDumpMax;
    char title[64];
    snprintf(title, sizeof title, "dump ctrl Page[0x%02x] %d bytes data", page_code & 0xFFu,
             static_cast<int>(dump));
    kaSeaLogHexDump(title, page->data, dump);
    const int rc = scsi_wp_senddiag(enc->fd, 0, 1, 0, 0, 0, page->len, page->data,
                                    KA_SEA_DIAG_TIMEOUT_S);
    // On failure the page keeps its bytes, so the caller can send it again and still has to
    // release it.
    if (rc != 0) {
        KA_LOG_CRIT("[%s] could not process page %u.", __func__, page_code);
        return rc;
    }
    if (page->data)
        kaSeaRelDataBuf(page);
    page->len = 0;
    return 0;
}

int ses_process_status_page(int fd, uint32_t page_code, kaSeaPageBuf *buf)
{
    if (!buf)
        return KA_SEA_INVALID;
    Storage first = s_alloc(KA_SEA_DIAG_FIRST_READ);
    if (!first)
        return KA_SEA_NO_MEMORY;
    uint32_t got = 0;
    int rc = scsi_wp_rcvdiag_len(fd, 1, page_code, KA_SEA_DIAG_FIRST_READ, first.get(),
                                 KA_SEA_DIAG_TIMEOUT_S, &got);
    if (rc != 0)
        return rc;
    // The view ends at the smaller of the reported count and the storage size, so a count above
    // the request cannot lead past the allocation.
    const om::ByteReader head(first.get(), got < KA_SEA_DIAG_FIRST_READ ? got : KA_SEA_DIAG_FIRST_READ);
    if (!head.has(0, 4)) {
        KA_LOG_CRIT("[%s] page 0x%x: %u bytes arrived, no page header", __func__, page_code, got);
        return KA_SEA_SHORT_PAGE;
    }
    if (s_check_page_code(head, page_code) != 0)
        return KA_SEA_WRONG_PAGE;
    // The length field counts the bytes after the 4-byte header. A field of 4092 gives 4096 and
    // fits the first read; 4093 gives 4097 and needs a second one. The sum is made in 32 bits, so
    // a field of 0xFFFF gives 65539 and is refused below instead of wrapping to 3.
    const uint32_t total = uint32_t{*head.be16(2)} + 4;
    if (total > KA_SEA_DIAG_MAX_PAGE) {
        KA_LOG_CRIT("[%s] page 0x%x of %u bytes is longer than a read can fetch", __func__,
                    page_code, total);
        return KA_SEA_SHORT_PAGE;
    }
    if (total <= KA_SEA_DIAG_FIRST_READ) {
        // Bytes that arrive beyond the announced length are ignored; a count below it is refused.
        if (!head.has(0, total)) {
            KA_LOG_CRIT("[%s] page 0x%x: %u of %u bytes arrived", __func__, page_code, got, total);
            return KA_SEA_SHORT_PAGE;
        }
        return s_store_page(buf, first.get(), total);
    }

    /* Longer than the first guess: read it again whole, into separate
     * storage, and take it only when the second answer agrees. */
    Storage whole = s_alloc(total);
    if (!whole)
        return KA_SEA_NO_MEMORY;
    got = 0;
    rc = scsi_wp_rcvdiag_len(fd, 1, page_code, total, whole.get(), KA_SEA_DIAG_TIMEOUT_S, &got);
    if (rc != 0)
        return rc;
    const om::ByteReader page(whole.get(), got < total ? got : total);
    /* Another page (busy, say) is told apart from a short one. */
    if (page.has(0, 4) && s_check_page_code(page, page_code) != 0)
        return KA_SEA_WRONG_PAGE;
    if (!page.has(0, total)) {
        KA_LOG_CRIT("[%s] page 0x%x: %u of %u bytes arrived", __func__, page_code, got, total);
        return KA_SEA_SHORT_PAGE;
    }
    // The second read asked for the length the first one announced. If the page grew from 5000 to
    // 5200 bytes in between, only 5000 were requested and the tail would be missing.
    if (uint32_t{*page.be16(2)} + 4 != total) {
        KA_LOG_CRIT("[%s] page 0x%x changed its length from %u to %u between two reads", __func__,
                    page_code, total, uint32_t{*page.be16(2)} + 4);
        return KA_SEA_SHORT_PAGE;
    }
    // Storage that fits is reused; otherwise buf takes over the new allocation without another
    // copy. The old page need not be kept, since it is being replaced.
    if (buf->data && buf->cap >= total) {
        std::memcpy(buf->data, whole.get(), total);
    } else {
        std::free(buf->data);
        buf->data = whole.release();
        buf->cap = total;
    }
    buf->len = total;
    return 0;
}

int kaSeaReceiveDiagPage(kaSeaEnc *enc, uint32_t page_code, kaSeaDataBuf *data)
{
    if (!enc)
        return KA_SEA_INVALID;
    /* A record still holding bytes would lose them to the copy. */
    if (!data || data->data)
        return KA_SEA_DATABUF_BAD_ARG;
    kaSeaPageBuf *scratch = &enc->pages[KA_SEA_PAGE_SCRATCH];
    int rc = ses_process_status_page(enc->fd, page_code, scratch);
    if (rc != 0) {
        KA_LOG_CRIT("[%s] could not process 0x%x page.", __func__, page_code);
        return rc;
    }
    // A page is at most 65535 bytes long, so the cast loses nothing. If this allocation fails, the
    // scratch buffer already holds the new page.
    rc = kaSeaGetDataBuf(data, static_cast<uint32_t>(scratch->len));
    if (rc != 0) {
        KA_LOG_CRIT("kaSeaGetDataBuf failed");
        return rc;
    }
    std::memcpy(data->data, scratch->data, static_cast<size_t>(scratch->len));
    const uint32_t dump = data->len < kHexDumpMax ? data->len : kHexDumpMax;
    char title[64];
    snprintf(title, sizeof title, "dump status Page[0x%02x] %d bytes data", page_code & 0xFFu,
             static_cast<int>(dump));
    kaSeaLogHexDump(title, data->data, dump);
    return 0;
}

int kaSeaIsSesPageSupport(kaSeaEnc *enc, uint32_t page_code)
{
    if (!enc)
        return KA_SEA_INVALID;
    // The cast keeps the low byte, so 0x102 asks about page 0x02. Callers should compare the
    // result with 1, because the null-handle result is nonzero too.
    return ses_is_page_op_sup(static_cast<uint8_t>(page_code), enc->page_sup);
}

void ses_zero_page_sup_capa(uint8_t *bitmap)
{
    // 32 bytes give 256 bits, one for each uint8_t code, so the index in the functions below
    // cannot run past the end (0xFF >> 3 is 31).
    std::memset(bitmap, 0, 32);
}

void ses_set_page_op_sup_capa(uint8_t page_code, uint8_t *bitmap)
{
    // Page 0x91 is 145, which lands in byte 18, bit 1.
    bitmap[page_code >> 3] = static_cast<uint8_t>(bitmap[page_code >> 3] | (1u << (page_code & 7)));
}

void ses_clr_page_op_sup_capa(uint8_t page_code, uint8_t *bitmap)
{
    bitmap[page_code >> 3] = static_cast<uint8_t>(bitmap[page_code >> 3] & ~(1u << (page_code & 7)));
}

int ses_is_page_op_sup(uint8_t page_code, const uint8_t *bitmap)
{
    return (bitmap[page_code >> 3] >> (page_code & 7)) & 1;
}

int active_et_aesp(int elem_type)
{
    switch (elem_type) {
    case KA_SEA_ELEM_TYPE_DEVSLOT:
    case KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS:
    case KA_SEA_ELEM_TYPE_SCSI_TGT_PORT:
    case KA_SEA_ELEM_TYPE_SCSI_INI_PORT:
    case KA_SEA_ELEM_TYPE_ADSLOT:
    case KA_SEA_ELEM_TYPE_SASEXP:
        return 1;
    default:
        return 0;
    }
}

int saddr_non_zero(const uint8_t *addr)
{
    for (int i = 0; i < 8; i++)
        if (addr[i])
            return 1;
    return 0;
}
