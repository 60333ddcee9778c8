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

struct kaSeaEnc;
struct kaSeaFwUpgrade;

/* The default canister serial: 14 characters, no terminator. */
inline constexpr char KA_SEA_DEFAULT_SN[] = "7M2P5836914257";
inline constexpr uint32_t KA_SEA_DEFAULT_SN_LEN = 14;

/* Room for a found node name ("/dev/sgN", at most 15 characters) and its NUL. */
inline constexpr size_t KA_SEA_NODE_NAME_SIZE = 16;

/* Result of a reset whose request the enclosure refused. */
inline constexpr const char *KA_SEA_RESET_NOT_SENT = "Error: reset command could not be sent";

/* Reset the enclosure through its CLI ("reset" on LSI; "reset 0" for PMC
 * enclosure types 4 and 6, else "reset"), destroy the handle and empty
 * *enc, wait 30 seconds with the progress line. The destroy's result (0).
 * When the enclosure refused the request (a status it returned, or the
 * request could not be built) "Error: reset command could not be sent" is
 * printed and the request's result returned at once, the handle still open
 * in *enc. A time-out or a transport failure may have reset the shelf: the
 * wait goes on. The answer is not looked at. */
uint32_t kaSeaEncReset(kaSeaEnc **enc);

/* Reset the enclosure through the firmware engine's reset for the upgrade
 * record, then as kaSeaEncReset: destroy the handle, empty *enc, wait 30
 * seconds. When the engine's reset fails its result is returned at once and
 * the handle stays open in *enc. */
uint32_t kaSeaEncUpgReset(kaSeaEnc **enc, kaSeaFwUpgrade *upgrade);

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
