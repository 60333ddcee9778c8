/* Enclosure reset, reboot wait and rediscovery by unit serial number. */
#include "tools/utility/ka_enc_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/om_log.h"
#include "base/om_info.h"
#include "scsi/om_scsi.h"
#include "scsi/scsi_wp.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "sg_parser/kaSeaSgVpd.h"
#include "tools/utility/ka_enc_reboot.h"

namespace {

constexpr useconds_t kPieceUs = 500000;
constexpr uint32_t kStdInqLen = 36;
constexpr char kMakerPrefix[] = "RVK";

void s_dots(uint32_t pieces)
{
    for (uint32_t i = 0; i < pieces; ++i) {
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

} // namespace

uint32_t kaSeaEncReset(kaSeaEnc **enc, kaSeaResetOutcome *outcome)
{
    return kaSeaEncRebootFind(enc, nullptr, KA_SEA_REBOOT_IN_PLACE, nullptr, nullptr, outcome);
}

uint32_t kaSeaEncUpgReset(kaSeaEnc **enc, kaSeaFwUpgrade *upgrade, kaSeaResetOutcome *outcome)
{
    assert(upgrade != nullptr);
    return kaSeaEncRebootFind(enc, upgrade, KA_SEA_REBOOT_IN_PLACE, nullptr, nullptr, outcome);
}

void kaSeaEncWait(uint32_t seconds)
{
    std::printf("\n");
    s_dots(2 * seconds);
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

kaSeaSnMatch kaSeaMatchEncSn(const char *node, const kaSeaDataBuf *sn)
{
    kaSeaSnMatch m = {false, false, false, false};
    const int fd = scsi_wp_open_device(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        KA_LOG_WARN("open %s failed", node);
        return m;
    }
    m.ses = kaSeaIsSesEnc(fd, node) != 0;
    if (m.ses) {
        m.maker = kaSeaIsRVKEnc(fd) == 1;
        kaSeaDataBuf dev_sn = s_read_serial(fd);
        if (dev_sn.len > 0 && sn && sn->data && sn->len > 0) {
            const uint32_t n = dev_sn.len < sn->len ? dev_sn.len : sn->len;
            m.prefix = std::memcmp(dev_sn.data, sn->data, n) == 0;
            m.equal = m.prefix && dev_sn.len == sn->len;
        }
        if (dev_sn.data)
            kaSeaRelDataBuf(&dev_sn);
    }
    om_scsi_close_device(fd);
    return m;
}

uint8_t kaSeaFindEncBySn(const kaSeaDataBuf *sn, char *dev_path)
{
    assert(sn != nullptr && dev_path != nullptr);
    if (sn->len == 0 || !sn->data) {
        KA_LOG_WARN("search unit sn len is 0");
        return 0;
    }
    om_siset set;
    om_siset_init(&set);
    om_siset_scan(&set);
    const uint16_t count = om_siset_count(&set);

    bool exact = false;
    std::string pick;   /* the equal serial, else the first device the maker or prefix rule accepts */
    unsigned qualified = 0;
    for (uint16_t i = 0; i < count && !exact; ++i) {
        const om_siset_item *item = om_siset_info(&set, i);
        if (!item || item->is_disk || item->name[0] == '\0')
            continue;
        const kaSeaSnMatch m = kaSeaMatchEncSn(item->name, sn);
        if (!m.ses)
            continue;
        if (m.equal) {
            exact = true;
            pick = item->name;
        } else if (m.maker || m.prefix) {
            if (pick.empty())
                pick = item->name;
            qualified++;
        }
    }
    om_siset_clear(&set);
    if (!pick.empty() && !exact && qualified > 1)
        std::fprintf(stderr, "Warning: several enclosures match, using %s\n", pick.c_str());
    if (!pick.empty())
        std::snprintf(dev_path, KA_SEA_NODE_NAME_SIZE, "%s", pick.c_str());
    return pick.empty() ? 0 : 1;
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
