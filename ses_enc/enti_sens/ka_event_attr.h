/*
 * The event attribute byte: four small parameters of an element event packed
 * into one byte, held against one table of allowed ranges.
 *
 *   bits 7-6 assertion state (0 asserted .. 3 de-asserted)
 *   bits 5-4 threshold direction (0 none, 1 over, 2 under)
 *   bits 3-2 previous level (not range-checked)
 *   bits 1-0 level (0 normal, 1 warning, 2 critical)
 *
 * A field code names one bit field: high nibble its width, low nibble its
 * shift. The log printer's operations (ele_event_*) return 0, 5 (parameter
 * not in the table) or 6 (value out of range); the monitoring interface's
 * (ses_ele_event_*) use the same table and return 0, -161 or -160.
 */
#ifndef SESENC_SES_ENC_ENTI_SENS_KA_EVENT_ATTR_H
#define SESENC_SES_ENC_ENTI_SENS_KA_EVENT_ATTR_H

#include <cstdint>

/* Field codes of the attribute byte. */
enum : uint8_t {
    KA_SEA_EVENT_ATTR_ASSERT = 0x26,
    KA_SEA_EVENT_ATTR_THRESHOLD = 0x24,
    KA_SEA_EVENT_ATTR_PREV_LEVEL = 0x22,
    KA_SEA_EVENT_ATTR_LEVEL = 0x20,
};

/* Parameter ids of the range table. */
enum : uint8_t {
    KA_SEA_EVENT_PARAM_ASSERT = 2,
    KA_SEA_EVENT_PARAM_THRESHOLD = 3,
    KA_SEA_EVENT_PARAM_LEVEL = 4,
    KA_SEA_EVENT_PARAM_EVENT_TYPE = 5,
};

/* Event kinds that unpacking for an event type adds to the assertion value. */
enum : uint8_t {
    KA_SEA_EVENT_KIND_ASSERT = 0x10,
    KA_SEA_EVENT_KIND_INSERT = 0x20,
    KA_SEA_EVENT_KIND_ON = 0x30,
};

/* Unpacked attribute. After ele_event_attr_get the assertion value holds the
 * state in bits 1-0 and the event kind in bits 5-4; packing uses only its
 * low nibble. */
struct kaSeaEventAttr {
    uint8_t assertion;
    uint8_t threshold;
    uint8_t prev_level;
    uint8_t level;
};

/* One row of the range table {parameter id, minimum, maximum}; the table ends
 * with a row whose id is 0. */
struct kaSeaEventParamInfo {
    uint8_t id;
    uint8_t min;
    uint8_t max;
};
extern const kaSeaEventParamInfo G_asEleEventParamsInfo[];

/* 0, 5 (id not in the table) or 6 (value outside the id's range). */
int ele_event_params_check(uint8_t id, uint8_t value);
/* The field's value in the byte. */
uint8_t ele_event_single_attr_get(uint8_t field_code, uint8_t attr);
/* Writes the field; a value wider than the field is cut to it. */
void ele_event_attr_set(uint8_t field_code, uint8_t value, uint8_t *attr);
/* Packs; a failure (5 or 6) leaves the fields written so far. */
int ele_event_attr_code(const kaSeaEventAttr *in, uint8_t *attr);
/* Unpacks; 0, 5 or 6. A bad direction leaves level and previous level
 * unwritten; a bad level still writes the previous level. */
int ele_event_attr_decode(uint8_t attr, kaSeaEventAttr *out);
/* Checks the event type (1 to 32), unpacks and adds its event kind. */
int ele_event_attr_get(uint8_t event_type, uint8_t attr, kaSeaEventAttr *out);

/* The monitoring interface's coding: 0, -160 (out of range), -161 (unknown
 * parameter). */
int ses_ele_event_params_check(uint8_t id, uint8_t value);
void ses_ele_event_attr_set(uint8_t field_code, uint8_t value, uint8_t *attr);
int ses_ele_event_attr_code(const kaSeaEventAttr *in, uint8_t *attr);

#endif
