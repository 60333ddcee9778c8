/*
 * What the two expander CLI transports share: the answer record they build
 * up segment by segment, the fixed waits between reads, and the loop that
 * repeats a command until its answer holds an expected text.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_CLI_ANSWER_H
#define SESENC_SES_ENC_ENC_MGR_KA_CLI_ANSWER_H

#include <cstdint>
#include <span>

#include "base/om_buf.h"

/* How an answer ended, told beside the exchange's result (which is 0 for
 * all three: every SCSI step succeeded). Only WHOLE is the answer the
 * enclosure meant to give. */
enum kaSeaCliAnswerEnd : uint32_t {
    KA_CLI_ANSWER_WHOLE = 0,  /* the enclosure marked its last segment (or sent none at all) */
    KA_CLI_ANSWER_BROKEN = 1, /* a segment was rejected, flagged in error or missing before
                                 the end the answer announced */
    KA_CLI_ANSWER_CUT = 2,    /* the reads allowed per command ran out while more was announced */
};

/* "whole", "a segment failed", "cut at the read limit". */
const char *ka_cli_answer_end2str(kaSeaCliAnswerEnd end);

/* Empty the record without releasing what it pointed to (the caller's). */
void ka_cli_answer_reset(kaSeaDataBuf *answer);

/* Grow the answer to exactly its length plus the segment's and copy the
 * segment behind the old bytes. 0, or the data buffer's code (0x5001 also
 * when the total would pass 4 GiB). */
int ka_cli_answer_append(kaSeaDataBuf *answer, std::span<const uint8_t> segment);

/* End of an exchange: release the answer after a failure, else hand it to the
 * hex-dump hook. Returns rc. */
uint32_t ka_cli_answer_finish(uint32_t rc, kaSeaDataBuf *answer);

/* Counts one more read of an answer against *reads_left, the reads allowed
 * after the first: true while one was left; false, with *end CUT and the
 * warning logged, once none was. */
bool ka_cli_answer_next_read(int64_t *reads_left, kaSeaCliAnswerEnd *end);

/* Sleep for ms milliseconds (through interruptions). */
void ka_cli_sleep_ms(uint32_t ms);

/* One run of a command through a transport. */
using ka_cli_exchange_fn = uint32_t (*)(void *ctx, const char *cmd, kaSeaDataBuf *answer);

/* Run the command up to `runs` times until a run succeeds with an answer that
 * is empty or contains `expected` (when given); prints the ok line, or after
 * each failed run "execute cli cmd <cmd> <fail_text> !" and sleeps a second.
 * 0, 17 when the last answer lacked the text, else the last run's result. */
uint32_t ka_cli_run_checked(ka_cli_exchange_fn run, void *ctx, const char *cmd,
                            const char *expected, unsigned runs, const char *fail_text);

#endif
