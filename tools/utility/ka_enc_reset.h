/*
 * Rebooting an enclosure from a program: the CLI reset, the fixed 30-second
 * wait with its dotted progress line, and finding the enclosure again among
 * the host's SCSI devices (its sg node may change across the reboot) by its
 * unit serial number. Also the small helpers those procedures use: the
 * built-in default serial, a data-buffer copy and the local-time string that
 * names files.
 */
#ifndef SESENC_TOOLS_UTILITY_KA_ENC_RESET_H
#define SESENC_TOOLS_UTILITY_KA_ENC_RESET_H

#include <cstddef>
#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/enc_mgr/ka_reset_outcome.h"

struct kaSeaEnc;
struct kaSeaFwUpgrade;

/* The default canister serial: 14 characters, no terminator. */
inline constexpr char KA_SEA_DEFAULT_SN[] = "7M2P5836914257";
inline constexpr uint32_t KA_SEA_DEFAULT_SN_LEN = 14;

/* Room for a found node name ("/dev/sgN", at most 15 characters) and its NUL. */
inline constexpr size_t KA_SEA_NODE_NAME_SIZE = 16;

/* The line on standard error for a reset whose request was refused. */
inline constexpr const char *KA_SEA_RESET_NOT_SENT = "Error: reset command could not be sent";

/* Reset the enclosure through its CLI ("reset" on LSI; "reset 0" for PMC
 * enclosure types 4 and 6, else "reset"), destroy the handle and empty
 * *enc, wait 30 seconds with the progress line, and look for the signs of
 * the reboot at the shelf's own node (kaSeaEncRebootFind with
 * KA_SEA_REBOOT_IN_PLACE): 0 when it showed one; KA_SEA_REBOOT_NOT_REBOOTED
 * when not; a refused request's result at once, the handle still open in
 * *enc. *outcome (when given) gets the request's outcome. */
uint32_t kaSeaEncReset(kaSeaEnc **enc, kaSeaResetOutcome *outcome = nullptr);

/* The same through the firmware engine's reset for the upgrade record. A
 * request the engine refused (or has none for) returns its result at once,
 * the handle still open in *enc. */
uint32_t kaSeaEncUpgReset(kaSeaEnc **enc, kaSeaFwUpgrade *upgrade, kaSeaResetOutcome *outcome = nullptr);

/* The dotted wait alone: a line end, 2 x seconds ".." half a second apart,
 * a line end. */
void kaSeaEncWait(uint32_t seconds);

/* Find the SES device with the search serial among the host's devices and
 * write its node name into dev_path (KA_SEA_NODE_NAME_SIZE bytes). Every SES
 * device's unit serial is read: the first equal to sn in length and bytes
 * wins. Only when none is, the first maker device or the first whose serial
 * agrees with sn over the shorter length wins, with a warning on standard
 * error when several qualified. Disks are never opened; every descriptor
 * opened is closed again. 1 when found, else 0 (also for an empty sn). */
uint8_t kaSeaFindEncBySn(const kaSeaDataBuf *sn, char *dev_path);

/* What the search rules see of the device at node: an SES device, of the
 * maker, and its unit serial equal to sn or agreeing with it over the
 * shorter length. All false when it cannot be opened; the serial's parts
 * false when it cannot be read. */
struct kaSeaSnMatch {
    bool ses;
    bool maker;
    bool equal;
    bool prefix;
};
kaSeaSnMatch kaSeaMatchEncSn(const char *node, const kaSeaDataBuf *sn);

/* 1 when the device's INQUIRY vendor identification begins with the
 * maker's "RVK", else 0 (also when the INQUIRY fails). */
int kaSeaIsRVKEnc(int fd);

/* Fill an empty record with the default serial: 0, or the allocation's
 * result. */
uint32_t kaSeaSetEncDefaultSn(kaSeaDataBuf *buf);

/* Copy src's bytes into a new allocation of dst: 0; 3 for a missing record
 * or a source without bytes; else the allocation's result. What dst held
 * before is not released. */
uint32_t kaSeaCopyDataBuffer(kaSeaDataBuf *dst, const kaSeaDataBuf *src);

/* The local time as "YYYY-MM-DD-hhhmmhsss" (2015-04-09-13h05h09s), cut to
 * size with its terminator; the length of the full text. */
int kaSeaFmtTimeString2(char *buf, size_t size);

#endif
