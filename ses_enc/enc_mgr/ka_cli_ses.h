/*
 * The expander CLI over the SES vendor page (PMC-based expanders).
 *
 * A command line goes to the enclosure in a control page sent with SEND
 * DIAGNOSTIC; its text answer comes back one segment per status page of the
 * same code, read with RECEIVE DIAGNOSTIC RESULTS. Two frames exist, chosen by
 * the program's exchange profile (kaSeaSettings::cli_ses):
 *
 * sequenced request   0 code | 1 00h | 2-3 length n+3 | 4-5 sequence | 6.. text NUL
 * sequenced answer    0 code | 2-3 length | 4 flags (bit 0 last, bit 1 overrun)
 *                     | 6-7 sequence | 8-11 unused | 12-13 data length d | 14.. data
 * offset request      0 code | 1 00h | 2-3 length n+5 | 4-5 segment length 1024
 *                     | 6-7 offset | 8.. text NUL
 * offset answer       0 code | 2-3 length | 4-5 total length | 6-7 offset
 *                     | 8-9 segment length s | 10 status | 11.. data
 *
 * Every field of an answer page is checked against the bytes that arrived
 * before anything is copied. Answers are raw bytes without a terminating NUL.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_CLI_SES_H
#define SESENC_SES_ENC_ENC_MGR_KA_CLI_SES_H

#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"

struct kaSeaEnc;

/* Result of the answer decoders: the page is last, asks for more, or is not
 * trusted. Offset-frame decoding returns the status byte in place of
 * KA_CLI_SES_LAST. */
enum : int {
    KA_CLI_SES_LAST = 0,
    KA_CLI_SES_MORE = 3,
    KA_CLI_SES_REJECTED = 4,
};

/* Writes the four-byte diagnostic page header: code, 00h, length (BE). */
void ses_fill_page_header(uint8_t *page, uint8_t page_code, uint16_t length);

/* The CLI page code: the one recorded in the handle, else by enclosure type
 * (types 4 and 6: 10h, type 5: 83h, others B0h). */
uint8_t kaSeaGetCliOverSesPageCode(kaSeaEnc *enc);

/* Size of the request page for the command in the program's frame (n + 7 or
 * n + 9), or -1 when the command does not fit the page's length field. */
int s_cacl_cli_over_ses_ctl_len(const char *cmd);

/* Fill a request page of exactly s_cacl_cli_over_ses_ctl_len(cmd) bytes.
 * 0, or 10 when the page is missing or its size is not that. */
int s_fill_cli_over_ses_ctl(uint16_t seq, const char *cmd, uint8_t page_code, kaSeaDataBuf *page);
int s_fill_cli_over_ses_offset_ctl(uint16_t req_len, uint16_t req_offset, const char *cmd,
                                   uint8_t page_code, kaSeaDataBuf *page);

/* Check one sequenced answer page of len received bytes and append its data
 * to the answer (when given): KA_CLI_SES_LAST, KA_CLI_SES_MORE (the profile's
 * more-data rule, with its progress lines), KA_CLI_SES_REJECTED, or 0x5001
 * when the answer cannot grow. */
int s_decode_cli_over_ses_status(uint16_t seq, const uint8_t *page, uint32_t len,
                                 kaSeaDataBuf *answer);

/* Check one offset-frame answer page for the segment at req_offset and append
 * its data: KA_CLI_SES_MORE, KA_CLI_SES_REJECTED, 0x5001, else the status
 * byte. *seg_len (when given) gets the length of the accepted segment. */
int s_decode_cli_over_ses_offset_status(uint16_t req_offset, const uint8_t *page, uint32_t len,
                                        kaSeaDataBuf *answer, uint16_t *seg_len);

/* Run one command. The answer (when given) is reset to empty first, without
 * releasing what it held; on success the caller owns it, on failure it has
 * been released. 0, or the failing step's result: the data buffer codes,
 * the page send or receive result, 10 for a command too long for the page.
 * An answer whose paging ended early still gives 0 here; callers that need
 * the whole answer use kaSeaExcCliSesCmdEnd. */
uint32_t kaSeaExcCliSesCmd(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer);

/* kaSeaExcCliSesCmd that also tells how the answer ended (*end, meaningful
 * when the result is 0): a rejected page, a status byte other than OK, or no
 * page after one that asked for more leave it KA_CLI_ANSWER_BROKEN; running
 * out of reads while pages still ask for more, KA_CLI_ANSWER_CUT. The result
 * stays that of kaSeaExcCliSesCmd, and the answer holds the segments taken
 * (the caller owns it as after any success). */
uint32_t kaSeaExcCliSesCmdEnd(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, kaSeaCliAnswerEnd *end);

/* kaSeaExcCliSesCmd that also tells what became of the request, for a
 * command after which the answer cannot be trusted to arrive (a reset):
 * *send_rc gets the first request's send result (0: the enclosure took it;
 * -1: a transport failure, it may have), or the failure that kept it from
 * being sent (10, the data buffer's code). */
uint32_t kaSeaExcCliSesCmdSend(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, uint32_t *send_rc);

/* Run a command up to three times until it succeeds and its answer is empty
 * or holds the expected text (when given). 0, 17 when the last answer lacked
 * the text, else the last run's result. */
uint32_t kaSeaExcCliSesCmdAndCheckResult(kaSeaEnc *enc, const char *cmd, const char *expected);

/* Text of an offset-frame status byte. */
const char *cli_over_ses_page_stat2str(uint32_t status);

#endif
