/*
 * The enclosure reset, reboot wait and rediscovery operations of the tool
 * layer that sesfwup calls, by their names and signatures.
 *
 * They are not linked into this build yet. Until they are, the declarations
 * are weak: a state that needs one of them says so on standard error and
 * ends with status 2 instead of running half. Once the tool layer provides
 * them, this header gives way to the tool layer's own (the weak attribute
 * must go with it: an archive member is not pulled in for a weak reference).
 */
#ifndef SESENC_TOOLS_UPGRADE_KA_ENC_RESET_LINK_H
#define SESENC_TOOLS_UPGRADE_KA_ENC_RESET_LINK_H

#include <cstddef>
#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"

struct kaSeaEnc;

/* CLI reset: destroys the handle, empties *enc, waits 30 seconds. */
__attribute__((weak)) uint32_t kaSeaEncReset(kaSeaEnc **enc);
/* Engine reset by the list's method; on failure the handle stays open. */
__attribute__((weak)) uint32_t kaSeaEncUpgReset(kaSeaEnc **enc, kaSeaFwUpgrade *upgrade);
/* 1 with the node name in path when an enclosure of the maker or of the
 * serial number is found, else 0. */
__attribute__((weak)) uint8_t kaSeaFindEncBySn(const kaSeaDataBuf *sn, char *path);
/* The 14-byte default canister serial number into buf. */
__attribute__((weak)) uint32_t kaSeaSetEncDefaultSn(kaSeaDataBuf *buf);
/* A copy of src's bytes into the empty dst. */
__attribute__((weak)) uint32_t kaSeaCopyDataBuffer(kaSeaDataBuf *dst, const kaSeaDataBuf *src);
/* Local time as "%4d-%02d-%02d-%02dh%02dh%02ds", cut to size. */
__attribute__((weak)) int kaSeaFmtTimeString2(char *buf, size_t size);

/* The operations above are all linked in. */
inline bool ka_enc_reset_linked(void)
{
    return kaSeaEncReset && kaSeaEncUpgReset && kaSeaFindEncBySn && kaSeaSetEncDefaultSn &&
           kaSeaCopyDataBuffer && kaSeaFmtTimeString2;
}

#endif
