#include "ses_enc/enc_mgr/ka_enc_mgr.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/ka_settings.h"
#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "scsi/om_scsi.h"
#include "scsi/scsi_wp.h"

namespace {

constexpr uint32_t kStdInqLen = 36;
constexpr int kReadyTries = 60;
constexpr uint32_t kTurTimeoutS = 30;

} // namespace

int kaSeaIsSesEnc(int fd, const char *path)
{
    uint8_t inq[kStdInqLen] = {};
    uint32_t got = 0;
    if (scsi_wp_inq_len(fd, 0, 0, kStdInqLen, inq, &got) != 0) {
        KA_LOG_CRIT("[%s] %s doesn't respond to a SCSI INQUIRY", __func__, path ? path : "");
        return 0;
    }
    // The reader is limited to the bytes that arrived, even if the device reports more than the
    // buffer holds. ENCSERV is bit 6 of byte 6, so an answer under 7 bytes yields no value and the
    // device is rejected. The mask drops the peripheral qualifier: 0x2D in byte 0 still reads as
    // type 0x0D.
    const om::ByteReader data(inq, got < kStdInqLen ? got : kStdInqLen);
    const auto pdt = data.bits(0, 0, 0x1F);
    const auto encserv = data.bits(6, 6, 0x01);
    if (!pdt || !encserv)
        return 0;
    return *pdt == 0x0D && *encserv ? 1 : 0;
}

kaSeaEnc *kaSeaEncCreate(const char *path)
{
    if (!path) {
        KA_LOG_CRIT("open device (null) failed");
        return nullptr;
    }
    if (strnlen(path, KA_SEA_DEV_PATH_MAX + 1) > KA_SEA_DEV_PATH_MAX) {
        KA_LOG_CRIT("device path of more than %u characters refused", KA_SEA_DEV_PATH_MAX);
        return nullptr;
    }
    const int fd = scsi_wp_open_device(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        KA_LOG_CRIT("open device %s failed", path);
        om_reason_set("%s cannot be opened: %s", path, std::strerror(-fd));
        return nullptr;
    }
    auto *enc = static_cast<kaSeaEnc *>(std::calloc(1, sizeof(kaSeaEnc)));
    if (!enc) {
        KA_LOG_CRIT("malloc enc res out of memory");
        om_scsi_close_device(fd);
        return nullptr;
    }
    if (!kaSeaIsSesEnc(fd, path)) {
        KA_LOG_CRIT("not a ses enclosure");
        om_reason_set("%s answers no standard INQUIRY as an SES device", path);
        om_scsi_close_device(fd);
        std::free(enc);
        return nullptr;
    }
    std::memcpy(enc->dev_name, path, std::strlen(path) + 1);
    enc->fd = fd;
    list_init(&enc->hdd_list);
    KA_LOG_INFO("handle = %d, device_name: %s\n", fd, path);
    return enc;
}

int kaSeaEncDestroy(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    // The model goes first, while the handle is intact; the handle's memory goes last because
    // enc->fd is still needed for the close.
    ses_release_enc_model(enc);
    om_scsi_close_device(enc->fd);
    std::free(enc);
    return 0;
}

int kaSeaWaitEncUnitReady(int fd)
{
    om_scsi_result rc = 0;
    char why[160];
    for (int i = 0; i < kReadyTries; i++) {
        rc = om_scsi_test_unit_ready(fd, 0, kTurTimeoutS);
        if (rc == 0)
            return 0;
        if (rc == -1) {
            KA_LOG_CRIT("[%s] %d is fail\n", __func__, __LINE__);
            om_reason_set("TEST UNIT READY failed: %s", om_scsi_result_str(rc, why, sizeof why));
            return 17;
        }
        sleep(1);
    }
    om_reason_set("the enclosure was not ready after %d TEST UNIT READY a second apart: %s", kReadyTries,
                  om_scsi_result_str(rc, why, sizeof why));
    return rc;
}

const char *om_get_enc_pn_key(uint32_t enc_type)
{
    const kaSeaSettings *s = kaSeaSettingsGet();
    const char *key = "Unkown";
    // The loop has no early exit, so with two rows for one type the later key replaces the
    // earlier. A null table skips the loop.
    for (uint32_t i = 0; s->enc_pn_keys && i < s->enc_pn_key_count; i++)
        if (s->enc_pn_keys[i].enc_type == enc_type)
            key = s->enc_pn_keys[i].key;
    return key;
}
