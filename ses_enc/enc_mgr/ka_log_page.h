/*
 * The event-log page client: vendor diagnostic page 13h. Each canister keeps
 * a non-volatile event log; three requests, each one SEND DIAGNOSTIC of a
 * control page 13h, a 0.5 s pause and one RECEIVE DIAGNOSTIC RESULTS of the
 * status page 13h, reach it:
 *
 *   control page   0 13h | 1 0 | 2-3 length | 4 request | 5 board | ...
 *     get log information    request 00h, 6 FFh                 (7 bytes)
 *     miscellaneous control  request 01h, 6 operation           (7 bytes)
 *     get log entries        request 02h, 6-7 start, 8-9 number (10 bytes)
 *   status page
 *     log information        23 bytes, 7-8 current entry number
 *     miscellaneous control  9 bytes
 *     log entries            8-9 count, 16-byte entries from byte 12
 *
 * The board selector is 0 for canister A, 1 for canister B.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_LOG_PAGE_H
#define SESENC_SES_ENC_ENC_MGR_KA_LOG_PAGE_H

#include <cstdint>
#include <cstdio>

#include "ses_enc/ses/ka_ses_enc.h"

enum : uint8_t {
    KA_SEA_LOG_PAGE = 0x13,
    KA_SEA_LOG_REQ_INFO = 0x00,
    KA_SEA_LOG_REQ_MISC = 0x01,
    KA_SEA_LOG_REQ_ENTRIES = 0x02,
};

/* Operation codes of the miscellaneous control. */
enum : uint8_t {
    CHECK_NEW_LOG_AVAIL = 0,
    SET_ALL_LOG_ENTRY_TO_BE_READ = 1,
    SET_ALL_LOG_ENTRY_TO_BE_UNREAD = 2,
    CLEAR_LOG_ENTRIES = 3,
};

/* The status pages as they arrive (all fields big-endian). */
struct log_info_stat {
    uint8_t page_code;
    uint8_t rsvd1;
    uint8_t page_len[2];        /* 19 */
    uint8_t info[3];
    uint8_t curr_entry_num[2];
    uint8_t values[7][2];       /* log information the client does not use */
};
static_assert(sizeof(log_info_stat) == 23);

struct log_misc_stat {
    uint8_t page_code;
    uint8_t rsvd1;
    uint8_t page_len[2];        /* 5 */
    uint8_t data[5];
};
static_assert(sizeof(log_misc_stat) == 9);

/* The header of a log-entries answer; 16-byte entries (kaSeaLogEntry)
 * follow. */
struct log_entry_stat {
    uint8_t page_code;
    uint8_t rsvd1;
    uint8_t page_len[2];        /* total length - 4 */
    uint8_t rsvd4[2];
    uint8_t value6[2];
    uint8_t entry_count[2];
    uint8_t value10[2];
};
static_assert(sizeof(log_entry_stat) == 12);

/* The current entry number of the last log-information answer (0 at
 * start); process-wide. */
extern uint16_t g_curr_entry_num;

/* How far a dump got. */
struct kaSeaLogDump {
    uint32_t announced; /* entries the log information announced */
    uint32_t saved;     /* entries printed into the stream */
    uint32_t left_out;  /* entries the last answer said it left out (beyond the announced) */
    bool whole;         /* every announced entry was printed and none is left beyond them */
};

/* Dumps the local canister's whole log to out (which becomes the printer's
 * stream and stays so). The log information's current entry number n says
 * how many entries there are; they are asked for in order, as many
 * requests as it takes (one answer carries at most 4095): up to 250 in
 * one request (1, n + 1), up to 4346 in two, (1, 251) and (252, n + 1),
 * beyond that (1, 251) and then pages of 4095 from entry 252. Each answer
 * prints its title line, column header and entries. A request that fails,
 * an answer that carries fewer entries than its range holds, or a last
 * answer that says entries were left out ends the dump. 0 when every entry
 * was printed (also for an empty log); 17 when page 13h is not supported,
 * out is null, or entries are missing or left; otherwise the first failed
 * request's result. *dump (when given) tells how far it got. */
uint32_t ses_dump_log_page_whole(kaSeaEnc *enc, FILE *out, kaSeaLogDump *dump);
uint32_t ses_dump_log_page_to_file(kaSeaEnc *enc, FILE *out);

/* The requests. 0; the send's or the receive's result; 1 when the control
 * page's buffer cannot be had; the decoder's failure (10 for a
 * log-information answer under 9 bytes, which leaves g_curr_entry_num as it
 * was; 17 for an entries answer under 12 bytes or whose length field does
 * not match, which prints nothing); 2 for a null handle. */
int ses_get_log_info(kaSeaEnc *enc, uint8_t board);
int ses_log_misc_ctrl(kaSeaEnc *enc, uint8_t board, uint8_t operation);
/* Prints the title line, the column header and one line per returned
 * entry that the page holds. */
int ses_get_log_entries(kaSeaEnc *enc, uint8_t board, uint16_t start_entry, uint16_t entry_num);

/* The interactive menu: one choice read from standard input; 0, or 17 when
 * page 13h is not supported. */
int ses_log_page_op(kaSeaEnc *enc);
void log_page_usage(void);

const char *ses_page_op_comp_code2str(uint32_t code);
const char *ses_page_misc_op_comp_code2str(uint32_t code);

/* Control page builders; 0 with *len the page's length. */
int s_fill_get_log_info_ctrl(uint8_t *page, uint8_t board, uint16_t *len);
int s_fill_misc_ctrl(uint8_t board, uint8_t operation, uint8_t *page, uint16_t *len);
int s_fill_get_log_entry_desc_ctrl(uint8_t board, uint16_t start_entry, uint16_t entry_num, uint8_t *page,
                                   uint16_t *len);

/* Status decoders over the received bytes. */
int s_decode_log_info_status(const uint8_t *page, uint32_t len);
int s_decode_log_misc_status(const uint8_t *page, uint32_t len);
int s_decode_get_log_entry_status(const uint8_t *page, uint32_t len);

#endif
