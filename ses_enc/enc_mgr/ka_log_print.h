/*
 * The event-log printer: decodes one 16-byte entry of the enclosure's event
 * log (status page 13h) and prints it as one fixed-column text line, with a
 * title line and a column header before each batch.
 *
 * Two logs share the entry: the event log (log type 1, element events with
 * an attribute byte) and the system-operation log (log type 2, firmware and
 * canister events).
 *
 * Every write lands on g_output_file; while it is null, on standard output.
 * Nothing here sets or flushes it.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_LOG_PRINT_H
#define SESENC_SES_ENC_ENC_MGR_KA_LOG_PRINT_H

#include <cstdint>
#include <cstdio>

/* One entry as the page carries it (the nv_log record). */
struct kaSeaLogEntry {
    uint8_t entry_num[2];  /* big-endian */
    uint8_t rsvd2;
    uint8_t log_type;      /* 1 event log, 2 system-operation log */
    uint8_t time_stamp[4]; /* seconds, big-endian */
    uint8_t rsvd8;
    uint8_t elem_type;     /* SES element type code */
    uint8_t elem_index;    /* 0-based */
    uint8_t event_type;
    uint8_t attr;          /* attribute byte */
    uint8_t data[3];       /* d0, d1, d2 */
};
static_assert(sizeof(kaSeaLogEntry) == 16);
typedef kaSeaLogEntry nv_log;

/* One decoded entry. A failed decoding leaves the fields after event_type
 * as they were. */
struct kaSeaLogAssemble {
    uint16_t entry_num;
    uint32_t time_stamp;
    uint8_t log_type;
    uint8_t elem_type;
    uint8_t elem_index;
    uint8_t event_type;
    uint8_t level;
    uint8_t threshold;
    uint8_t assertion;     /* state in bits 1-0 plus the event kind */
    uint8_t data[3];
};

enum : uint8_t {
    KA_SEA_LOG_TYPE_EVENT = 1,
    KA_SEA_LOG_TYPE_SYS_OP = 2,
};

extern FILE *g_output_file;

/* 0, or 1 when the attribute byte of an event-log entry does not decode. */
int st_decode_nv_log(const kaSeaLogEntry *entry, kaSeaLogAssemble *log);
/* One line; print_flag 1 after a failed decoding. */
void st_log_info_print(uint8_t print_flag, kaSeaLogAssemble log);
/* The title line and the column header. */
void st_log_get_title_print(void);

/* The Event Data field; the number of characters printed. */
uint8_t process_event_data_for_event_log(uint8_t event_type, const uint8_t *data, uint8_t elem_type);
uint8_t process_event_data_for_sys_op_log(uint8_t event_type, const uint8_t *data);

const char *ses_log_mapQorElemType2Str(uint32_t elem_type);
/* Built in one process-wide buffer, valid until the next call. */
const char *ses_log_mapCoolingElemType2Str(uint8_t elem_index);

/* Copies the reason text (or "N/A") into dst (at least 35 bytes); 0, or 1
 * for a code above 7. */
int wek_pairing_fail_reason_code_string(uint8_t code, char *dst);

/* Digits of value in base 2 to 36 (upper-case letters), "-" before a
 * negative one, NUL-terminated; buf must hold 66 bytes. Another base
 * writes an empty text. */
char *my_itoa(int64_t value, char *buf, uint8_t base);
/* value / divisor, ".", the remainder in two or more digits; *width the
 * characters printed. */
void convert_float_to_string(uint16_t value, uint16_t divisor, uint8_t *width);
/* Writes text unchanged; its length modulo 256. */
uint8_t print_and_count_string(const char *text);
void eui_print_char(char c);
/* Hex and character dump, 16 bytes a row. */
void vpd_content_formatting(uint16_t len, const uint8_t *data);

#endif
