/*
 * Status-change events of the monitoring interface.
 *
 * A scan re-reads page 02h and compares the 4-byte status descriptor of
 * every element behind a scanned entity or sensor with the one the previous
 * scan saw (its baseline, first taken by the post-initialisation snapshot).
 * Each watched change becomes an event record; the records of one element go
 * to the client's handler together, and the new descriptor becomes the
 * baseline. Tovak enclosures (type 5) hold sensor threshold changes, fan
 * failures and enclosure faults back until they persist over three scans
 * (alarm mode).
 *
 * The analysers and dispatchers fill a list of at most 5 records and give
 * -159 once it is full. The scan analyses each element into room for every
 * check its analyser makes and hands the records to the handler in calls of
 * at most 5, in check order, one element per call; so a scan reports every
 * change.
 *
 * One scan analyses one page: the descriptors it compares are those of its
 * own read of page 02h, taken before any handler runs, whatever a handler
 * then reads, controls or writes. Each call goes to the handler registered
 * when it is made; a handler may register another or none at any time (none:
 * the element's remaining records are dropped). A page of another
 * generation seen by any read (the handler's own included) ends the scan
 * before another record goes out. A handler must not destroy the handle;
 * a scan it starts itself is refused (KA_SEA_EVENT_SCAN_BUSY).
 *
 * In alarm mode the baseline of a Tovak element stays, for the changes the
 * filter holds back; every other change of the element (presence, power,
 * identify) is told against the descriptor the last scan saw, so once.
 */
#ifndef SESENC_SES_ENC_ENTI_SENS_KA_EVENT_ANALYSIS_H
#define SESENC_SES_ENC_ENTI_SENS_KA_EVENT_ANALYSIS_H

#include <sys/time.h>

#include <cstdint>

#include "ses_enc/enti_sens/ka_event_attr.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Records of one handler call, at most. */
constexpr uint32_t KA_SEA_EVENT_LIST_MAX = 5;

/* Result codes of the analysis. */
enum : int {
    KA_SEA_EVENT_SWITCHED_OFF = 17,        /* g_event_test_enable is 0 */
    KA_SEA_EVENT_NO_ENTITY_ANALYSER = -157,
    KA_SEA_EVENT_NO_SENSOR_ANALYSER = -158,
    KA_SEA_EVENT_LIST_FULL = -159,
    KA_SEA_EVENT_ATTR_RANGE = -160,
    KA_SEA_EVENT_ATTR_UNKNOWN = -161,
    KA_SEA_EVENT_SCAN_BUSY = KA_SEA_BUSY,  /* a scan of the handle is running */
};

/* Record classes. */
enum : uint8_t {
    KA_SEA_EVENT_CLASS_ENTITY = 0,
    KA_SEA_EVENT_CLASS_SENSOR = 1,
};

/* Event items. */
enum : uint8_t {
    KA_SEA_EVENT_ITEM_PRESENCE = 1,
    KA_SEA_EVENT_ITEM_TEMPERATURE = 2,
    KA_SEA_EVENT_ITEM_VOLTAGE = 3,
    KA_SEA_EVENT_ITEM_CURRENT = 4,
    KA_SEA_EVENT_ITEM_POWER = 5,
    KA_SEA_EVENT_ITEM_AC = 6,
    KA_SEA_EVENT_ITEM_FAILURE = 7,
    KA_SEA_EVENT_ITEM_FAN_SPEED = 8,
    KA_SEA_EVENT_ITEM_IDENTIFY = 9,
    KA_SEA_EVENT_ITEM_FAULT = 10,
};

/* Event codes. */
enum : uint32_t {
    KA_SEA_EVENT_UNDER_CRIT = 32,
    KA_SEA_EVENT_UNDER_CRIT_CLEARED = 33,
    KA_SEA_EVENT_UNDER_WARN = 34,
    KA_SEA_EVENT_UNDER_WARN_CLEARED = 35,
    KA_SEA_EVENT_OVER_WARN = 36,
    KA_SEA_EVENT_OVER_WARN_CLEARED = 37,
    KA_SEA_EVENT_OVER_CRIT = 38,
    KA_SEA_EVENT_OVER_CRIT_CLEARED = 39,
    KA_SEA_EVENT_REMOVED = 128,
    KA_SEA_EVENT_INSERTED = 129,
    KA_SEA_EVENT_IDENTIFY_ON = 130,
    KA_SEA_EVENT_IDENTIFY_OFF = 131,
    KA_SEA_EVENT_FAULT_ON = 132,
    KA_SEA_EVENT_FAULT_OFF = 133,
    KA_SEA_EVENT_POWERED_OFF = 134,
    KA_SEA_EVENT_POWERED_ON = 135,
    KA_SEA_EVENT_ASSERTED = 136,
    KA_SEA_EVENT_CLEARED = 137,
    KA_SEA_EVENT_FAN_SPEED_CHANGED = 178,
};

enum kaSeaEventSeverity : uint8_t {
    KA_SEA_SEVERITY_UNSPECIFIED = 0,
    KA_SEA_SEVERITY_INFORMATION = 1,
    KA_SEA_SEVERITY_DEASSERT_INFORMATION = 2,
    KA_SEA_SEVERITY_NON_CRITICAL = 3,
    KA_SEA_SEVERITY_NON_RECOVERABLE = 4,
};

/* Assertion values of the attribute inputs (event kind + assertion state). */
enum : uint8_t {
    KA_SEA_EVENT_ASSERT = 0x10,
    KA_SEA_EVENT_DEASSERT = 0x13,
    KA_SEA_EVENT_INSERT = 0x20,
    KA_SEA_EVENT_REMOVAL = 0x23,
    KA_SEA_EVENT_ON = 0x30,
    KA_SEA_EVENT_OFF = 0x33,
};

/* Change classes of ses_ele_event_status_check. For the element status code
 * (field spec 0040h) a set of the bits below; for a one-bit field set or
 * cleared; for a wider field changed. */
enum : uint8_t {
    KA_SEA_CHANGE_NONE = 0,
    KA_SEA_CHANGE_CRITICAL = 0x02,
    KA_SEA_CHANGE_INSERTED = 0x04,
    KA_SEA_CHANGE_REMOVED = 0x08,
    KA_SEA_CHANGE_OK = 0x10,
    KA_SEA_CHANGE_SET = 5,
    KA_SEA_CHANGE_CLEARED = 6,
    KA_SEA_CHANGE_CHANGED = 7,
};

/* Status field spec: byte index << 8 | width << 4 | shift. */
constexpr uint16_t KA_SEA_STAT_SPEC_CODE = 0x0040;

/* One event as the handler receives it; zero-filled before it is set. */
struct kaSeaEleEventData {
    uint8_t ev_class;     /* 0 entity, 1 sensor */
    uint8_t kind;         /* entity or sensor type, or its kind mask (settings) */
    uint8_t instance;
    uint8_t item;
    uint8_t attribute;
    uint8_t mark;         /* 1, or 2 in fan-group records */
    uint8_t severity;     /* kaSeaEventSeverity */
    uint32_t code;
    uint32_t time;        /* whole seconds, low 32 bits */
    uint8_t data[4];
};

/* The records of one element: count (0 to 5), then the records in order. */
struct kaSeaEventList {
    uint8_t count;
    kaSeaEleEventData records[KA_SEA_EVENT_LIST_MAX];
};

/* While 0 the analysis makes no records; nothing in the library changes it. */
extern int g_event_test_enable;

/* One scan of the handle: 0; the page 02h read's non-zero result (nothing
 * analysed, baselines and alarm state untouched); KA_SEA_ERR_GEN_CHANGED
 * when the page read, or any page read during the scan, is of another
 * generation than the model (the rest of the scan is not analysed);
 * KA_SEA_NO_MEMORY; KA_SEA_EVENT_SCAN_BUSY inside a running scan; 2 without
 * a handle. */
int ses_entity_sensor_event_scan(kaSeaEnc *enc);

/* Analyse one element: 0 (no change, or analysed), 17 switched off, -157 /
 * -158 type without analyser, else the analyser's result. */
int ses_entity_event_analysis_dis(kaSeaEnc *enc, uint32_t enti_type, uint32_t instance,
                                  const uint8_t *pu8PreStatusDes, const uint8_t *pu8CurStatusDes,
                                  uint8_t *pu8EventCount, kaSeaEleEventData *pu8RetEventData);
int ses_sensor_event_analysis_dis(kaSeaEnc *enc, uint32_t sens_type, uint32_t instance,
                                  const uint8_t *pu8PreStatusDes, const uint8_t *pu8CurStatusDes,
                                  uint8_t *pu8EventCount, kaSeaEleEventData *pu8RetEventData);

/* The analysers: 0, -159 when the list was full, or the attribute coding's
 * code of the last record. */
int ses_ele_array_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                                 uint8_t *count, kaSeaEleEventData *records);
int ses_ele_ps_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                              uint8_t *count, kaSeaEleEventData *records);
int ses_ele_enclo_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                                 const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records);
int ses_ele_esce_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                                uint8_t *count, kaSeaEleEventData *records);
int ses_ele_fan_group_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                                     uint8_t *count, kaSeaEleEventData *records);
int ses_ele_temp_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                                const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records);
int ses_ele_vol_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                               const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records);
int ses_ele_fan_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                               const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records);

/* Alarm-mode filter (Tovak only, set and cleared changes only): 1 hold the
 * change back, 0 report it. */
int ses_ele_event_filter_sensor(kaSeaEnc *enc, uint32_t sens_type, uint32_t instance,
                                uint32_t base, uint8_t change_class, const uint8_t *cur);
int ses_ele_event_filter_entity(kaSeaEnc *enc, uint32_t enti_type, uint32_t instance,
                                uint32_t base, uint8_t change_class, const uint8_t *cur);

/* The per-scan alarm-mode step of one element. */
void ses_elem_check_event_filter_mode_sensor(kaSeaEnc *enc, uint32_t sens_type, uint32_t instance);
void ses_elem_check_event_filter_mode_entity(kaSeaEnc *enc, uint32_t enti_type, uint32_t instance);

/* 1 while the fan group is in the blackout after another fan group's
 * operation, else 0. */
int s_isFanGroupEventDisabled(kaSeaEnc *pEnc, uint32_t instance);

/* The field named by the field spec: 0; 2 (value 0) for one that names
 * no field of the 4 bytes. */
int ses_ele_status_des_bits_get(const uint8_t *pu8Bytes, uint16_t spec, uint8_t *value);
/* The change class of the field between the two descriptors. */
uint8_t ses_ele_event_status_check(const uint8_t *pu8PreStatusData, const uint8_t *pu8CurStatusData,
                                   uint16_t spec);
/* 1 when any of the 4 bytes differs, 2 when all are equal. */
int ses_ele_status_des_change_check(const uint8_t *prev, const uint8_t *cur);

/* Appends a copy of the record: 0, or -159 when 5 records are there. */
int ses_ele_event_data_pad(uint8_t *pu8EventCount, const kaSeaEleEventData *psEleEventData,
                           kaSeaEleEventData *pu8EventBuf);
/* Codes the attribute into the record, then appends it; the first non-zero
 * result. */
int ses_ele_event_attr_and_data_pad(uint8_t *count, const kaSeaEventAttr *attr,
                                    kaSeaEleEventData *record, kaSeaEleEventData *records);

/* Empties the list (count 0). */
void kaSeaEventLogClear(kaSeaEventList *pEventList);
/* The severity's text, or null for values above 4. */
const char *dvxProtSeverity2Str(uint32_t severity);
/* Takes one record and writes nothing. */
void kaSeaEventDump(const kaSeaEleEventData *pEvent);

/* 1 when a is earlier than b. a - b, or 0 s 0 us when that is negative. */
int TimevalLT(const timeval *a, const timeval *b);
timeval TimevalSub(const timeval *a, const timeval *b);

#endif
