/*
 * Which expander firmware answers on an enclosure, and opening an enclosure
 * the way every program does.
 *
 * PMC-based expanders take CLI commands in the CLI-over-SES vendor page
 * (10h, 83h or B0h) and get the full initialisation; LSI-based ones take
 * them through WRITE BUFFER / READ BUFFER (page 3Fh marks them) and get the
 * light one. The platform is detected from the supported-pages page 00h,
 * else from the enclosure type that the INQUIRY product identification
 * names, and stored once for the whole process.
 */
#ifndef SESENC_TOOLS_UTILITY_KA_SES_PLATFORM_H
#define SESENC_TOOLS_UTILITY_KA_SES_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "base/om_bytes.h"

struct kaSeaEnc;

enum kaSesPlatform : uint32_t {
    KA_SES_PLATFORM_PMC = 0,     /* CLI over the SES vendor page; full initialisation */
    KA_SES_PLATFORM_LSI = 1,     /* CLI over WRITE/READ BUFFER; light initialisation */
    KA_SES_PLATFORM_UNKNOWN = 2, /* not detected */
};

/* The process-wide platform value (0 until the first open). */
void kaSetSesPlatform(uint32_t platform);
uint32_t kaGetSesPlatfrom(void);

/* Enclosure types 0-6 and 8: PMC; 9 and 10: LSI; 7 and above 10: unknown. */
uint32_t kaGetSesPlatfromByEncType(uint32_t enc_type);

/* Result of walking a supported-pages answer (s_scan_supported_pages). */
struct kaSesPlatformScan {
    uint32_t result;   /* 0 checked (a platform code may or may not be found); 17 malformed */
    bool found;        /* a platform code was listed */
    uint32_t platform; /* when found */
    uint8_t cli_page;  /* when found on the PMC platform: 10h, 83h or B0h */
};

/* Check a page-00h answer of page.size() received bytes (code 00h, page
 * length at most 256 and within what was received) and find the first of
 * 3Fh, 10h, 83h, B0h among its page codes. */
kaSesPlatformScan s_scan_supported_pages(om::ByteReader page);

/* Detect the platform of an open enclosure into *platform (2 on entry).
 * 0 when known; the page-00h receive's result; 17 for a malformed page 00h
 * or an unknown enclosure type; the INQUIRY's result on the fallback path.
 * On the PMC platform the CLI page code found is recorded in the handle
 * (when the program's settings say so); on the fallback path the enclosure
 * type is, and on the LSI platform found through page 3Fh the LSI model
 * the product identification names (sesDetectLsiEncType; 7 when none). */
uint32_t sesDetectPlatfrom(kaSeaEnc *enc, uint32_t *platForm);

/* Enclosure type from the INQUIRY product identification: the lowest type
 * whose part-number key it contains, ignoring case; 7 when none. 0 when the
 * INQUIRY succeeded, else its result. */
uint32_t sesDetectEncTypeByPn(int fd, uint32_t *enc_type);

/* sesDetectEncTypeByPn among the models of the LSI platform (9, 10). */
uint32_t sesDetectLsiEncType(int fd, uint32_t *enc_type);

/* Copy at most n characters of src, lower-cased, stopping at its first NUL;
 * writes no terminator. dst and src may be the same buffer. */
void kaSeaNToLower(char *dst, const char *src, size_t n);

/* Open the enclosure at path, detect its platform, store it and initialise
 * the enclosure as far as the platform allows. 0 with *pEnc_hndl set; 12
 * when the initialisation failed; else the detection's result. On failure
 * the handle is destroyed, *pEnc_hndl is left alone and om_reason() names
 * the step that failed (kaSesToolTellInitFailure tells it). A device that
 * cannot be opened as an SES enclosure ends the process with status 1 after
 * "Error: Opent device <path> Failed". One member per program; they differ
 * only in the name their log lines carry. */
uint32_t kaDiagToolEncInit(const char *path, kaSeaEnc **pEnc_hndl);
uint32_t kaCliOverSesToolEncInit(const char *path, kaSeaEnc **pEnc_hndl);
uint32_t kaFwUpgreadEncInit(const char *path, kaSeaEnc **pEnc_hndl);
uint32_t kaSesToolEncInit(const char *path, kaSeaEnc **pEnc_hndl);
/* The open+init of an enclosure found again after a reboot, for sesdiag and
 * sesfwup: a device that cannot be opened as an SES enclosure gives 2 (its
 * caller tells the user) instead of ending the process; otherwise as the
 * program's member. */
uint32_t kaDiagToolEncReopen(const char *path, kaSeaEnc **pEnc_hndl);
uint32_t kaFwUpgreadEncReopen(const char *path, kaSeaEnc **pEnc_hndl);
/* After a failed open+init: one line on standard error naming the step
 * that failed and why, "Error: cannot initialise <path>: <om_reason()>". */
void kaSesToolTellInitFailure(const char *path);

/* Why a step failed, in words, into buf (cut to size): the SCSI answer of
 * the calling thread's last command when it failed (om_scsi_result_str),
 * else "result <rc>". Returns buf. */
const char *kaSesToolFailureWords(int rc, char *buf, size_t size);

/* A place for the handle of a program without a manager record of its own. */
struct kaSesToolMgr {
    kaSeaEnc *enc;
};
kaSesToolMgr *kaGetSesToolMgr(void);
int kaInitSesToolMgr(kaSeaEnc *enc);
/* Destroys the stored handle and empties the slot. */
void kaDestorySesToolMgr(void);

#endif
