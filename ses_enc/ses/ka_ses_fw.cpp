#include "ses_enc/ses/ka_ses_fw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "base/vorfw_util.h"
#include "scsi/om_scsi.h"
#include "scsi/om_scsi_cmd.h"
#include "ses_enc/ses/ka_diag_page.h"

namespace {

struct FreeDeleter {
    // The image buffer comes from calloc, so it has to go back through free; the default delete
    // would be undefined behaviour.
    void operator()(uint8_t *p) const { std::free(p); }
};
/* Bytes of our own from malloc: an image, a page read. */
using Image = std::unique_ptr<uint8_t, FreeDeleter>;

void s_progress(uint64_t percent)
{
    std::printf("    Upgrade current image progress ### [%d%%] ###\n", static_cast<int>(percent));
    // Flushed at once because stdout is block-buffered when it is not a terminal, and progress
    // would otherwise show up late.
    std::fflush(stdout);
}

void s_progress_done()
{
    std::printf("    Upgrade current image progress ### [100%%] ###\n");
    std::fflush(stdout);
}

om_scsi_result s_send_page(int fd, const uint8_t *page, uint32_t len)
{
    return om_scsi_senddiag(fd, 0, 1, 0, 0, 0, len, page, KA_SEA_FW_TIMEOUT_S);
}

/* The record's path for a log line, bounded by its field. */
std::string s_path(const kaSeaEncUpgradePrivPara *priv)
{
    return std::string(priv->image_path, strnlen(priv->image_path, sizeof priv->image_path));
}

/* One activation or reset page: handed to the hex-dump hook, sent, a failure
 * logged under the operation's name. */
om_scsi_result s_send_dumped(int fd, const char *title, const uint8_t *page, uint32_t len,
                             const char *op)
{
    kaSeaLogHexDump(title, page, len);
    const om_scsi_result rc = s_send_page(fd, page, len);
    if (rc != 0)
        KA_LOG_CRIT("[%s] SEND DIAGNOSTIC FAIL, ret=[%d]\n", op, rc);
    return rc;
}

/* Reads exactly len bytes at offset 0 of fd into dst; false on a short read
 * or an error. */
bool s_pread_all(int fd, uint8_t *dst, uint64_t len)
{
    uint64_t done = 0;
    while (done < len) {
        // pread leaves the descriptor's file position alone, so the head read at initialisation
        // and later image reads can each start from offset 0.
        const ssize_t n = pread(fd, dst + done, static_cast<size_t>(len - done),
                                static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 before len bytes are in means the file is shorter than expected, which
        // counts as a failure like any error but EINTR.
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

/* The whole image, read through the descriptor opened at initialisation:
 * exactly image-size bytes, the file still of that size. */
int image_date_get(const kaSeaEncUpgradePrivPara *priv, Image *out)
{
    Image image(static_cast<uint8_t *>(std::calloc(1, priv->image_size ? priv->image_size : 1)));
    if (!image) {
        KA_LOG_CRIT("[%s] no memory!\n", __func__);
        return KA_SEA_FW_NO_MEMORY;
    }
    if (priv->image_fd < 0) {
        KA_LOG_CRIT("[%s] cannot open firmware bin: [%s]\n", __func__, s_path(priv).c_str());
        return KA_SEA_FW_NO_IMAGE;
    }
    struct stat st;
    uint8_t extra = 0;
    if (fstat(priv->image_fd, &st) != 0 || st.st_size != static_cast<off_t>(priv->image_size) ||
        !s_pread_all(priv->image_fd, image.get(), priv->image_size) ||
        pread(priv->image_fd, &extra, 1, static_cast<off_t>(priv->image_size)) != 0) {
        KA_LOG_CRIT("[%s] cannot read firmware bin: [%s]\n", __func__, s_path(priv).c_str());
        return KA_SEA_FW_READ_FAILED;
    }
    *out = std::move(image);
    return 0;
}

/* The page methods' chunk rule over total bytes (the image, padded for
 * page 0Eh): full 2048-byte chunks, then a last chunk of the remainder (or
 * of 2048 bytes when there is none). build(page, offset, length, last)
 * writes one page and gives its length. */
template <typename Build>
int s_page_transfer(int fd, uint64_t total, const char *op, uint8_t *page, Build build)
{
    const uint64_t n = total / KA_SEA_FW_CHUNK;
    const uint32_t r = static_cast<uint32_t>(total % KA_SEA_FW_CHUNK);
    // Index of the last chunk. 5000 bytes give n = 2 and r = 904, so full is 2 and the chunks are
    // 2048, 2048 and 904. 4096 bytes give r = 0, so full is 1 and both chunks are 2048. A total of
    // 0 would wrap n - 1 around, so callers must pass at least one byte.
    const uint64_t full = r > 0 ? n : n - 1;
    for (uint64_t i = 0; i <= full; i++) {
        const bool last = i == full;
        const uint32_t chunk = last && r > 0 ? r : KA_SEA_FW_CHUNK;
        const uint32_t len = build(page, static_cast<uint32_t>(i * KA_SEA_FW_CHUNK), chunk, last);
        const om_scsi_result rc = s_send_page(fd, page, len);
        if (rc != 0) {
            KA_LOG_CRIT("[%s] SEND DIAGNOSTIC FAIL, ret=[%d]\n", op, rc);
            // The first failing chunk ends the transfer; the chunks already sent are not taken
            // back.
            return rc;
        }
        if (last)
            s_progress_done();
        else if (i % 100 == 0)
            s_progress(i * 100 / n);
    }
    return 0;
}

int dl_ses_mc_process(int fd, const kaSeaEncUpgradePrivPara *priv, const uint8_t *image)
{
    // Bytes needed to reach a multiple of 4: a size of 10 gives 2, a size of 8 gives 0. The outer
    // modulo turns the 4 of an already aligned size into 0.
    const uint32_t pad = (4 - priv->image_size % 4) % 4;
    uint8_t page[KA_SEA_FW_MC_PAGE_MAX];
    return s_page_transfer(fd, uint64_t{priv->image_size} + pad, __func__, page,
                           [&](uint8_t *buf, uint32_t off, uint32_t chunk, bool last) {
                               // The padding sits inside the last chunk and is taken off the data
                               // length, so nothing is read past the image. A size of 4097 gives a
                               // last chunk of 4: one image byte and 3 of padding. As the padded
                               // total is a multiple of 4, that chunk always holds at least one
                               // image byte.
                               const uint32_t p = last ? pad : 0;
                               return build_download_microcode_page(buf, priv, off, image + off,
                                                                    chunk - p, p);
                           });
}

int dl_ses_so_process(int fd, const kaSeaEncUpgradePrivPara *priv, const uint8_t *image)
{
    uint8_t page[KA_SEA_FW_SO_PAGE_MAX];
    return s_page_transfer(fd, priv->image_size, __func__, page,
                           [&](uint8_t *buf, uint32_t off, uint32_t chunk, bool) {
                               return build_string_out_page(buf, priv, off, image + off, chunk);
                           });
}

int dl_ses_wb_process(int fd, const kaSeaEncUpgradePrivPara *priv, const uint8_t *image)
{
    uint32_t remaining = priv->image_size;
    uint32_t offset = 0;
    uint32_t k = 0;
    om_scsi_result rc = 0;
    while (remaining > 0) {
        k++;
        const uint32_t len =
            (priv->buffer_id != 0 || remaining <= KA_SEA_FW_CHUNK) ? remaining : KA_SEA_FW_CHUNK;
        rc = om_scsi_write_buffer(fd, priv->download_mode, priv->buffer_id, offset, len,
                                  image + offset, KA_SEA_FW_TIMEOUT_S);
        offset += len;
        remaining -= len;
        if (rc != 0)
            break;
        if (remaining == 0)
            s_progress_done();
        else if (k % 100 == 0)
            s_progress(offset * 100u / priv->image_size);
    }
    if (rc != 0 && om_scsi_result_status(rc) == OM_SCSI_STATUS_CHECK_CONDITION) {
        const om_scsi_asc pair = {om_scsi_result_asc(rc), om_scsi_result_ascq(rc)};
        const char *text = om_scsi_asc_ascq(&pair);
        KA_LOG_CRIT("[%s] SEND WRITE BUFFER FAIL, sense_key=[0x%x], additional sense code: %s\n",
                    __func__, om_scsi_result_key(rc), text ? text : "");
    }
    return rc;
}

constexpr size_t kDlStatusHeader = 8;
constexpr size_t kDlStatusDesc = 16;

struct DlStatusText {
    uint8_t first, last;
    bool taken; /* the enclosure holds the image: complete, or being stored */
    const char *text;
};
/* Download microcode status values and what they mean. */
constexpr DlStatusText g_dl_status_table[] = {
    {0x00, 0x00, false, "no download in progress"},
    {0x01, 0x01, false, "download in progress, awaiting more data"},
    {0x02, 0x02, true, "download complete, updating non-volatile storage"},
    {0x03, 0x03, true, "updating non-volatile storage with deferred microcode"},
    {0x04, 0x0F, false, "interim status"},
    {0x10, 0x10, true, "complete, no error, new microcode in use"},
    {0x11, 0x11, true, "complete, no error, new microcode in use after a hard reset or power on"},
    {0x12, 0x12, true, "complete, no error, new microcode in use after a power on"},
    {0x13, 0x13, true, "complete, no error, new microcode in use after activation, a hard reset or power on"},
    {0x70, 0x7F, true, "complete, no error (vendor specific)"},
    {0x80, 0x80, false, "error, image discarded, see the additional status"},
    {0x81, 0x81, false, "error, image discarded, image error"},
    {0x82, 0x82, false, "timeout, image discarded"},
    {0x83, 0x83, false, "internal error, a new image is needed before a hard reset"},
    {0x84, 0x84, false, "internal error, hard reset and power on safe"},
    {0xF0, 0xFF, false, "error (vendor specific)"},
};

/* The row of a status value; null for a reserved one. */
const DlStatusText *s_dl_status_row(uint8_t status)
{
    for (const DlStatusText &row : g_dl_status_table)
        if (status >= row.first && status <= row.last)
            return &row;
    return nullptr;
}

bool s_dl_taken(uint8_t status)
{
    const DlStatusText *row = s_dl_status_row(status);
    return row && row->taken;
}

/* Reads page 0Eh once and keeps the status descriptor of the record's
 * subenclosure in the record. 0; the read's om_scsi_result when its command
 * failed (the packed answer, not only its status byte); KA_SEA_FW_NO_STATUS
 * for another page, a page shorter than its length field, no memory for it,
 * or a page without that descriptor. */
int s_read_dl_status(int fd, kaSeaEncUpgradePrivPara *priv)
{
    kaSeaPageBuf buf = {};
    int rc = ses_process_status_page(fd, KA_SEA_DPC_DOWNLOAD, &buf);
    const Image storage(buf.data); /* the page's bytes, freed on return */
    if (rc != 0) {
        const om_scsi_result answer = om_scsi_last_result_for(rc);
        rc = answer != 0 ? answer : KA_SEA_FW_NO_STATUS;
    } else {
        rc = KA_SEA_FW_NO_STATUS;
        const om::ByteReader page(buf.data, static_cast<size_t>(buf.len));
        for (size_t at = kDlStatusHeader; page.has(at, kDlStatusDesc); at += kDlStatusDesc) {
            if (*page.u8(at + 1) != priv->subenc_id)
                continue;
            priv->dl_status = *page.u8(at + 2);
            priv->dl_additional = *page.u8(at + 3);
            rc = 0;
            break;
        }
    }
    priv->dl_status_rc = rc;
    return rc;
}

/* The one status read after a transfer whose commands all succeeded. */
int s_check_taken(int fd, kaSeaEncUpgradePrivPara *priv)
{
    const int rc = s_read_dl_status(fd, priv);
    const bool wb = priv->method != KA_SEA_UPGRADE_MICROCODE && priv->method != KA_SEA_UPGRADE_STRING_OUT;
    if (wb && rc != 0 && om_scsi_result_status(rc) == OM_SCSI_STATUS_CHECK_CONDITION &&
        om_scsi_result_key(rc) == OM_SCSI_KEY_ILLEGAL_REQUEST) {
        KA_LOG_INFO("download status page not offered: the WRITE BUFFER status stands");
        return 0;
    }
    if (rc != 0) {
        KA_LOG_CRIT("download status of %s could not be read: %d", s_path(priv).c_str(), rc);
        return KA_SEA_FW_NOT_TAKEN;
    }
    if (s_dl_taken(priv->dl_status) || (wb && priv->dl_status == 0x00))
        return 0;
    KA_LOG_CRIT("enclosure did not take %s: download status %02xh (%s), additional %02xh",
                s_path(priv).c_str(), priv->dl_status, ses_dl_status2str(priv->dl_status), priv->dl_additional);
    return KA_SEA_FW_NOT_TAKEN;
}

/* Blanks at the end of a text removed in place. */
void string_remove_space(char *text)
{
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == ' ')
        text[--len] = '\0';
}

} // namespace

int ses_init_upgrade_priv_para(const char *path, uint32_t method, uint8_t buffer_id,
                               bool no_follow, kaSeaEncUpgradePrivPara *priv)
{
    if (!priv)
        return KA_SEA_FW_BAD_IMAGE;
    priv->image_fd = -1;
    priv->expected_gen_code = 0;
    priv->subenc_id = 0;
    priv->download_mode = KA_SEA_FW_DL_MODE;
    priv->method = static_cast<uint8_t>(method);
    priv->reset_type = 1;
    priv->download_enabled = 1;
    priv->buffer_id = buffer_id;
    std::memset(priv->target_vendor_id, 0, sizeof priv->target_vendor_id);
    std::memset(priv->target_product_id, 0, sizeof priv->target_product_id);
    std::memcpy(priv->target_vendor_id, " \n", 2);
    std::memcpy(priv->target_product_id, " \n", 2);
    priv->image_size = 0;
    priv->bytes_read = 0;

    const char *shown = path ? path : "";
    if (!path || std::strlen(path) >= sizeof priv->image_path) {
        om_reason_set("its path has %u characters or more", KA_SEA_FW_PATH_MAX);
        KA_LOG_WARN("Invalid firmware image: %s\n", shown);
        return KA_SEA_FW_BAD_IMAGE;
    }
    std::memcpy(priv->image_path, path, std::strlen(path) + 1);

    /* O_NONBLOCK: a FIFO or device node must not hang the open. */
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    const int fd = open(path, flags);
    const int open_err = errno;
    struct stat st;
    const bool wb = method == KA_SEA_UPGRADE_WRITE_BUFFER;
    const uint64_t limit = wb ? KA_SEA_FW_WB_IMAGE_LIMIT : KA_SEA_FW_IMAGE_LIMIT;
    const bool got = fd >= 0 && fstat(fd, &st) == 0;
    if (!got || !S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) >= limit) {
        if (fd < 0)
            om_reason_set("%s", no_follow && open_err == ELOOP ? "it is a symbolic link" : std::strerror(open_err));
        else if (!got)
            om_reason_set("%s", std::strerror(errno));
        else if (!S_ISREG(st.st_mode))
            om_reason_set("it is not a regular file");
        else if (st.st_size <= 0)
            om_reason_set("it is empty");
        else
            om_reason_set("%llu bytes, too large for %s (at most %s)", static_cast<unsigned long long>(st.st_size),
                          wb ? "WRITE BUFFER" : "the page methods", wb ? "16 MiB - 1" : "4 GiB - 1");
        if (fd >= 0)
            close(fd);
        KA_LOG_WARN("Invalid firmware image: %s\n", shown);
        return KA_SEA_FW_BAD_IMAGE;
    }
    priv->image_size = static_cast<uint32_t>(st.st_size);
    const uint32_t n = priv->image_size < KA_SEA_FW_HEAD_MAX ? priv->image_size : KA_SEA_FW_HEAD_MAX;
    if (!s_pread_all(fd, priv->image_head, n)) {
        om_reason_set("it cannot be read: %s", std::strerror(errno));
        close(fd);
        priv->image_size = 0;
        KA_LOG_WARN("Invalid firmware image: %s\n", shown);
        return KA_SEA_FW_BAD_IMAGE;
    }
    priv->bytes_read = n;
    priv->image_fd = fd;
    return 0;
}

int kaSeaInitEncUpgradePrivPara(const char *path, uint32_t method, uint8_t buffer_id,
                                kaSeaEncUpgradePrivPara *priv)
{
    // With no_follow false, a symbolic link as the last path component is followed.
    return ses_init_upgrade_priv_para(path, method, buffer_id, false, priv);
}

void kaSeaRelEncUpgradePrivPara(kaSeaEncUpgradePrivPara *priv)
{
    if (priv && priv->image_fd >= 0) {
        close(priv->image_fd);
        // Resetting to -1 makes a second release do nothing, instead of closing a number that may
        // by then belong to another file.
        priv->image_fd = -1;
    }
}

int ses_firmware_download(int fd, kaSeaEncUpgradePrivPara *priv)
{
    if (!priv) {
        KA_LOG_CRIT("priv == NULL");
        return KA_SEA_NULL_ARG;
    }
    priv->dl_status_rc = KA_SEA_FW_NO_STATUS;
    priv->dl_status = 0;
    priv->dl_additional = 0;
    if (priv->download_enabled != 1)
        return 0;
    /* The chunk rule needs at least one byte; the initialisation never
     * takes an empty image, so only a record filled by hand gets here. */
    if (priv->image_size == 0) {
        KA_LOG_CRIT("[%s] cannot read firmware bin: [%s]\n", __func__, s_path(priv).c_str());
        return KA_SEA_FW_READ_FAILED;
    }
    Image image;
    int rc = image_date_get(priv, &image);
    if (rc != 0)
        return rc;
    switch (priv->method) {
    case KA_SEA_UPGRADE_MICROCODE:
        rc = dl_ses_mc_process(fd, priv, image.get());
        break;
    case KA_SEA_UPGRADE_STRING_OUT:
        rc = dl_ses_so_process(fd, priv, image.get());
        break;
    default:
        rc = dl_ses_wb_process(fd, priv, image.get());
        break;
    }
    if (rc == 0)
        rc = s_check_taken(fd, priv);
    if (rc != 0) {
        KA_LOG_CRIT("Dl ses fw process failed");
        return rc;
    }
    KA_LOG_INFO("Dl ses fw process finished");
    return 0;
}

const char *ses_dl_status2str(uint8_t status)
{
    if (const DlStatusText *row = s_dl_status_row(status))
        return row->text;
    return status >= 0x80 ? "error" : "reserved status";
}

uint32_t build_download_microcode_page(uint8_t *buf, const kaSeaEncUpgradePrivPara *priv,
                                       uint32_t offset, const uint8_t *data, uint32_t data_len,
                                       uint32_t pad)
{
    const uint32_t chunk = data_len + pad;
    buf[0] = KA_SEA_DPC_DOWNLOAD;
    buf[1] = priv->subenc_id;
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(chunk + 20), buf + 2);
    big_convert_uint32_to_uint8_x4_vorex(priv->expected_gen_code, buf + 4);
    buf[8] = priv->download_mode;
    buf[9] = 0;
    buf[10] = 0;
    buf[11] = priv->buffer_id;
    big_convert_uint32_to_uint8_x4_vorex(offset, buf + 12);
    big_convert_uint32_to_uint8_x4_vorex(priv->image_size, buf + 16);
    big_convert_uint32_to_uint8_x4_vorex(data_len, buf + 20);
    if (data_len)
        std::memcpy(buf + 24, data, data_len);
    std::memset(buf + 24 + data_len, 0, pad);
    return chunk + 24;
}

uint32_t build_string_out_page(uint8_t *buf, const kaSeaEncUpgradePrivPara *priv, uint32_t offset,
                               const uint8_t *data, uint32_t data_len)
{
    buf[0] = KA_SEA_DPC_STRING;
    buf[1] = priv->subenc_id;
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(data_len + 5), buf + 2);
    buf[4] = 0x01;
    big_convert_uint32_to_uint8_x4_vorex(offset, buf + 5);
    if (data_len)
        std::memcpy(buf + 9, data, data_len);
    return data_len + 9;
}

uint32_t build_string_out_reset_page(uint8_t *buf, const kaSeaEncUpgradePrivPara *priv)
{
    buf[0] = KA_SEA_DPC_STRING;
    buf[1] = priv->subenc_id;
    buf[2] = 0x00;
    buf[3] = 0x02;
    buf[4] = 0x02;
    buf[5] = priv->reset_type;
    return KA_SEA_FW_RESET_PAGE_LEN;
}

uint32_t build_sxp_bootflag_toggle_page(uint8_t *buf, int partition)
{
    buf[0] = KA_SEA_DPC_BOOT_TOGGLE;
    buf[1] = 0x00;
    buf[2] = 0x00;
    buf[3] = 0x02;
    buf[4] = partition == 0 ? 1 : 0;
    buf[5] = partition == 1 ? 1 : 0;
    return KA_SEA_FW_TOGGLE_PAGE_LEN;
}

uint32_t build_sxp_bootflag_toggle_page_for_6G(uint8_t *buf, int partition)
{
    buf[0] = KA_SEA_DPC_BOOT_TOGGLE;
    buf[1] = 0x00;
    buf[2] = 0x00;
    buf[3] = 0x01;
    buf[4] = static_cast<uint8_t>(partition);
    return KA_SEA_FW_TOGGLE_SHORT_PAGE_LEN;
}

int ses_firmware_toggle(int fd, int short_form, int partition)
{
    // Any other partition value means no toggle: nothing is sent and the call still returns 0.
    if (partition != 0 && partition != 1)
        return 0;
    // Sized for the 6-byte long form; the short form fills only the first 5 bytes, and len tells
    // how many are sent.
    uint8_t page[KA_SEA_FW_TOGGLE_PAGE_LEN];
    const uint32_t len = short_form ? build_sxp_bootflag_toggle_page_for_6G(page, partition)
                                    : build_sxp_bootflag_toggle_page(page, partition);
    return s_send_dumped(fd, "toggle enc scsc raw data", page, len, __func__);
}

int ses_enc_reset(int fd, const kaSeaEncUpgradePrivPara *priv)
{
    if (!priv)
        return KA_SEA_NULL_ARG;
    uint8_t page[KA_SEA_FW_RESET_PAGE_LEN];
    const uint32_t len = build_string_out_reset_page(page, priv);
    return s_send_dumped(fd, "reset enc scsc raw data", page, len, __func__);
}

int ses_enc_wb_reset(int fd, const kaSeaEncUpgradePrivPara *priv)
{
    if (!priv)
        return KA_SEA_NULL_ARG;
    return om_scsi_write_buffer(fd, KA_SEA_FW_ACTIVATE_MODE, priv->buffer_id, priv->image_size, 0,
                                nullptr, KA_SEA_FW_TIMEOUT_S);
}

int dl_fw_vp_check(const kaSeaEncUpgradePrivPara *priv, const uint8_t *inquiry, size_t len)
{
    if (!priv || !inquiry)
        return KA_SEA_FW_VP_MISMATCH;
    const om::ByteReader inq(inquiry, len);
    char vendor[9] = {};
    char product[17] = {};
    if (!inq.copy(8, vendor, 8) || !inq.copy(16, product, 16))
        return KA_SEA_FW_VP_MISMATCH;
    string_remove_space(vendor);
    string_remove_space(product);
    if (std::strncmp(vendor, priv->target_vendor_id, sizeof vendor) == 0 &&
        std::strncmp(product, priv->target_product_id, sizeof product) == 0)
        return 0;
    KA_LOG_CRIT("[%s] Vendor and product info is unmatched,\n the target sg device vendor id = %s; "
                "product id = %s \n, the current sg device vendor id = %.8s; product id = %.16s.\n",
                __func__, priv->target_vendor_id, priv->target_product_id, vendor, product);
    return KA_SEA_FW_VP_MISMATCH;
}
