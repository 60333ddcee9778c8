/*
 * What sesfwup does in each state: the package upgrade with its type check,
 * activation and resets, the single-image download, the partition toggle,
 * the revision query, the VPD resets over the expander CLI, the FRU store,
 * the restore with its VPD reset and reboot, and the automatic procedure
 * that strings them together.
 *
 * Every procedure works on the manager record; results are 0 on success.
 * A reset destroys the record's handle; only a reboot opens the enclosure
 * again, found by the record's serial number.
 */
#ifndef SESENC_TOOLS_UPGRADE_KA_FW_UPGRADE_PROC_H
#define SESENC_TOOLS_UPGRADE_KA_FW_UPGRADE_PROC_H

#include <cstdint>

#include "ses_enc/enc_mgr/ka_reset_outcome.h"
#include "tools/upgrade/ka_fw_upgrade_mgr.h"

/* Package upgrade: unpack, image list, type check, version warning,
 * download, removal of the unpack directory. -2 without a handle. */
int kaSeaFwUpgradeDownloadProcess(kaFwUpgradMgr *mgr);
/* Activation of the downloaded uvt and uvt_cfg images. */
int kaSeaFwPartitionToggle(kaFwUpgradMgr *mgr);
/* Reset (by the list's method, or through the CLI when the list is empty),
 * rediscovery and reopening: by the record's serial number, or by the
 * shelf's place on the host once a VPD reset was sent or the serial
 * searched for is the default one. 0, or the reboot's (kaSeaEncRebootFind)
 * or the reopening's failure, told on standard error. *outcome (when given)
 * gets the reset request's outcome. */
int kaSeaEncReboot(kaFwUpgradMgr *mgr, kaSeaResetOutcome *outcome = nullptr);
/* Prints the firmware revision. */
int kaSeaFwVersionInquery(kaFwUpgradMgr *mgr);
/* The VPD reset command sequences, and the one the enclosure type takes.
 * Unless 0, om_reason() names the command that failed and what the ones
 * before it did. */
int do_vpd_reset(kaFwUpgradMgr *mgr);
int do_qor_huna_vpd_reset(kaFwUpgradMgr *mgr);
int kaSeaEncVpdReset(kaFwUpgradMgr *mgr);
/* Store, download, toggle, reboots, VPD reset and restore in one run; no
 * option selects it. */
int kaSeaEncUpgradeFullProceccAuto(kaFwUpgradMgr *mgr);

/* The work of the command line's states. */
struct kaFwStateArgs {
    const char *file;   /* the file argument, or null */
    uint32_t method;    /* kaSeaUpgradeMethod */
    uint8_t buffer_id;
    bool reset;
    bool config;
    bool image;
};
int kaFwStatePackage(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);   /* 1 */
int kaFwStateVpdReset(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);  /* 2 */
int kaFwStateQuery(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);     /* 3 */
int kaFwStateImage(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);     /* 4 */
int kaFwStateToggle(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);    /* 5 */
int kaFwStateReset(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);     /* 6 */
int kaFwStateStore(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);     /* 7 */
int kaFwStateRestore(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);   /* 8 */

#endif
