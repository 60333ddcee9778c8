#include "ses_enc/ses/ka_ses_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "base/ka_settings.h"
#include "base/om_bytes.h"
#include "base/om_log.h"
#include "scsi/scsi_wp.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_ctrl.h"

namespace {

constexpr uint32_t kVpdFirstRead = 4096;
constexpr uint32_t kStdInqLen = 36;
constexpr uint32_t kStdDescCopy = 40;
constexpr uint32_t kPageHeader = 8;
/* Page codes page 00h may list. */
constexpr uint32_t kMaxSupportedCodes = 256;
/* Descriptors (overall and element) that a status page of the largest
 * length a read can fetch holds: a configuration listing more can never be
 * read whole, and its element records alone would take gigabytes. */
constexpr uint32_t kMaxPageDescs = (KA_SEA_DIAG_MAX_PAGE - kPageHeader) / 4;

/* The CLI-over-SES page codes in the order page 00h is searched for them,
 * and the code taken when it lists none. */
constexpr uint8_t kCliPages[] = {0x10, 0x83, 0xB0};
constexpr uint8_t kCliPageDefault = 0xB0;

/* One type descriptor header of page 01h. */
struct TypeHeader {
    // Index into enc->groups when below KA_SEA_ELEM_GROUP_NUM; elements of a higher type are
    // stepped over without a record.
    uint8_t type;
    // Individual elements only. A status page holds one overall descriptor on top, so a header
    // with count 0 still takes up one descriptor there.
    uint8_t count;
    uint8_t subenc;
    uint8_t text_len;
};

/* Header i of the 4-byte headers in hdrs (which holds it). */
TypeHeader s_header_at(const om::ByteReader &hdrs, size_t i)
{
    return {*hdrs.u8(4 * i), *hdrs.u8(4 * i + 1), *hdrs.u8(4 * i + 2), *hdrs.u8(4 * i + 3)};
}

/* The type descriptor headers as the configuration buffer holds them; an
 * empty list when the page-01h buffer no longer carries them. */
std::vector<TypeHeader> s_type_headers(const kaSeaEnc *enc)
{
    std::vector<TypeHeader> out;
    const kaSeaPageBuf &cfg = enc->pages[KA_SEA_PAGE_CONFIG];
    const om::ByteReader page(cfg.data, static_cast<size_t>(cfg.len));
    if (enc->type_hdr_num <= 0 || enc->type_text_offset < 0)
        return out;
    const size_t n = static_cast<size_t>(enc->type_hdr_num);
    const size_t end = static_cast<size_t>(enc->type_text_offset);
    if (end < 4 * n)
        return out;
    const auto hdrs = page.sub(end - 4 * n, 4 * n);
    if (!hdrs)
        return out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++)
        out.push_back(s_header_at(*hdrs, i));
    return out;
}

using ViewOf = kaSeaPageBuf kaSeaElem::*;

// Clears one kind of view in every element record. It runs before views are set anew and before
// their page is freed, so that no element keeps pointing at data that has gone.
void s_unset_views(kaSeaEnc *enc, ViewOf view)
{
    for (auto &g : enc->groups)
        for (uint32_t j = 0; g.elems && j < g.count; j++)
            g.elems[j].*view = kaSeaPageBuf{};
}

/* Length of the descriptor at off: fixed 4 bytes, or (page 07h) bytes 2-3
 * plus 4. nullopt when the descriptor does not fit the page. */
std::optional<size_t> s_desc_len(const om::ByteReader &page, size_t off, bool variable)
{
    // The length field sits in bytes 2-3, so the four fixed bytes must be there before it can be
    // read.
    if (!page.has(off, 4))
        return std::nullopt;
    // The field does not count the four bytes in front of it: a value of 12 means a descriptor of
    // 16 bytes.
    const size_t len = variable ? size_t{*page.be16(off + 2)} + 4 : 4;
    if (!page.has(off, len))
        return std::nullopt;
    return len;
}

/* The walk shared by pages 02h, 05h and 07h: overall descriptor, then one
 * descriptor per element, header by header in page-01h order. */
int s_walk(kaSeaPageBuf *buf, kaSeaEnc *enc, ViewOf view, bool variable, const char *what)
{
    if (!enc || !buf)
        return KA_SEA_INVALID;
    s_unset_views(enc, view);
    const om::ByteReader page(buf->data, static_cast<size_t>(buf->len));
    const std::vector<TypeHeader> hdrs = s_type_headers(enc);
    if (enc->type_hdr_num > 0 && hdrs.empty()) {
        KA_LOG_CRIT("%s: configuration page not available", what);
        return KA_SEA_ELEM_MISSING;
    }
    uint32_t pos[KA_SEA_ELEM_GROUP_NUM] = {};
    uint32_t run = 0;
    size_t cur = kPageHeader;
    for (size_t h = 0; h < hdrs.size(); h++) {
        const TypeHeader &th = hdrs[h];
        auto len = s_desc_len(page, cur, variable);
        if (!len) {
            KA_LOG_CRIT("%s: page of %zu bytes ends before the overall descriptor of type "
                        "header %zu (type 0x%02x)", what, page.size(), h, th.type);
            return KA_SEA_SHORT_PAGE;
        }
        cur += *len;
        for (uint32_t j = 0; j < th.count; j++, run++) {
            kaSeaElem *e = nullptr;
            if (th.type < KA_SEA_ELEM_GROUP_NUM) {
                kaSeaElemGroup &g = enc->groups[th.type];
                uint32_t &p = pos[th.type];
                if (!g.elems || p >= g.count || g.elems[p].run_num != run) {
                    KA_LOG_CRIT("%s: no element record for element %u (type 0x%02x)", what, run,
                                th.type);
                    return KA_SEA_ELEM_MISSING;
                }
                e = &g.elems[p++];
            }
            len = s_desc_len(page, cur, variable);
            if (!len) {
                KA_LOG_CRIT("%s: page of %zu bytes ends before element %u (type 0x%02x, "
                            "index %u)", what, page.size(), run, th.type, j);
                return KA_SEA_SHORT_PAGE;
            }
            if (e)
                e->*view = kaSeaPageBuf{buf->data + cur, *len, 0};
            cur += *len;
        }
    }
    return 0;
}

// Views vanish with the records, and pointers to elements kept elsewhere become invalid. Zeroing
// the group also resets its count, so loops over it find nothing.
void s_free_groups(kaSeaEnc *enc)
{
    for (auto &g : enc->groups) {
        std::free(g.elems);
        g = kaSeaElemGroup{};
    }
}

// The buffers come from calloc, so they must be returned with free rather than delete.
struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Storage = std::unique_ptr<uint8_t, FreeDeleter>;

struct ElemTypeName {
    uint8_t code;
    const char *name;
};

// Searched from end to end, so the order of rows does not matter; a code that is not listed gets
// the fallback text.
constexpr ElemTypeName g_element_type_arr[] = {
    {0x00, "Unspecified"},
    {0x01, "Device slot"},
    {0x02, "Power supply"},
    {0x03, "Cooling"},
    {0x04, "Temperature sensor"},
    {0x06, "Audible alarm"},
    {0x07, "Enclosure services controller electronics"},
    {0x08, "SCC controller electronics"},
    {0x09, "Nonvolatile cache"},
    {0x0A, "Invalid operation reason"},
    {0x0B, "Uninterruptible power supply"},
    {0x0E, "Enclosure"},
    {0x0F, "SCSI port/transceiver"},
    {0x11, "Communication port"},
    {0x12, "Voltage sensor"},
    {0x13, "Current sensor"},
    {0x14, "SCSI target port"},
    {0x15, "SCSI initiator port"},
    {0x16, "Simple subenclosure"},
    {0x17, "Array device slot"},
    {0x18, "SAS expander"},
    {0x19, "SAS connector"},
};

// Keep the codes ascending: the lookup stops at the first row with a larger code and would miss a
// row placed after it.
constexpr ElemTypeName g_dpc_arr[] = {
    {0x00, "Supported diagnostic pages"},
    {0x01, "Configuration (SES)"},
    {0x02, "Enclosure status (SES)"},
    {0x03, "Help text (SES)"},
    {0x04, "String In (SES)"},
    {0x05, "Threshold In (SES)"},
    {0x06, "Array Status (SES, obsolete)"},
    {0x07, "Element descriptor (SES)"},
    {0x08, "Short enclosure status (SES)"},
    {0x09, "Enclosure busy (SES-2)"},
    {0x0A, "Additional element status (SES-2)"},
    {0x0B, "Subenclosure help text (SES-2)"},
    {0x0C, "Subenclosure string In (SES-2)"},
    {0x0D, "Supported SES diagnostic pages (SES-2)"},
    {0x0E, "Download microcode (SES-2)"},
    {0x0F, "Subenclosure nickname (SES-2)"},
    {0x3F, "Protocol specific (SAS transport)"},
    {0x40, "Translate address (SBC)"},
    {0x41, "Device status (SBC)"},
    {0xC0, "VNRA Vendor Left CLI Over SES Page Code"},
    {0xC1, "VNRA Vendor Right CLI Over SES Page Code"},
};

} // namespace

int ses_decode_supported_page(const uint8_t *data, uint32_t len, kaSeaEnc *enc)
{
    if (!enc)
        return KA_SEA_INVALID;
    const om::ByteReader page(data, len);
    const auto code = page.u8(0);
    if (!code)
        return KA_SEA_SHORT_PAGE;
    if (*code != KA_SEA_DPC_SUPPORTED) {
        KA_LOG_CRIT("supported page rsp page code 0x%02x  invalid", *code);
        return KA_SEA_INVALID;
    }
    const auto n = page.be16(2);
    if (!n)
        return KA_SEA_SHORT_PAGE;
    if (*n > kMaxSupportedCodes) {
        KA_LOG_CRIT("supported page rsp  page_len [%hu] invalid", *n);
        return KA_SEA_INVALID;
    }
    const auto codes = page.sub(4, *n);
    if (!codes)
        return KA_SEA_SHORT_PAGE;
    ses_zero_page_sup_capa(enc->page_sup);
    for (size_t i = 0; i < codes->size(); i++)
        ses_set_page_op_sup_capa(*codes->u8(i), enc->page_sup);
    if (!kaSeaSettingsGet()->cli_page_by_type) {
        const std::span<const uint8_t> listed = codes->span();
        const auto cli = std::find_first_of(listed.begin(), listed.end(), std::begin(kCliPages),
                                            std::end(kCliPages));
        enc->cli_page = cli != listed.end() ? *cli : kCliPageDefault;
    }
    return 0;
}

/* ------------------------------------------------ configuration page (01h) */

namespace {

/* The log lines of both passes name the decoder. */
constexpr const char *kCfgDecoder = "ses_decode_configuration_page";

/* Page 01h as the first pass found it: where its parts stand and what they
 * add up to. */
struct ConfigLayout {
    size_t first_off = 0;     /* first enclosure descriptor */
    size_t last_off = 0;      /* last enclosure descriptor */
    size_t hdr_off = 0;       /* first type descriptor header */
    uint32_t hdr_total = 0;   /* type descriptor headers of all subenclosures */
    size_t text_off = 0;      /* type-text area, behind the last header */
    size_t text_total = 0;    /* bytes of all type texts */
    uint32_t desc_total = 0;  /* overall and element descriptors of a status page */
    uint32_t group_total[KA_SEA_ELEM_GROUP_NUM] = {}; /* elements per group */
};

/* The page header: 8 bytes, page code 01h. */
int s_cfg_header(const om::ByteReader &page)
{
    if (!page.has(0, kPageHeader)) {
        KA_LOG_CRIT("configuration page of %zu bytes has no page header", page.size());
        return KA_SEA_SHORT_PAGE;
    }
    const uint8_t code = *page.u8(0);
    if (code != KA_SEA_DPC_CONFIG) {
        KA_LOG_CRIT("configuration page code 0x%02x invalid", code);
        return KA_SEA_INVALID;
    }
    return KA_SEA_OK;
}

/* Length of the enclosure descriptor at off (its byte 3 + 4); nullopt when
 * it does not fit the page. */
std::optional<size_t> s_enc_desc_len(const om::ByteReader &page, size_t off)
{
    const auto len_byte = page.u8(off + 3);
    if (!len_byte || !page.has(off, size_t{*len_byte} + 4))
        return std::nullopt;
    return size_t{*len_byte} + 4;
}

/* One enclosure descriptor per subenclosure (byte 1 + 1) from byte 8: where
 * the first and the last stand, and the type headers they announce. */
int s_cfg_enc_descs(const om::ByteReader &page, ConfigLayout &lay)
{
    const uint32_t n_desc = uint32_t{*page.u8(1)} + 1;
    size_t off = kPageHeader;
    for (uint32_t d = 0; d < n_desc; d++) {
        const auto len = s_enc_desc_len(page, off);
        if (!len) {
            KA_LOG_CRIT("configuration page of %zu bytes ends inside enclosure descriptor %u",
                        page.size(), d);
            return KA_SEA_SHORT_PAGE;
        }
        if (d == 0)
            lay.first_off = off;
        lay.last_off = off;
        lay.hdr_total += *page.u8(off + 2);
        off += *len;
    }
    lay.hdr_off = off;
    return KA_SEA_OK;
}

/* The type descriptor headers behind the last enclosure descriptor, 4 bytes
 * each: the texts, status-page descriptors and group records they need. */
int s_cfg_type_headers(const om::ByteReader &page, ConfigLayout &lay)
{
    const auto hdrs = page.sub(lay.hdr_off, size_t{lay.hdr_total} * 4);
    if (!hdrs) {
        KA_LOG_CRIT("configuration page of %zu bytes ends inside the %u type headers",
                    page.size(), lay.hdr_total);
        return KA_SEA_SHORT_PAGE;
    }
    lay.text_off = lay.hdr_off + size_t{lay.hdr_total} * 4;
    lay.desc_total = lay.hdr_total;
    for (uint32_t h = 0; h < lay.hdr_total; h++) {
        const TypeHeader th = s_header_at(*hdrs, h);
        lay.text_total += th.text_len;
        lay.desc_total += th.count;
        if (th.type < KA_SEA_ELEM_GROUP_NUM)
            lay.group_total[th.type] += th.count;
    }
    return KA_SEA_OK;
}

/* The type texts, one after the other behind the last header. */
int s_cfg_texts(const om::ByteReader &page, const ConfigLayout &lay)
{
    if (!page.has(lay.text_off, lay.text_total)) {
        KA_LOG_CRIT("configuration page of %zu bytes ends inside the type texts (%zu bytes "
                    "from %zu)", page.size(), lay.text_total, lay.text_off);
        return KA_SEA_SHORT_PAGE;
    }
    return KA_SEA_OK;
}

/* First pass: the header, and every enclosure descriptor, header and text
 * fits; the status pages can hold what the headers announce. Nothing is
 * written. */
int s_cfg_check(const om::ByteReader &page, ConfigLayout &lay)
{
    int rc;
    if ((rc = s_cfg_header(page)) != 0 || (rc = s_cfg_enc_descs(page, lay)) != 0 ||
        (rc = s_cfg_type_headers(page, lay)) != 0 || (rc = s_cfg_texts(page, lay)) != 0)
        return rc;
    /* Bounds every group's count well below its 16-bit field as well. */
    if (lay.desc_total > kMaxPageDescs) {
        KA_LOG_CRIT("configuration page lists %u descriptors, a status page holds %u at most",
                    lay.desc_total, kMaxPageDescs);
        return KA_SEA_SHORT_PAGE;
    }
    return KA_SEA_OK;
}

/* The walks of the other pages read the headers from the handle's
 * configuration buffer, so a page decoded from elsewhere is kept there. */
int s_cfg_keep(kaSeaPageBuf *cfg, kaSeaEnc *enc)
{
    kaSeaPageBuf *own = &enc->pages[KA_SEA_PAGE_CONFIG];
    if (cfg == own)
        return KA_SEA_OK;
    if (ses_page_buf_reserve(own, cfg->len) != 0) {
        KA_LOG_CRIT("[%s] NO MEMORY", kCfgDecoder);
        return KA_SEA_NO_MEMORY;
    }
    std::memmove(own->data, cfg->data, static_cast<size_t>(cfg->len));
    own->len = cfg->len;
    return KA_SEA_OK;
}

/* The handle's fields of the enclosure descriptors: the primary descriptor
 * copy from the first; process numbers and logical identifier (a view into
 * the handle's buffer) from the last. */
void s_cfg_enc_fields(const om::ByteReader &page, const ConfigLayout &lay, kaSeaEnc *enc)
{
    std::memset(enc->std_enc_desc, 0, sizeof enc->std_enc_desc);
    const size_t first_len = size_t{*page.u8(lay.first_off + 3)} + 4;
    page.copy(lay.first_off, enc->std_enc_desc, first_len < kStdDescCopy ? first_len : kStdDescCopy);
    const uint8_t last_b0 = *page.u8(lay.last_off);
    enc->es_proc_num = last_b0 & 0x07;
    enc->rel_es_proc_id = (last_b0 >> 4) & 0x07;
    enc->logic_id = kaSeaPageBuf{enc->pages[KA_SEA_PAGE_CONFIG].data + lay.last_off + 4,
                                 *page.u8(lay.last_off + 3), 0};
    enc->type_hdr_num = static_cast<int32_t>(lay.hdr_total);
    enc->type_text_offset = static_cast<int32_t>(lay.text_off);
}

/* What the groups have taken so far, header by header. */
struct GroupFill {
    bool seen[KA_SEA_ELEM_GROUP_NUM] = {};
    uint32_t filled[KA_SEA_ELEM_GROUP_NUM] = {};
};

/* The records of one header's elements, running numbers from run. A group
 * takes the subenclosure id of its type's first header, storage for all its
 * type's elements and the subenclosure id and text (at text_pos) of the
 * first header with elements; later headers' elements follow. */
int s_cfg_group_add(kaSeaEnc *enc, const ConfigLayout &lay, const TypeHeader &th, uint32_t run,
                    size_t text_pos, GroupFill &fill)
{
    if (th.type >= KA_SEA_ELEM_GROUP_NUM)
        return KA_SEA_OK;
    kaSeaElemGroup &g = enc->groups[th.type];
    if (!fill.seen[th.type]) {
        fill.seen[th.type] = true;
        g.subenc_id = th.subenc;
    }
    if (th.count && !g.elems) {
        const uint32_t total = lay.group_total[th.type];
        g.elems = static_cast<kaSeaElem *>(std::calloc(total, sizeof(kaSeaElem)));
        if (!g.elems) {
            KA_LOG_CRIT("[%s] NO MEMORY for %u elements of type 0x%02x", kCfgDecoder, total,
                        th.type);
            g.count = 0;
            return KA_SEA_NO_MEMORY;
        }
        g.subenc_id = th.subenc;
        g.type_text_len = th.text_len;
        g.type_text_offset = static_cast<uint16_t>(text_pos);
    }
    uint32_t &filled = fill.filled[th.type];
    for (uint32_t j = 0; j < th.count; j++, filled++) {
        kaSeaElem &e = g.elems[filled];
        e.elem_type = th.type;
        e.index = filled;
        e.run_num = run + j;
    }
    g.count = static_cast<uint16_t>(filled);
    return KA_SEA_OK;
}

/* Second pass: the page is whole; the model is built from it. */
int s_cfg_build(kaSeaPageBuf *cfg, const om::ByteReader &page, const ConfigLayout &lay,
                kaSeaEnc *enc)
{
    if (const int rc = s_cfg_keep(cfg, enc))
        return rc;
    s_free_groups(enc);
    s_cfg_enc_fields(page, lay, enc);
    const om::ByteReader hdrs = *page.sub(lay.hdr_off, size_t{lay.hdr_total} * 4);
    GroupFill fill;
    uint32_t run = 0;
    size_t text_pos = 0;
    for (uint32_t h = 0; h < lay.hdr_total; h++) {
        const TypeHeader th = s_header_at(hdrs, h);
        if (const int rc = s_cfg_group_add(enc, lay, th, run, text_pos, fill))
            return rc;
        run += th.count;
        text_pos += th.text_len;
    }
    return KA_SEA_OK;
}

} // namespace

int ses_decode_configuration_page(kaSeaPageBuf *cfg, kaSeaEnc *enc)
{
    if (!enc || !cfg)
        return KA_SEA_INVALID;
    const om::ByteReader page(cfg->data, static_cast<size_t>(cfg->len));
    ConfigLayout lay;
    if (const int rc = s_cfg_check(page, lay))
        return rc;
    return s_cfg_build(cfg, page, lay, enc);
}

// Needs a decoded configuration page. The views show buf itself, so run this again after each new
// read into it.
int ses_decode_enc_status_page(kaSeaPageBuf *buf, kaSeaEnc *enc)
{
    return s_walk(buf, enc, &kaSeaElem::elem_stat, false, "enclosure status page");
}

// The control page has the same layout as the status page, so the same walk serves; writing
// through an elem_ctrl view edits the page in place.
int ses_init_enc_ctrl_page(kaSeaPageBuf *buf, kaSeaEnc *enc)
{
    return s_walk(buf, enc, &kaSeaElem::elem_ctrl, false, "enclosure control page");
}

int ses_decode_threshold_status_page(kaSeaPageBuf *buf, kaSeaEnc *enc)
{
    return s_walk(buf, enc, &kaSeaElem::threshold_stat, false, "threshold in page");
}

int ses_init_threshold_ctrl_page(kaSeaPageBuf *buf, kaSeaEnc *enc)
{
    return s_walk(buf, enc, &kaSeaElem::threshold_ctrl, false, "threshold out page");
}

// Descriptors here vary in length, so each view's length must be used; the text begins four bytes
// into the view.
int ses_decode_desc_page(kaSeaPageBuf *buf, kaSeaEnc *enc)
{
    return s_walk(buf, enc, &kaSeaElem::desc, true, "element descriptor page");
}

namespace {

/* The status pages the handle keeps: the refresh, the generation check,
 * the control buffers and the control pages find theirs here. */
constexpr kaSeaStatusPageRow g_status_page_arr[] = {
    /* code, name, buffer read into, walk, out-going buffer, its view, its
     * walk, rebuild */
    {KA_SEA_DPC_ENC_STATUS, "Enclosure Status", KA_SEA_PAGE_ENC_STAT, ses_decode_enc_status_page,
     KA_SEA_PAGE_ENC_CTRL, &kaSeaElem::elem_ctrl, ses_init_enc_ctrl_page, element_control_init},
    {KA_SEA_DPC_THRESHOLD, "Threshold In", KA_SEA_PAGE_THRESH_IN, ses_decode_threshold_status_page,
     KA_SEA_PAGE_THRESH_OUT, &kaSeaElem::threshold_ctrl, ses_init_threshold_ctrl_page, threshold_control_init},
    {KA_SEA_DPC_ELEM_DESC, "Element Descriptor", KA_SEA_PAGE_ELEM_DESC, ses_decode_desc_page,
     KA_SEA_PAGE_BUF_NUM, nullptr, nullptr, nullptr},
};

} // namespace

const kaSeaStatusPageRow *ses_status_page_find(uint32_t page_code)
{
    for (const kaSeaStatusPageRow &row : g_status_page_arr)
        if (row.code == page_code)
            return &row;
    return nullptr;
}

const kaSeaStatusPageRow *ses_control_page_find(uint32_t page_code)
{
    const kaSeaStatusPageRow *row = ses_status_page_find(page_code);
    return row && row->out != KA_SEA_PAGE_BUF_NUM ? row : nullptr;
}

std::span<const kaSeaStatusPageRow> ses_status_pages()
{
    return g_status_page_arr;
}

int ses_alloc_control_page(kaSeaEnc *enc, uint32_t page_code, uint32_t len)
{
    if (!enc)
        return KA_SEA_INVALID;
    const kaSeaStatusPageRow *row = ses_control_page_find(page_code);
    if (!row)
        return KA_SEA_PAGE_UNSUPPORTED;
    auto *fresh = static_cast<uint8_t *>(std::calloc(1, len ? len : 1));
    if (!fresh) {
        KA_LOG_CRIT("[%s] NO MEMORY", __func__);
        return KA_SEA_NO_MEMORY;
    }
    s_unset_views(enc, row->out_view);
    kaSeaPageBuf *buf = &enc->pages[row->out];
    std::free(buf->data);
    *buf = kaSeaPageBuf{fresh, len, len};
    return 0;
}

namespace {

/* Takes the total bytes of a VPD answer of which got arrived as buf's page.
 * KA_SEA_SHORT_PAGE when they did not all arrive, KA_SEA_NO_MEMORY when buf
 * cannot grow; buf is left as it was then. */
int s_store_vpd(kaSeaPageBuf *buf, const uint8_t *src, uint32_t got, uint32_t total,
                uint32_t page_code)
{
    if (got < total) {
        KA_LOG_CRIT("[%s] vpd page 0x%02x: %u of %u bytes arrived", __func__, page_code, got, total);
        return KA_SEA_SHORT_PAGE;
    }
    if (ses_page_buf_reserve(buf, total) != 0)
        return KA_SEA_NO_MEMORY;
    buf->len = total;
    cpk_data_write(buf, src, total);
    return 0;
}

} // namespace

int ses_process_vpd_page(int fd, uint32_t page_code, kaSeaPageBuf *buf)
{
    if (!buf)
        return KA_SEA_INVALID;
    Storage first(static_cast<uint8_t *>(std::calloc(1, kVpdFirstRead)));
    if (!first)
        return KA_SEA_NO_MEMORY;
    uint32_t got = 0;
    int rc = scsi_wp_inq_len(fd, 1, page_code, kVpdFirstRead, first.get(), &got);
    if (rc != 0) {
        KA_LOG_CRIT("[%s] SCSI INQUIRY failure", __func__);
        return rc;
    }
    om::ByteReader head(first.get(), got < kVpdFirstRead ? got : kVpdFirstRead);
    if (!head.has(0, 4)) {
        KA_LOG_CRIT("[%s] vpd page 0x%02x: %u bytes arrived, no page header", __func__,
                    page_code, got);
        return KA_SEA_SHORT_PAGE;
    }
    if (*head.u8(1) != page_code)
        return KA_SEA_WRONG_PAGE;
    const uint32_t total = uint32_t{*head.be16(2)} + 4;
    if (total <= kVpdFirstRead) {
        return s_store_vpd(buf, first.get(), got, total, page_code);
    }
    if (total > KA_SEA_DIAG_MAX_PAGE) {
        KA_LOG_CRIT("[%s] vpd page 0x%02x of %u bytes is longer than INQUIRY can fetch",
                    __func__, page_code, total);
        return KA_SEA_SHORT_PAGE;
    }
    Storage whole(static_cast<uint8_t *>(std::calloc(1, total)));
    if (!whole)
        return KA_SEA_NO_MEMORY;
    got = 0;
    rc = scsi_wp_inq_len(fd, 1, page_code, total, whole.get(), &got);
    if (rc != 0) {
        KA_LOG_CRIT("[%s] SCSI INQUIRY failure", __func__);
        return rc;
    }
    const om::ByteReader page(whole.get(), got < total ? got : total);
    if (page.has(0, 4) && *page.u8(1) != page_code)
        return KA_SEA_WRONG_PAGE;
    if (page.has(0, 4) && uint32_t{*page.be16(2)} + 4 != total) {
        KA_LOG_CRIT("[%s] vpd page 0x%02x changed its length between two reads", __func__,
                    page_code);
        return KA_SEA_SHORT_PAGE;
    }
    return s_store_vpd(buf, whole.get(), got, total, page_code);
}

int ses_decode_sn_vpd_page(kaSeaPageBuf *buf, kaSeaEnc *enc)
{
    if (!enc || !buf || !buf->data) {
        KA_LOG_WARN("  unit serial number vpd page: NULL, Length: %d",
                    buf ? static_cast<int>(buf->len) : 0);
        return KA_SEA_INVALID;
    }
    const om::ByteReader page(buf->data, static_cast<size_t>(buf->len));
    const auto n = page.be16(2);
    if (page.size() < 5 || !n || size_t{*n} != page.size() - 4) {
        KA_LOG_CRIT("[%s] unit serial number vpd page invalid", __func__);
        return KA_SEA_INVALID;
    }
    kaSeaDataBuf sn = {};
    if (kaSeaGetDataBuf(&sn, *n) != 0) {
        KA_LOG_CRIT("Failed to alloc memory.");
        return KA_SEA_NO_MEMORY;
    }
    page.copy(4, sn.data, *n);
    if (enc->unit_sn.data)
        kaSeaRelDataBuf(&enc->unit_sn);
    enc->unit_sn = sn;
    return 0;
}

int ses_get_firmware_revision(kaSeaEnc *enc)
{
    if (!enc)
        return KA_SEA_INVALID;
    uint8_t inq[kStdInqLen] = {};
    uint32_t got = 0;
    const int rc = scsi_wp_inq_len(enc->fd, 0, 0, kStdInqLen, inq, &got);
    if (rc != 0) {
        KA_LOG_CRIT("[%s] failed to process std inq page", __func__);
        return rc;
    }
    const om::ByteReader data(inq, got < kStdInqLen ? got : kStdInqLen);
    if (!data.copy(32, enc->std_enc_desc + 36, 4)) {
        KA_LOG_CRIT("[%s] failed to process std inq page: %u bytes arrived", __func__, got);
        return KA_SEA_SHORT_PAGE;
    }
    return 0;
}

int om_ses_get_status_refresh(kaSeaEnc *enc, uint32_t page_code)
{
    if (!enc)
        return KA_SEA_INVALID;
    const kaSeaStatusPageRow *row = ses_status_page_find(page_code);
    if (!row)
        return KA_SEA_PAGE_UNSUPPORTED;
    kaSeaPageBuf *buf = &enc->pages[row->in];
    const int rc = ses_process_status_page(enc->fd, page_code, buf);
    if (rc != 0) {
        KA_LOG_CRIT("[%s] could not process 0x%x page.", __func__, page_code);
        return rc;
    }
    return row->walk(buf, enc);
}

int index2type(kaSeaEnc *enc, uint32_t run_num)
{
    if (!enc)
        return KA_SEA_TYPE_NONE;
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++) {
        const kaSeaElemGroup &g = enc->groups[t];
        if (g.count && g.elems && g.elems[0].run_num == run_num)
            return static_cast<int>(t);
    }
    return KA_SEA_TYPE_NONE;
}

// An unknown code yields a text, not null, so the result can be printed directly.
const char *om_ses_find_elem_type_desc(uint32_t code)
{
    for (const auto &row : g_element_type_arr)
        if (row.code == code)
            return row.name;
    return "NOT SUPPORTTED";
}

// Unlike the element lookup, this gives null for an unknown code, and the caller has to test for
// it.
const char *om_ses_find_diag_page_desc(uint32_t code)
{
    for (const auto &row : g_dpc_arr) {
        if (row.code > code)
            break;
        if (row.code == code)
            return row.name;
    }
    return nullptr;
}

// Gives what readlink gives: the number of bytes written, or -1. No terminating zero is added and
// a longer name is cut at size, so the caller must leave room and terminate the text itself.
ssize_t get_device_name_by_fd(int fd, char *buf, size_t size)
{
    // Two ints take at most 11 characters each, so the path needs no more than 6 + 11 + 4 + 11 + 1
    // = 33 bytes.
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(getpid()), fd);
    return readlink(link, buf, size);
}

// Type texts stand back to back in the page without a terminator, so the pointer must be used
// together with the length stored in len.
const char *ses_get_type_text(kaSeaEnc *enc, uint32_t elem_type, uint32_t *len)
{
    if (!enc || elem_type >= KA_SEA_ELEM_GROUP_NUM)
        return nullptr;
    const kaSeaElemGroup &g = enc->groups[elem_type];
    if (!g.count || enc->type_text_offset < 0)
        return nullptr;
    const kaSeaPageBuf &cfg = enc->pages[KA_SEA_PAGE_CONFIG];
    const om::ByteReader page(cfg.data, static_cast<size_t>(cfg.len));
    // Two offsets add up to the place in the page: texts starting at 68 and a group offset of 12
    // give byte 80.
    const auto text = page.text(static_cast<size_t>(enc->type_text_offset) + g.type_text_offset,
                                g.type_text_len);
    if (!text)
        return nullptr;
    if (len)
        *len = static_cast<uint32_t>(text->size());
    return text->data();
}

/* ------------------------------------------------ additional element status */

namespace {

static_assert(KA_SEA_AES_NO_MODEL != KA_SEA_OK && KA_SEA_AES_NO_MODEL != KA_SEA_INVALID &&
                  KA_SEA_AES_NO_MODEL != KA_SEA_SHORT_PAGE,
              "the page-0Ah decode's results are told apart");

constexpr uint8_t kProtoSas = 6;
// Size of one SAS phy descriptor; the phys of a slot follow each other at this distance.
constexpr size_t kAesPhyLen = 28;

void s_aes_too_short()
{
    KA_LOG_CRIT("    <<<additional: response too short>>>\n");
}

bool s_is_slot_type(int type)
{
    return type == KA_SEA_ELEM_TYPE_DEVSLOT || type == KA_SEA_ELEM_TYPE_ADSLOT;
}

/* A SAS descriptor of type 01b (expander, port or controller electronics,
 * never a slot) with element index 0 where the bounds want another: real
 * expanders write 0 there for their own descriptor. It is taken as the
 * header's, so the slots behind it keep their places. */
bool s_expander_index_zero(const om::ByteReader &page, size_t cur, int eiioe, int index)
{
    const auto b5 = page.u8(cur + 5);
    return !eiioe && index == 0 && (*page.u8(cur) & 0x0F) == kProtoSas && b5 && (*b5 >> 6) == 1;
}

} // namespace

void additional_elem_helper(const char *indent, const uint8_t *desc, int desc_len, int elem_type, int slot_no,
                            kaSeaEnc *enc)
{
    (void)indent;
    (void)elem_type;
    const om::ByteReader d(desc, desc_len > 0 ? static_cast<size_t>(desc_len) : 0);
    const auto b0 = d.u8(0);
    if (!b0 || (*b0 & 0x0F) != kProtoSas)
        return;
    // With EIP set (bit 4) the descriptor has an index field, which moves the later fields by two
    // bytes: the phy count is at byte 4 instead of 2, the type at 5 instead of 3. A slot number
    // adds two more, so phys start at 8 instead of 4.
    const size_t e = (*b0 & 0x10) ? 2 : 0;
    if (d.size() < e + 4)
        return;
    if ((*d.u8(e + 3) >> 6) != 0) /* only the device-slot descriptor type */
        return;
    const size_t phys = *d.u8(e + 2);
    /* With EIP the slot number is byte 7; phys must lie inside the
     * descriptor. */
    if ((e && !d.has(7, 1)) || !d.has(2 * e + 4, phys * kAesPhyLen)) {
        KA_LOG_CRIT("additional status descriptor of %zu bytes too short for its %zu phys", d.size(), phys);
        return;
    }
    // Without EIP the descriptor carries no slot number, so the one the caller derived from the
    // element order is used.
    const int slot = e ? *d.u8(7) : slot_no;
    const int slots = enc->enti_lists[0].count;
    if (slot < 0 || slot >= slots) {
        KA_LOG_CRIT("dev_slot_no: %d is out of rang[0, %d]", slot, slots);
        return;
    }
    auto *hdd = static_cast<kaSeaHddElem *>(std::calloc(1, sizeof(kaSeaHddElem)));
    if (!hdd) {
        KA_LOG_CRIT("hdd_elem alloc faild");
        return;
    }
    // A zeroed list head has null links, and appending to it would follow them; it is initialised
    // on first use.
    if (!enc->hdd_list.next)
        list_init(&enc->hdd_list);
    // The record joins the list before its phys are read, so a slot with no phys stays listed with
    // zero addresses.
    list_add_tail(&hdd->link, &enc->hdd_list);
    hdd->slot_no = static_cast<uint8_t>(slot);
    /* Every phy overwrites the one before: the record keeps the last. */
    for (size_t p = 0; p < phys; p++) {
        const size_t at = 2 * e + 4 + p * kAesPhyLen;
        // Bit 0 of phy byte 3 marks a SATA device; bytes 4-11 hold the attached SAS address and
        // bytes 12-19 the phy's own.
        hdd->is_sata = *d.u8(at + 3) & 1;
        d.copy(at + 4, hdd->attached_sas_addr, 8);
        d.copy(at + 12, hdd->sas_addr, 8);
    }
}

int ses_decode_add_elem_desc_page(kaSeaPageBuf *buf, kaSeaEnc *enc)
{
    if (!buf || !enc)
        return KA_SEA_INVALID;
    const om::ByteReader page(buf->data, static_cast<size_t>(buf->len));
    if (page.size() < 4) {
        s_aes_too_short();
        return KA_SEA_SHORT_PAGE;
    }
    const std::vector<TypeHeader> hdrs = s_type_headers(enc);
    const int slots = enc->enti_lists[0].count;
    if (hdrs.empty() || slots <= 0) {
        KA_LOG_CRIT("additional status: no configuration to place it (%zu type headers, %d device slots)",
                    hdrs.size(), slots);
        return KA_SEA_AES_NO_MODEL;
    }
    /* Behind the last device-slot header with elements the page holds no
     * descriptor a record is made from: the walk ends there, so descriptors
     * an enclosure leaves out after its slots cost nothing. */
    size_t walk_end = 0;
    for (size_t k = 0; k < hdrs.size(); k++)
        if (s_is_slot_type(hdrs[k].type) && hdrs[k].count)
            walk_end = k + 1;
    size_t cur = kPageHeader;
    int c = 0;
    /* Device-slot elements of earlier headers: the slot number of a
     * descriptor without EIP is this plus its place in its header. */
    int slots_before = 0;
    bool eiioe_override = false;
    for (size_t k = 0; k < walk_end; k++) {
        const int type = hdrs[k].type;
        const int n = hdrs[k].count;
        /* Descriptors stand in page-01h order for every element of the
         * types that carry additional status, slots or not; the others
         * have none. */
        if (!active_et_aesp(type)) {
            c += n;
            continue;
        }
        const bool slot = s_is_slot_type(type);
        if (!page.has(cur, 2)) {
            s_aes_too_short();
            return KA_SEA_SHORT_PAGE;
        }
        if (*page.u8(cur) & 0x10) {
            const auto i8 = page.u8(cur + 3);
            if (!i8) {
                s_aes_too_short();
                return KA_SEA_SHORT_PAGE;
            }
            const int i = *i8;
            if (k == 0 && i == 1)
                eiioe_override = true;
            const int eiioe = eiioe_override || (*page.u8(cur + 2) & 1);
            const int lo = eiioe ? c + static_cast<int>(k) : c;
            if ((i < lo || i > lo + n) && (slot || !s_expander_index_zero(page, cur, eiioe, i))) {
                c += n;
                if (slot)
                    slots_before += n;
                if (om_debug_severity_get() <= 2)
                    KA_LOG_CRIT("skipping elem_type=0x%x, k=%d due to element_index=%d bounds\n"
                                "  effective eiioe=%d, elem_count=%d, num_elems=%d\n",
                                type, static_cast<int>(k), i, eiioe, c, n);
                continue;
            }
        }
        for (int j = 0; j < n; j++) {
            const auto b1 = page.u8(cur + 1);
            const size_t len = b1 ? *b1 + 2u : 0;
            if (!b1 || !page.has(cur, len)) {
                s_aes_too_short();
                return KA_SEA_SHORT_PAGE;
            }
            if (slot && !(*page.u8(cur) & 0x80))
                additional_elem_helper("        ", page.data() + cur, static_cast<int>(len), type, slots_before + j,
                                       enc);
            cur += len;
        }
        c += n;
        if (slot)
            slots_before += n;
    }
    return 0;
}
