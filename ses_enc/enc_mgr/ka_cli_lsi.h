/*
 * The expander CLI over WRITE BUFFER / READ BUFFER (LSI-based expanders).
 *
 * The command line is written in mode 01h to buffer C4h at offset 0; the
 * answer is read back from the same buffer in segments of at most 1024
 * bytes, each read at the running offset (advanced by d + 6 per segment):
 *
 * request   0 flags 00h | 1 00h | 2-3 sequence id (LE, always 0) | 4.. text NUL
 * segment   0 flags (10h error, 08h last) | 1-3 unused | 4-5 data length d (LE,
 *           at most 1018) | 6.. data
 *
 * Works on the open device's descriptor, not on the enclosure handle.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_CLI_LSI_H
#define SESENC_SES_ENC_ENC_MGR_KA_CLI_LSI_H

#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"

/* Result of the segment decoder. */
enum : int {
    KA_LSI_CLI_LAST = 0,
    KA_LSI_CLI_MORE = 1,
    KA_LSI_CLI_BAD_SEGMENT = 254, /* shorter than its header or its data length */
    KA_LSI_CLI_ERROR = 255,       /* the expander flagged an error */
};

/* Size of the request buffer (n + 5), or -1 when the command does not fit
 * one WRITE BUFFER. */
int s_cacl_lsi_cli_wb_cmd_ctl_len(const char *cmd);

/* Fill a request of exactly s_cacl_lsi_cli_wb_cmd_ctl_len(cmd) bytes; 0, or
 * 10 when the buffer is missing or its size is not that. */
int s_fill_lsi_cli_wb_cmd_ctl(const char *cmd, kaSeaDataBuf *req);

/* WRITE BUFFER of the request; on success the request is released. 0 or the
 * command's result. */
uint32_t kaSeaLsiCliWriteBuffer(int fd, uint32_t offset, kaSeaDataBuf *req);

/* READ BUFFER of one segment at the buffer offset into a new record holding
 * exactly its d + 6 bytes. 0, the command's result, 10 for a segment shorter
 * than its header or its data length or with d above 1018, or the data
 * buffer's code. */
uint32_t kaSeaLsiCliReadBuffer(int fd, uint32_t offset, kaSeaDataBuf *seg);

/* The segment at the start of the got bytes of a READ BUFFER transfer, copied
 * into a new record of exactly d + 6 bytes: 0, 10 for a segment shorter than
 * its header or its data length or with d above 1018, or the data buffer's
 * code. */
uint32_t s_lsi_cli_take_segment(const uint8_t *area, uint32_t got, kaSeaDataBuf *seg);

/* Check one segment and append its data to the answer (when given). */
int s_decode_lis_cli_wb_status(const kaSeaDataBuf *seg, kaSeaDataBuf *answer);

/* Run one command: 0, the WRITE BUFFER result, 254 when a segment could not
 * be read, or the data buffer's code. The answer rules are those of
 * kaSeaExcCliSesCmd. */
uint32_t kaSeaExcLsiCliCmd(int fd, const char *cmd, kaSeaDataBuf *answer);

/* kaSeaExcLsiCliCmd that also tells how the answer ended (*end, meaningful
 * when the result is 0): a segment flagged in error leaves it
 * KA_CLI_ANSWER_BROKEN, eleven segments that all ask for more
 * KA_CLI_ANSWER_CUT. The result and the answer are those of
 * kaSeaExcLsiCliCmd. */
uint32_t kaSeaExcLsiCliCmdEnd(int fd, const char *cmd, kaSeaDataBuf *answer, kaSeaCliAnswerEnd *end);

/* kaSeaExcLsiCliCmd that also tells what became of the request, for a
 * command after which the answer cannot be trusted to arrive (a reset):
 * *send_rc gets the WRITE BUFFER's result (0: the enclosure took it; -1: a
 * transport failure, after which nothing else is sent), or the failure
 * that kept it from being sent (10, the data buffer's code). */
uint32_t kaSeaExcLsiCliCmdSend(int fd, const char *cmd, kaSeaDataBuf *answer, uint32_t *send_rc);

/* Run a command up to six times until its answer is empty or holds the
 * expected text; 0, 17, or the last run's result. */
uint32_t kaSeaExcLsiCliCmdAndCheckResult(int fd, const char *cmd, const char *expected);

#endif
