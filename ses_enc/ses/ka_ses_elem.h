/*
 * Element access: lookups by element type and index, descriptor text, the
 * status decoders of the element types the monitoring interface uses, the
 * logical identifier as text, the identity getters and the descriptor dumps.
 *
 * Decoders read what the views show now; a caller that wants fresh values
 * refreshes page 02h or 05h first. Status-code rule: element status codes
 * 1-3 give 0, code 5 (not installed) gives KA_SEA_ELEM_NOT_INSTALLED, any
 * other code KA_SEA_ELEM_INVALID.
 */
#ifndef SESENC_SES_ENC_SES_KA_SES_ELEM_H
#define SESENC_SES_ENC_SES_KA_SES_ELEM_H

#include <cstdint>

#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Results of the element lookups and decoders beside 0. */
enum : int {
    KA_SEA_ELEM_OUT_OF_RANGE = -2,  /* no handle, or an index or type outside the model */
    KA_SEA_ELEM_NULL_OUT = -3,      /* no place for the element found */
    KA_SEA_ELEM_NOT_INSTALLED = -4, /* element status code 5 */
    KA_SEA_ELEM_INVALID = -17,      /* no element, a view it needs unset, or another status code */
};
/* A temperature byte of 0: no reading. */
inline constexpr int KA_SEA_TEMP_NO_VALUE = KA_SEA_SHORT_PAGE; /* 10 */

/* Results of ses_dump_element beside 0. */
enum : int {
    KA_SEA_DUMP_NO_ELEM = -1,
    KA_SEA_DUMP_NO_MEMORY = -2,
};

struct kaSeaEnclosureStatus {
    uint8_t ident;
    uint8_t warning;
    uint8_t failure;
};

struct kaSeaCanisterStatus {
    uint8_t ident;
    uint8_t fail;
};

struct kaSeaPsuInfo {
    uint8_t fail;
    uint8_t dc_over_voltage;
    uint8_t dc_under_voltage;
    uint8_t over_temp_fail;
    uint8_t temp_warn;
    uint8_t ac_fail;
    uint8_t dc_fail;
};

struct kaSeaCoolingInfo {
    uint32_t rpm;
    uint8_t speed_code;
};

/* A temperature threshold the sensor does not have (threshold byte 0):
 * no value of -19 to 235 degrees C that a threshold byte gives. */
constexpr int32_t KA_SEA_TEMP_NO_THRESHOLD = -20;

struct kaSeaTempInfo {
    int32_t high_critical;
    int32_t high_warning;
    int32_t low_warning;
    int32_t low_critical;
    int32_t temperature;
    uint8_t replaced;
};

struct kaSeaVoltageInfo {
    uint32_t high_critical;
    uint32_t high_warning;
    uint32_t low_warning;
    uint32_t low_critical;
    uint32_t millivolts;
};

struct kaSeaHddSlotStatus {
    uint8_t ident;
    uint8_t rebuild_remap;
    uint8_t fault;
};

/* The status-code rule on status byte 0 (bits 3-0): 0,
 * KA_SEA_ELEM_NOT_INSTALLED or KA_SEA_ELEM_INVALID. */
int ses_status_code_rule(uint8_t status_byte0);

/* Element index of the group of elem_type. 0; KA_SEA_ELEM_OUT_OF_RANGE for an index
 * not below the group's count or a type outside the group array;
 * KA_SEA_ELEM_NULL_OUT for a null out. */
int s_get_enc_elem(kaSeaEnc *enc, uint32_t index, uint32_t elem_type, kaSeaElem **elem);
int s_get_element(kaSeaElemGroup *group, uint32_t index, kaSeaElem **elem);

/* The group's count; 0 for a type outside the group array or no handle. */
uint32_t kaSeaGetElemCount(kaSeaEnc *enc, uint32_t elem_type);

/* The descriptor text into exactly size bytes of buf, blank padded, no
 * terminator. 0, KA_SEA_ELEM_OUT_OF_RANGE or KA_SEA_ELEM_INVALID. */
int ses_get_element_desc(kaSeaEnc *enc, uint32_t index, char *buf, uint32_t size,
                         uint32_t elem_type);
/* The same for an element record (none allowed: KA_SEA_ELEM_INVALID with the
 * report); the number of text characters copied goes to text_len when
 * given. */
int ses_get_elem_desc_text(kaSeaEnc *enc, const kaSeaElem *elem, char *buf, uint32_t size,
                           uint32_t *text_len);

int ses_get_enclosure_status(kaSeaEnc *enc, kaSeaEnclosureStatus *out, kaSeaElem *elem);
int ses_get_canister_status(kaSeaEnc *enc, kaSeaCanisterStatus *out, kaSeaElem *elem);
int ses_get_psu_info(kaSeaEnc *enc, kaSeaPsuInfo *out, kaSeaElem *elem);
int ses_get_cooling_info(kaSeaEnc *enc, kaSeaCoolingInfo *out, kaSeaElem *elem);
/* Thresholds (KA_SEA_TEMP_NO_THRESHOLD for a byte of 0) and reading;
 * KA_SEA_TEMP_NO_VALUE when the reading's byte is 0 (the temperature
 * untouched), else the status-code rule. */
int ses_get_temp_info(kaSeaEnc *enc, kaSeaTempInfo *out, kaSeaElem *elem);
int ses_get_voltage_info(kaSeaEnc *enc, kaSeaVoltageInfo *out, kaSeaElem *elem);
int ses_get_hddslot_status(kaSeaEnc *enc, kaSeaHddSlotStatus *out, kaSeaElem *elem);

/* Field helpers over raw (2 bytes, big-endian, for the 16-bit ones). */
int om_ses_temp_decode(int32_t *out, uint8_t raw);       /* raw - 20; KA_SEA_TEMP_NO_VALUE for 0 */
int om_ses_voltage_decode(uint32_t *out, const uint8_t *raw);
int om_ses_cooling_decode(uint32_t *out, const uint8_t *raw);
int om_ses_len_decode(uint32_t *out, const uint8_t *raw);

/* The logical identifier (last byte OR 0Fh) as 16 hex characters, no
 * terminator. 0, or KA_SEA_ELEM_INVALID when the descriptor's length byte
 * is below 8. */
int ses_enclosure_get_info(kaSeaEnc *enc, char *text);

/* Two lower-case hex digits per byte; a NUL behind them when terminate.
 * Null bytes give no digits; a null text is returned untouched. */
char *om_hexout(const uint8_t *bytes, uint32_t count, int terminate, char *text);

/* Identity fields: the 40-byte primary descriptor copy, and min(*len, 20 /
 * 16 / 4) bytes of serial number, part number and revision (no terminator,
 * *len only read). 0, or KA_SEA_ELEM_OUT_OF_RANGE without a handle, buffer or
 * length. */
const uint8_t *ses_get_std_enc_des(kaSeaEnc *enc);
int ses_get_enc_sn(kaSeaEnc *enc, char *buf, const uint32_t *len);
int ses_get_enc_pn(kaSeaEnc *enc, char *buf, const uint32_t *len);
int ses_get_enc_revision(kaSeaEnc *enc, char *buf, const uint32_t *len);

/* Descriptor dumps to the log: one element (0, KA_SEA_DUMP_NO_ELEM or
 * KA_SEA_DUMP_NO_MEMORY) and every element of the handle (0). */
int ses_dump_element(const kaSeaElem *elem);
int ses_dumpSesEnc(kaSeaEnc *enc);

#endif
