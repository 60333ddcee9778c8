/*
 * sesfwup's manager record: the open enclosure, the paths of the command
 * line, the serial numbers that find the enclosure again after a reboot and
 * the firmware engine's upgrade record. One per process.
 */
#ifndef SESENC_TOOLS_UPGRADE_KA_FW_UPGRADE_MGR_H
#define SESENC_TOOLS_UPGRADE_KA_FW_UPGRADE_MGR_H

#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"

struct kaSeaEnc;

/* Device and file paths hold 79 characters and the terminator; the command
 * line refuses longer ones. */
inline constexpr uint32_t KA_FW_MGR_PATH_MAX = 80;
inline constexpr uint32_t KA_FW_MGR_RESTORE_PATH_MAX = 82;
/* Characters of the firmware revision kept in the upgrade record. */
inline constexpr uint32_t KA_FW_MGR_REVISION_LEN = 4;

struct kaFwUpgradMgr {
    kaSeaDataBuf enc_sn;     /* searched for after a reboot */
    kaSeaDataBuf default_sn; /* the built-in default canister serial number */
    uint16_t session_id;     /* names the unpack directory; no two running
                                programs hold the same one */
    char dev_path[KA_FW_MGR_PATH_MAX];
    char file_path[KA_FW_MGR_PATH_MAX];
    char restore_path[KA_FW_MGR_RESTORE_PATH_MAX];
    kaSeaFwUpgrade upgrade;
    kaSeaEnc *enc;           /* null after a reset destroyed it */
    bool vpd_reset_sent;     /* a VPD reset went to the enclosure in this run */
};

kaFwUpgradMgr *kaGetFwUpgradMgr(void);

/* Fills the record for an open enclosure: handle, file argument (when
 * given), session id (the low 16 bits of the time, or the next one no other
 * running sesfwup holds), the scratch directory, the restore file name, the
 * upgrade record and the default serial number. The scratch directory's or
 * the default serial number's failure is the result; the record is filled
 * all the same. */
int kaInitFwUpgradMgr(kaSeaEnc *enc, const char *file);

/* Takes the handle opened after a reboot: descriptor and revision follow. */
void kaReInitFwUpgradMgr(kaSeaEnc *enc);

/* Releases the image list, the serial number buffers and the session id. */
void kaDestoryFwUpgradMgr(void);

#endif
