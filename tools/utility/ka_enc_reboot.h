/*
 * Rebooting a shelf and taking the same shelf back: the reset request with
 * its outcome, the 30-second wait, the search while a slow shelf comes back,
 * the wait until it is ready, and the signs that it did reboot.
 *
 * Signs of a reboot, as real shelves and kernels give them:
 * - The shelf left the host. A rebooting expander drops off the SAS domain
 *   and the kernel removes its SCSI device, then adds a new one when the
 *   expander is back. Seen as its SCSI device (H:C:T:L) or sg node missing at
 *   one of the looks between the wait's half-second pieces and the search's
 *   pauses, or as a sysfs directory of its SCSI device that is not the one
 *   noted before the reset (a device the kernel added anew has a directory of
 *   its own, with another inode number), which also catches an absence
 *   shorter than the time between two looks.
 * - Its first TEST UNIT READY after the wait reports UNIT ATTENTION with ASC
 *   29h (power on, reset or bus device reset occurred), any ASCQ: a shelf
 *   that rebooted without leaving the host. When the device re-appears, the
 *   kernel's ses driver probes it and may take that unit attention itself,
 *   which is why the first sign counts.
 * A reset is taken as done only on one of them, whatever its request's
 * outcome.
 *
 * The shelf found again after its reboot is the one that was reset, and no
 * other: a device at the address of another device of the host before the
 * reset is that device (it stayed, or came back there) and is never taken
 * for the shelf; the shelf is at its own address or at a new one. Among
 * those, by unit serial number where the reboot keeps it; after a VPD reset
 * (the serial becomes the default) by its place on the host (the SCSI
 * address it had), else as the one device new to the host while the shelf
 * is the only device still missing from its old place.
 */
#ifndef SESENC_TOOLS_UTILITY_KA_ENC_REBOOT_H
#define SESENC_TOOLS_UTILITY_KA_ENC_REBOOT_H

#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/enc_mgr/ka_reset_outcome.h"

struct kaSeaEnc;
struct kaSeaFwUpgrade;

/* How the shelf is taken back after its reboot. */
enum kaSeaRebootMatch : uint32_t {
    /* Not searched for: only the signs at its own node. */
    KA_SEA_REBOOT_IN_PLACE = 0,
    /* By its unit serial, which a reboot keeps: only a device whose serial
     * equals sn in length and bytes. */
    KA_SEA_REBOOT_BY_SERIAL = 1,
    /* After a VPD reset: among the devices the rules of kaSeaFindEncBySn
     * accept for sn, the one at the shelf's place on the host, else the one
     * that left and came back. */
    KA_SEA_REBOOT_BY_PLACE = 2,
};

/* How a shelf known by the serial sn is taken back: by that serial, or by
 * its place when sn is the default serial (which any shelf after a VPD
 * reset carries, and a program falls back to when the unit serial could not
 * be read). */
kaSeaRebootMatch kaSeaRebootMatchFor(const kaSeaDataBuf *sn);

/* Results of kaSeaEncRebootFind besides 0 and a refused request's result. */
inline constexpr uint32_t KA_SEA_REBOOT_NOT_FOUND = 17;     /* the shelf did not come back */
inline constexpr uint32_t KA_SEA_REBOOT_NOT_REBOOTED = 38;  /* back, without a sign of a reboot */
inline constexpr uint32_t KA_SEA_REBOOT_AMBIGUOUS = 39;     /* which device is the shelf cannot be shown */

/* Virtual seconds of searching after the wait, and of waiting for a found
 * shelf to be ready: a shelf away for 5 minutes and then not ready for a
 * while is still taken back. */
inline constexpr uint32_t KA_SEA_REBOOT_SEARCH_S = 300;
inline constexpr uint32_t KA_SEA_REBOOT_READY_S = 120;
/* Searches made at once after the wait, before the pauses between them. */
inline constexpr uint32_t KA_SEA_REBOOT_QUICK_TRIES = 5;
inline constexpr uint32_t KA_SEA_REBOOT_PAUSE_S = 2;

/*
 * Reset the shelf of *enc and take it back. The request: the firmware
 * engine's reset of the upgrade record when one is given, else the CLI
 * reset ("reset" on LSI; "reset 0" for PMC enclosure types 4 and 6, else
 * "reset"). A refused request prints "Error: reset command could not be
 * sent" on standard error and returns its result at once, the handle still
 * open in *enc. Otherwise the handle is destroyed (*enc empty), "Please wait
 * 30 seconds ..." and the 60 pieces of ".." follow; then, unless
 * KA_SEA_REBOOT_IN_PLACE, the search (five at once, then one every 2
 * seconds with ".." going on) until the shelf is found or 5 minutes have
 * passed, and one more search after that; the found device is waited on
 * until TEST UNIT READY succeeds (at most 2 minutes). "\nReset JBOD
 * successfully!" is printed once the shelf showed a sign of its reboot.
 *
 * 0 with the found node in dev_path (KA_SEA_NODE_NAME_SIZE bytes, not
 * touched in place); the refused request's result; KA_SEA_REBOOT_NOT_FOUND,
 * KA_SEA_REBOOT_NOT_REBOOTED or KA_SEA_REBOOT_AMBIGUOUS, each told by one
 * line on standard error ("Error: enclosure not found after reboot",
 * "Error: the enclosure did not reboot", "Error: cannot tell the rebooted
 * enclosure among <nodes>"). *outcome (when given) gets the request's
 * outcome.
 */
uint32_t kaSeaEncRebootFind(kaSeaEnc **enc, kaSeaFwUpgrade *upgrade, kaSeaRebootMatch match,
                            const kaSeaDataBuf *sn, char *dev_path, kaSeaResetOutcome *outcome);

#endif
