/* Enclosure reset, reboot wait and rediscovery by unit serial number. */
#include "tools/utility/ka_enc_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/om_log.h"
#include "base/om_info.h"
#include "scsi/om_scsi.h"
#include "scsi/scsi_wp.h"
#include "ses_enc/enc_mgr/ka_cli_lsi.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"
#include "sg_parser/kaSeaSgVpd.h"
#include "tools/utility/ka_ses_platform.h"

namespace {

constexpr uint32_t kWaitSeconds = 30;
// Half a second, so a wait of n seconds takes 2 * n pieces.
constexpr useconds_t kPieceUs = 500000;
constexpr uint32_t kStdInqLen = 36;
constexpr char kMakerPrefix[] = "RVK";
constexpr uint32_t kTransportFailure = 0xFFFFFFFFu;
/* Every failed read of an LSI CLI answer segment. */
constexpr uint32_t kLsiReadFailed = KA_LSI_CLI_BAD_SEGMENT;

/* Whether the reset's request was refused: the enclosure returned a status
 * or it was never sent. A transport failure (a time-out among them) may
 * have reached the shelf. */
bool s_reset_refused(uint32_t send_rc)
{
    // A transport failure counts as not refused: the shelf may already be rebooting, and the
    // caller then has to wait for it as after a clean answer.
    return send_rc != 0 && send_rc != kTransportFailure;
}

/* Sends the platform's reset command; 0 when the request went out (or may
 * have), else the request's result. */
uint32_t s_send_reset(kaSeaEnc *enc)
{
    if (kaGetSesPlatfrom() == KA_SES_PLATFORM_LSI) {
        /* The write's own result, or 254 once it was taken and an answer
         * read failed. */
        const uint32_t rc = kaSeaExcLsiCliCmd(kaSeaGetEncDevHandle(enc), "reset", nullptr);
        // A failed answer read means the write was accepted, so it counts as sent, as does a
        // transport failure. Only a refusal of the write is passed on.
        return rc == kLsiReadFailed || !s_reset_refused(rc) ? 0 : rc;
    }
    const uint32_t type = kaSeaGetEncType(enc);
    const char *cmd = (type == 4 || type == 6) ? "reset 0" : "reset";
    uint32_t send_rc = 0;
    // The outcome is judged by send_rc alone, which covers the request and not the answer; a
    // rebooting enclosure may not give one.
    kaSeaExcCliSesCmdSend(enc, cmd, nullptr, &send_rc);
    return s_reset_refused(send_rc) ? send_rc : 0;
}

void s_dots(uint32_t pieces, uint32_t break_before)
{
    // Each piece prints two dots and sleeps half a second, with a flush so that progress shows
    // without a line end. The line break comes before piece number break_before; a value of pieces
    // or more gives none.
    for (uint32_t i = 0; i < pieces; ++i) {
        if (i == break_before)
            std::printf("\n");
        std::printf("..");
        std::fflush(stdout);
        usleep(kPieceUs);
    }
}

/* The device's unit serial, or an empty record when it cannot be read. */
kaSeaDataBuf s_read_serial(int fd)
{
    kaSeaDataBuf sn = {};
    if (kaSeaGetUnitSerialNumer(fd, &sn) != 0) {
        KA_LOG_WARN("kaSeaGetUnitSerialNumer fail");
        // A failed read may leave a buffer behind. Releasing and clearing it here means callers
        // have to release only a record with a length.
        if (sn.data)
            kaSeaRelDataBuf(&sn);
        sn = {};
    }
    return sn;
}

void s_copy_node(char *dst, const char *name)
{
    std::snprintf(dst, KA_SEA_NODE_NAME_SIZE, "%s", name);
}

/* What follows a reset that went out: the handle destroyed, the wait. */
uint32_t s_close_and_wait(kaSeaEnc **enc)
{
    // The handle is given up before the wait, so it is not held across the reboot. The caller's
    // pointer is null from here on, and the result returned is that of the destroy, not of the
    // reset.
    const uint32_t destroyed = static_cast<uint32_t>(kaSeaEncDestroy(*enc));
    *enc = nullptr;
    std::printf("Please wait %u seconds ...\n", kWaitSeconds);
    // 60 pieces of half a second are the 30 seconds announced, shown as two rows of 60 dots.
    s_dots(2 * kWaitSeconds, kWaitSeconds);
    std::printf("\nReset JBOD successfully!\n");
    std::fflush(stdout);
    return destroyed;
}

} // namespace

uint32_t kaSeaEncReset(kaSeaEnc **enc)
{
    assert(enc != nullptr && *enc != nullptr);
    std::printf("Reset JBOD ...\n");
    std::fflush(stdout);
    const uint32_t rc = s_send_reset(*enc);
    // After a refusal *enc is untouched and still the caller's to destroy. A nonzero result with
    // *enc null means instead that the reset went out and the destroy failed.
    if (rc != 0) {
        std::fprintf(stderr, "%s\n", KA_SEA_RESET_NOT_SENT);
        return rc;
    }
    return s_close_and_wait(enc);
}

uint32_t kaSeaEncUpgReset(kaSeaEnc **enc, kaSeaFwUpgrade *upgrade)
{
    assert(enc != nullptr && *enc != nullptr && upgrade != nullptr);
    std::printf("Reset JBOD ...\n");
    std::fflush(stdout);
    const int rc = kaSeaEncDoFwUpgradeReset(upgrade);
    // Returns without waiting and leaves *enc with the caller, as kaSeaEncReset does on a refusal.
    if (rc != 0)
        return static_cast<uint32_t>(rc);
    return s_close_and_wait(enc);
}

void kaSeaEncWait(uint32_t seconds)
{
    std::printf("\n");
    s_dots(2 * seconds, UINT32_MAX);
    std::printf("\n");
    std::fflush(stdout);
}

int kaSeaIsRVKEnc(int fd)
{
    uint8_t inq[kStdInqLen] = {};
    uint32_t got = 0;
    if (scsi_wp_inq_len(fd, 0, 0, kStdInqLen, inq, &got) != 0) {
        KA_LOG_CRIT("[%s] fd %d doesn't respond to a SCSI INQUIRY", __func__, fd);
        return 0;
    }
    const size_t n = sizeof kMakerPrefix - 1;
    // The vendor field of the standard INQUIRY data starts at byte 8, so at least 11 bytes must
    // have arrived before the three letters are compared. 0 stands for another maker as well as
    // for no response.
    return got >= 8 + n && std::memcmp(inq + 8, kMakerPrefix, n) == 0 ? 1 : 0;
}

// An exact serial match wins and ends the search; failing that, the first device of the maker or
// with a matching serial prefix is taken. dev_path needs room for KA_SEA_NODE_NAME_SIZE bytes and
// is left alone when 0 is returned.
uint8_t kaSeaFindEncBySn(const kaSeaDataBuf *sn, char *dev_path)
{
    assert(sn != nullptr && dev_path != nullptr);
    om_siset set;
    om_siset_init(&set);
    om_siset_scan(&set);
    const uint16_t count = om_siset_count(&set);

    if (sn->len == 0 || !sn->data) {
        KA_LOG_WARN("search unit sn len is 0");
        om_siset_clear(&set);
        return 0;
    }

    bool exact = false;
    const char *pick = nullptr;   /* the first device the maker or prefix rule accepts */
    unsigned qualified = 0;
    for (uint16_t i = 0; i < count && !exact; ++i) {
        const om_siset_item *item = om_siset_info(&set, i);
        if (!item || item->is_disk || item->name[0] == '\0')
            continue;
        const int fd = scsi_wp_open_device(item->name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            KA_LOG_WARN("open %s failed", item->name);
            continue;
        }
        if (!kaSeaIsSesEnc(fd, item->name)) {
            om_scsi_close_device(fd);
            continue;
        }
        const bool maker = kaSeaIsRVKEnc(fd) == 1;
        kaSeaDataBuf dev_sn = s_read_serial(fd);
        om_scsi_close_device(fd);

        bool prefix = false;
        if (dev_sn.len > 0) {
            // Compares over the shorter length: a device serial "ABC" against the wanted "ABC123"
            // agrees in 3 bytes and is a prefix match, but not exact, since 3 is not 6.
            const uint32_t m = dev_sn.len < sn->len ? dev_sn.len : sn->len;
            prefix = std::memcmp(dev_sn.data, sn->data, m) == 0;
            exact = prefix && dev_sn.len == sn->len;
            kaSeaRelDataBuf(&dev_sn);
        }
        // Replaces a weaker pick made earlier in the scan.
        if (exact) {
            pick = item->name;
        } else if (maker || prefix) {
            if (!pick)
                pick = item->name;
            qualified++;
        }
    }
    // Weaker matches can be ambiguous, so the user is told which one was taken; an exact match
    // needs no warning.
    if (pick && !exact && qualified > 1)
        std::fprintf(stderr, "Warning: several enclosures match, using %s\n", pick);
    // pick is a name from the scanned set, so it is copied out before the set is cleared.
    if (pick)
        s_copy_node(dev_path, pick);
    om_siset_clear(&set);
    return pick ? 1 : 0;
}

uint32_t kaSeaSetEncDefaultSn(kaSeaDataBuf *buf)
{
    assert(buf != nullptr);
    const int rc = kaSeaGetDataBuf(buf, KA_SEA_DEFAULT_SN_LEN);
    if (rc != 0) {
        KA_LOG_CRIT("Error Code: %u", static_cast<uint32_t>(rc));
        return static_cast<uint32_t>(rc);
    }
    std::memcpy(buf->data, KA_SEA_DEFAULT_SN, KA_SEA_DEFAULT_SN_LEN);
    buf->len = KA_SEA_DEFAULT_SN_LEN;
    return 0;
}

uint32_t kaSeaCopyDataBuffer(kaSeaDataBuf *dst, const kaSeaDataBuf *src)
{
    // An empty source is an error, with dst unchanged. Past this check dst is overwritten without
    // a release, so it must not own a buffer on entry; on success the caller owns the copy.
    if (!dst || !src || !src->data || src->len == 0)
        return 3;
    *dst = {};
    const int rc = kaSeaGetDataBuf(dst, src->len);
    if (rc != 0) {
        KA_LOG_CRIT("Error Code: %u", static_cast<uint32_t>(rc));
        return static_cast<uint32_t>(rc);
    }
    std::memcpy(dst->data, src->data, src->len);
    dst->len = src->len;
    return 0;
}

int kaSeaFmtTimeString2(char *buf, size_t size)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm lt{};
    const time_t t = ts.tv_sec;
    localtime_r(&t, &lt);
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03. With a four-digit
    // year the text has 20 characters and needs a size of 21; a result of size or more means it
    // was cut.
    return std::snprintf(buf, size, "%4d-%02d-%02d-%02dh%02dh%02ds", lt.tm_year + 1900, lt.tm_mon + 1,
                         lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}
