#include "ses_enc/enti_sens/ka_event_analysis.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "base/ka_settings.h"
#include "base/om_log.h"
#include "base/om_util.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_type_names.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_page.h"

// Zero makes s_dispatch clear the count and report KA_SEA_EVENT_SWITCHED_OFF. The scan still moves
// baselines of elements outside alarm mode, so changes seen while it is zero are not reported
// later. The per-type analysis functions do not look at it.
int g_event_test_enable = 1;

namespace {

/* Where an analyser appends: the count, the records and how many fit. */
struct Room {
    // Read as well as written: s_pad appends at this position, so it must hold a valid count
    // before the first check runs.
    uint8_t *count;
    kaSeaEleEventData *records;
    uint32_t cap;
};

/* Records one analysis can make at most: one per check of the longest row
 * (the power supply's eleven). */
constexpr uint32_t kScanRoom = 16;

enum class Chk : uint8_t { Insert, Remove, Power, Identify, Fault, Threshold, Ac, Failure, Speed };

/* How a threshold record carries the sensor's value. */
enum class Data : uint8_t { None, Temp, Volt };

/* Which alarm-mode filter a row passes through (Tovak only). */
enum class Filter : uint8_t { None, Sensor, Entity };

// spec packs a field's place: the high byte is the descriptor byte, the next four bits the width,
// the low four bits the shift. 0x0314 is byte 3, one bit wide, at bit 4; zero selects the status
// code. Checks that report set and cleared need a one-bit field, because a wider one is classed as
// CHANGED, which is what Speed looks for.
struct CheckRow {
    Chk kind;
    uint16_t spec = 0;
    uint8_t item = 0;
    uint8_t dir = 0;
    uint8_t level = 0;
    // The code for the bit going up; clearing reports code + 1, so 38 pairs with 39. Temperature
    // rows need an even code, because s_analyse takes an odd one as cleared when it updates
    // temp_event_active.
    uint8_t code = 0;
    uint8_t severity = 0;
    int8_t base = -1;     /* filter base; -1: not filtered */
};

struct Analyser {
    uint8_t ev_class;
    uint8_t type;         /* entity or sensor type */
    uint8_t mark;
    Data data;
    // None is not tested by s_analyse: a filtered row that is not Sensor goes to the entity
    // filter. Rows of an analyser with None must therefore keep base at -1.
    Filter filter;
    bool temp_events;     /* keeps temp_event_active */
    const CheckRow *rows;
    size_t nrows;
};

constexpr uint8_t kOver = 1, kUnder = 2;

// Rows run from top to bottom and records are appended in that order, so an insertion precedes the
// element's other events and a removal comes last.
constexpr CheckRow kSlotRows[] = {
    {Chk::Insert},
    {Chk::Power, 0x0314},
    {Chk::Identify, 0x0211},
    {Chk::Fault, 0x0315},
    {Chk::Remove},
};
// The five thresholds share code 136 (137 when cleared), so a reader tells them apart by item,
// direction and level. The two temperature rows differ in level alone. This analyser has
// Data::None, so its threshold records carry no measured value.
constexpr CheckRow kPsuRows[] = {
    {Chk::Insert},
    {Chk::Threshold, 0x0213, KA_SEA_EVENT_ITEM_VOLTAGE, kOver, 2, 136, 4},
    {Chk::Threshold, 0x0212, KA_SEA_EVENT_ITEM_VOLTAGE, kUnder, 2, 136, 4},
    {Chk::Threshold, 0x0211, KA_SEA_EVENT_ITEM_CURRENT, kOver, 2, 136, 4},
    {Chk::Threshold, 0x0313, KA_SEA_EVENT_ITEM_TEMPERATURE, kOver, 2, 136, 4},
    {Chk::Threshold, 0x0312, KA_SEA_EVENT_ITEM_TEMPERATURE, kOver, 1, 136, 4},
    {Chk::Power, 0x0314},
    {Chk::Ac, 0x0311},
    {Chk::Identify, 0x0117},
    {Chk::Fault, 0x0316},
    {Chk::Remove},
};
constexpr CheckRow kEnclosureRows[] = {
    {Chk::Insert},
    {Chk::Remove},
    {Chk::Identify, 0x0117},
    {Chk::Fault, 0x0211, 0, 0, 0, 0, 0, 3},
};
constexpr CheckRow kCanisterRows[] = {
    {Chk::Insert},
    {Chk::Power, 0x0314},
    {Chk::Identify, 0x0117},
    {Chk::Fault, 0x0116},
    {Chk::Remove},
};
constexpr CheckRow kFanGroupRows[] = {
    {Chk::Insert},
    {Chk::Failure, KA_SEA_STAT_SPEC_CODE},
    {Chk::Speed, 0x0330},
    {Chk::Power, 0x0314},
    {Chk::Remove},
};
// Bits 3 to 0 of byte 3 map to filter bases 3 to 0, so no two thresholds share an event counter.
// The codes step by two to leave room for the cleared code: 32/33, 34/35, 36/37 and 38/39.
constexpr CheckRow kTempRows[] = {
    {Chk::Insert},
    {Chk::Threshold, 0x0313, KA_SEA_EVENT_ITEM_TEMPERATURE, kOver, 2, 38, 4, 3},
    {Chk::Threshold, 0x0312, KA_SEA_EVENT_ITEM_TEMPERATURE, kOver, 1, 36, 3, 2},
    {Chk::Threshold, 0x0311, KA_SEA_EVENT_ITEM_TEMPERATURE, kUnder, 2, 32, 4, 1},
    {Chk::Threshold, 0x0310, KA_SEA_EVENT_ITEM_TEMPERATURE, kUnder, 1, 34, 3, 0},
    {Chk::Remove},
};
// Codes and filter bases follow the same order as for temperature (over level 2, over level 1,
// under level 2, under level 1), but the bits do not: here base 3 belongs to bit 1 of byte 1 and
// base 2 to bit 3.
constexpr CheckRow kVoltRows[] = {
    {Chk::Insert},
    {Chk::Threshold, 0x0111, KA_SEA_EVENT_ITEM_VOLTAGE, kOver, 2, 38, 4, 3},
    {Chk::Threshold, 0x0113, KA_SEA_EVENT_ITEM_VOLTAGE, kOver, 1, 36, 3, 2},
    {Chk::Threshold, 0x0110, KA_SEA_EVENT_ITEM_VOLTAGE, kUnder, 2, 32, 4, 1},
    {Chk::Threshold, 0x0112, KA_SEA_EVENT_ITEM_VOLTAGE, kUnder, 1, 34, 3, 0},
    {Chk::Remove},
};
constexpr CheckRow kFanRows[] = {
    {Chk::Insert},
    {Chk::Failure, KA_SEA_STAT_SPEC_CODE, 0, 0, 0, 0, 0, 3},
    {Chk::Power, 0x0314},
    {Chk::Remove},
};

template <size_t N>
constexpr Analyser s_analyser(uint8_t cls, uint8_t type, uint8_t mark, Data data, Filter filter,
                              bool temp, const CheckRow (&rows)[N])
{
    // A longer table must fail the build: s_scan_one ignores the result of the analysis, so a full
    // list would lose records without a trace.
    static_assert(N <= kScanRoom, "the scan has room for every check of a row");
    return Analyser{cls, type, mark, data, filter, temp, rows, N};
}

constexpr Analyser kSlot = s_analyser(0, KA_SES_ENTI_DEVICE_SLOT, 1, Data::None, Filter::None, false, kSlotRows);
constexpr Analyser kPsu = s_analyser(0, KA_SES_ENTI_POWER_SUPPLY, 1, Data::None, Filter::None, false, kPsuRows);
constexpr Analyser kEnclosure =
    s_analyser(0, KA_SES_ENTI_ENCLOSURE, 1, Data::None, Filter::Entity, false, kEnclosureRows);
constexpr Analyser kCanister = s_analyser(0, KA_SES_ENTI_CANISTER, 1, Data::None, Filter::None, false, kCanisterRows);
constexpr Analyser kFanGroup = s_analyser(0, KA_SES_ENTI_FAN_GROUP, 2, Data::None, Filter::None, false, kFanGroupRows);
constexpr Analyser kTemp = s_analyser(1, KA_SEA_SES_SENS_TEMPERATURE, 1, Data::Temp, Filter::Sensor, true, kTempRows);
constexpr Analyser kVolt = s_analyser(1, KA_SEA_SES_SENS_VOLTAGE, 1, Data::Volt, Filter::Sensor, false, kVoltRows);
constexpr Analyser kFan = s_analyser(1, KA_SEA_SES_SENS_FAN, 1, Data::None, Filter::Sensor, false, kFanRows);

const Analyser *s_entity_analyser(uint32_t type)
{
    switch (type) {
    case KA_SES_ENTI_DEVICE_SLOT: return &kSlot;
    case KA_SES_ENTI_POWER_SUPPLY: return &kPsu;
    case KA_SES_ENTI_ENCLOSURE: return &kEnclosure;
    case KA_SES_ENTI_CANISTER: return &kCanister;
    case KA_SES_ENTI_FAN_GROUP: return &kFanGroup;
    default: return nullptr;
    }
}

const Analyser *s_sensor_analyser(uint32_t type)
{
    switch (type) {
    case KA_SEA_SES_SENS_TEMPERATURE: return &kTemp;
    case KA_SEA_SES_SENS_VOLTAGE: return &kVolt;
    case KA_SEA_SES_SENS_FAN: return &kFan;
    default: return nullptr;
    }
}

bool s_is_tovak(kaSeaEnc *enc)
{
    return kaSeaGetEncType(enc) == KA_SEA_ENC_TYPE_TOVAK;
}

kaSeaElem *s_elem(kaSeaEnc *enc, uint8_t ev_class, uint32_t type, uint32_t instance)
{
    // The getters leave e untouched when they fail, so this null is what callers see for an
    // instance out of range.
    kaSeaElem *e = nullptr;
    if (ev_class == KA_SEA_EVENT_CLASS_SENSOR)
        (void)ses_getSensorElem(enc, instance, type, &e);
    else
        (void)ses_getEntityElem(enc, instance, type, &e);
    return e;
}

int s_pad(const Room &room, const kaSeaEleEventData &rec)
{
    // A full list keeps its earlier records and the new one is dropped; the count does not move.
    if (*room.count >= room.cap)
        return KA_SEA_EVENT_LIST_FULL;
    room.records[*room.count] = rec;
    (*room.count)++;
    return 0;
}

/* One event of a check: what goes into the record. */
struct Event {
    uint8_t item = 0;
    uint32_t code = 0;
    uint8_t severity = 0;
    kaSeaEventAttr attr{};
    uint8_t data0 = 0;
    uint8_t data1 = 0;
    bool data_given = false;  /* data0/data1 replace the row's value data */
    uint8_t filter_class = KA_SEA_CHANGE_NONE;  /* set/cleared for the filter */
};

kaSeaEventAttr s_attr(uint8_t a, uint8_t d, uint8_t p, uint8_t l)
{
    return kaSeaEventAttr{a, d, p, l};
}

/* The event a check reports between the two descriptors, if any. */
bool s_check(const CheckRow &row, const uint8_t *prev, const uint8_t *cur, Event *ev)
{
    // Insert, Remove and Failure work on the status code, which yields a set of flags; the other
    // checks compare the class as a whole value. One transition can satisfy two rows: code 5 to 2
    // is both an insertion and a critical failure.
    const uint8_t cls = ses_ele_event_status_check(prev, cur, row.spec ? row.spec : KA_SEA_STAT_SPEC_CODE);
    const bool set = cls == KA_SEA_CHANGE_SET;
    const bool cleared = cls == KA_SEA_CHANGE_CLEARED;
    switch (row.kind) {
    case Chk::Insert:
        if (!(cls & KA_SEA_CHANGE_INSERTED))
            return false;
        *ev = {KA_SEA_EVENT_ITEM_PRESENCE, KA_SEA_EVENT_INSERTED, 2, s_attr(KA_SEA_EVENT_INSERT, 0, 0, 0)};
        return true;
    case Chk::Remove:
        if (!(cls & KA_SEA_CHANGE_REMOVED))
            return false;
        *ev = {KA_SEA_EVENT_ITEM_PRESENCE, KA_SEA_EVENT_REMOVED, 4, s_attr(KA_SEA_EVENT_REMOVAL, 0, 0, 2)};
        return true;
    case Chk::Power:
        // The bit means power off, so the rising edge reports POWERED_OFF with severity 4 and the
        // falling edge POWERED_ON.
        if (set)
            *ev = {KA_SEA_EVENT_ITEM_POWER, KA_SEA_EVENT_POWERED_OFF, 4, s_attr(KA_SEA_EVENT_OFF, 0, 0, 2)};
        else if (cleared)
            *ev = {KA_SEA_EVENT_ITEM_POWER, KA_SEA_EVENT_POWERED_ON, 2, s_attr(KA_SEA_EVENT_ON, 0, 0, 0)};
        return set || cleared;
    case Chk::Identify:
    case Chk::Fault: {
        const bool id = row.kind == Chk::Identify;
        if (!set && !cleared)
            return false;
        *ev = {id ? KA_SEA_EVENT_ITEM_IDENTIFY : KA_SEA_EVENT_ITEM_FAULT,
               id ? (set ? KA_SEA_EVENT_IDENTIFY_ON : KA_SEA_EVENT_IDENTIFY_OFF)
                  : (set ? KA_SEA_EVENT_FAULT_ON : KA_SEA_EVENT_FAULT_OFF),
               1, s_attr(set ? KA_SEA_EVENT_ON : KA_SEA_EVENT_OFF, 0, 0, 0)};
        // These follow the assignment to *ev because that assignment resets the members it does
        // not list. Set earlier, the data and the filter class would be lost, and the row would
        // bypass the filter.
        ev->data0 = set ? 1 : 0;
        ev->data_given = true;
        ev->filter_class = cls;
        return true;
    }
    case Chk::Threshold:
        if (set)
            *ev = {row.item, row.code, row.severity, s_attr(KA_SEA_EVENT_ASSERT, row.dir, 0, row.level)};
        else if (cleared)
            *ev = {row.item, static_cast<uint32_t>(row.code + 1), 2,
                   s_attr(KA_SEA_EVENT_DEASSERT, row.dir, row.level, 0)};
        ev->filter_class = cls;
        return set || cleared;
    case Chk::Ac:
        if (set)
            *ev = {KA_SEA_EVENT_ITEM_AC, KA_SEA_EVENT_ASSERTED, 4, s_attr(KA_SEA_EVENT_ASSERT, 0, 0, 2)};
        else if (cleared)
            *ev = {KA_SEA_EVENT_ITEM_AC, KA_SEA_EVENT_CLEARED, 2, s_attr(KA_SEA_EVENT_DEASSERT, 0, 0, 0)};
        return set || cleared;
    case Chk::Failure:
        if (cls & KA_SEA_CHANGE_CRITICAL) {
            *ev = {KA_SEA_EVENT_ITEM_FAILURE, KA_SEA_EVENT_ASSERTED, 4, s_attr(KA_SEA_EVENT_ASSERT, 0, 0, 2)};
            // The status code gives flags, not SET or CLEARED, so the filter class is named here.
            // Without it a fan's failure would pass the filter unheld.
            ev->filter_class = KA_SEA_CHANGE_SET;
            return true;
        }
        if (cls & KA_SEA_CHANGE_OK) {
            *ev = {KA_SEA_EVENT_ITEM_FAILURE, KA_SEA_EVENT_CLEARED, 2, s_attr(KA_SEA_EVENT_DEASSERT, 0, 0, 0)};
            ev->filter_class = KA_SEA_CHANGE_CLEARED;
            return true;
        }
        return false;
    case Chk::Speed: {
        // data0 gets the new speed code and data1 the old one: a change from 3 to 5 is recorded as
        // 5, 3.
        if (cls != KA_SEA_CHANGE_CHANGED)
            return false;
        *ev = {KA_SEA_EVENT_ITEM_FAN_SPEED, KA_SEA_EVENT_FAN_SPEED_CHANGED, 1, s_attr(0, 0, 0, 0)};
        (void)ses_ele_status_des_bits_get(cur, row.spec, &ev->data0);
        (void)ses_ele_status_des_bits_get(prev, row.spec, &ev->data1);
        ev->data_given = true;
        return true;
    }
    }
    return false;
}

/* Runs one analyser's checks in order into room. The checks that pass
 * through the alarm-mode filter compare cur with prev, the baseline; the
 * others with seen, the descriptor the last scan saw (prev when none is
 * given), so that while a Tovak element's baseline stays in alarm mode a
 * change the filter does not hold back is told once. */
int s_analyse(kaSeaEnc *enc, const Analyser &a, uint8_t instance, const uint8_t *prev,
              const uint8_t *cur, const Room &room, const uint8_t *seen = nullptr)
{
    if (!seen)
        seen = prev;
    const kaSeaSettings *settings = kaSeaSettingsGet();
    kaSeaEleEventData base{};
    base.ev_class = a.ev_class;
    base.kind = a.ev_class == KA_SEA_EVENT_CLASS_SENSOR ? settings->event_sensor_kind[a.type]
                                                        : settings->event_entity_kind[a.type];
    base.instance = instance;
    base.mark = a.mark;
    base.time = static_cast<uint32_t>(om_get_current_time());

    int last = 0;
    for (size_t i = 0; i < a.nrows; i++) {
        const CheckRow &row = a.rows[i];
        Event ev;
        if (!s_check(row, row.base >= 0 ? prev : seen, cur, &ev))
            continue;
        if (row.base >= 0 && ev.filter_class != KA_SEA_CHANGE_NONE) {
            const uint32_t b = static_cast<uint32_t>(row.base);
            const int hold = a.filter == Filter::Sensor
                                 ? ses_ele_event_filter_sensor(enc, a.type, instance, b, ev.filter_class, cur)
                                 : ses_ele_event_filter_entity(enc, a.type, instance, b, ev.filter_class, cur);
            if (hold)
                continue;
        }
        kaSeaEleEventData rec = base;
        rec.item = ev.item;
        rec.code = ev.code;
        rec.severity = ev.severity;
        if (ev.data_given) {
            rec.data[0] = ev.data0;
            rec.data[1] = ev.data1;
        } else if (row.kind == Chk::Threshold && a.data == Data::Temp) {
            rec.data[0] = cur[2];
        } else if (row.kind == Chk::Threshold && a.data == Data::Volt) {
            rec.data[0] = cur[3];
            rec.data[1] = cur[2];
        }
        last = ses_ele_event_attr_code(&ev.attr, &rec.attribute);
        if (last != 0)
            continue;
        if (s_pad(room, rec) != 0)
            return KA_SEA_EVENT_LIST_FULL;
        if (a.temp_events && row.kind == Chk::Threshold) {
            if (kaSeaElem *e = s_elem(enc, a.ev_class, a.type, instance))
                e->temp_event_active = (rec.code & 1) ? 0 : 1;
        }
    }
    return last;
}

int s_dispatch(kaSeaEnc *enc, const Analyser *a, int no_analyser, uint32_t instance,
               const uint8_t *prev, const uint8_t *cur, const Room &room, const uint8_t *seen = nullptr)
{
    if (g_event_test_enable == 0) {
        *room.count = 0;
        return KA_SEA_EVENT_SWITCHED_OFF;
    }
    if (ses_ele_status_des_change_check(prev, cur) == 2 &&
        (!seen || ses_ele_status_des_change_check(seen, cur) == 2))
        return 0;
    if (!a)
        return no_analyser;
    return s_analyse(enc, *a, static_cast<uint8_t>(instance), prev, cur, room, seen);
}

Room s_room5(uint8_t *count, kaSeaEleEventData *records)
{
    // The records buffer must have space for KA_SEA_EVENT_LIST_MAX entries, and *count must be set
    // beforehand, since analysis appends to what is there.
    assert(count && records);
    return Room{count, records, KA_SEA_EVENT_LIST_MAX};
}

// Returns 1 to hold an event back and 0 to let it through. While alarm mode lasts a sensor's
// baseline stays put, so a lasting change is found again in each scan. The change that starts the
// mode is counted 1 and held, held again at 2, and passed at 3. A change that vanishes after one
// scan matches the old baseline again and is not reported.
int s_filter(kaSeaEnc *enc, uint8_t ev_class, uint32_t type, uint32_t instance, uint32_t base,
             uint8_t change_class, const uint8_t *cur)
{
    assert(cur);
    if (!s_is_tovak(enc))
        return 0;
    if (change_class != KA_SEA_CHANGE_SET && change_class != KA_SEA_CHANGE_CLEARED)
        return 0;
    kaSeaElem *e = s_elem(enc, ev_class, type, instance);
    // Limits base to 3, so the counter index below stays within 0 to 7.
    if (!e || base > 3)
        return 0;
    const uint32_t i = 2 * base + (change_class == KA_SEA_CHANGE_CLEARED ? 1 : 0);
    const char *name = ev_class == KA_SEA_EVENT_CLASS_SENSOR ? kaSeaSensType2String(type)
                                                             : kaSeaEntiType2String(type);
    if (!e->alarm_mode) {
        e->alarm_mode = 1;
        e->alarm_countdown = 2;
        e->event_count[i] = 1;
        KA_LOG_WARN("WA: enter alarm mode, filter_index = %d, trigered by %s, inst: %d !",
                    static_cast<int>(i), name, static_cast<int>(instance));
        return 1;
    }
    e->event_count[i]++;
    if (e->event_count[i] > 2) {
        // The descriptor that was reported is kept aside as the next baseline. It is not put into
        // prev_stat here, because the rows still to run in this analysis compare against that.
        e->stat_pending = 1;
        std::memcpy(e->pending_stat, cur, 4);
        KA_LOG_WARN("WA: max event_count reached in alarm mode, filter_index= %d, detect real event "
                    "for sensor type: %s, inst: %d",
                    static_cast<int>(i), name, static_cast<int>(instance));
        return 0;
    }
    return 1;
}

void s_alarm_step(kaSeaElem *e)
{
    if (!e || !e->alarm_mode)
        return;
    // With the countdown starting at 2, the next two scans use it up and the third ends the mode.
    // That leaves time for the three sightings the filter wants before it reports.
    if (e->alarm_countdown != 0) {
        e->alarm_countdown--;
        return;
    }
    e->alarm_mode = 0;
    KA_LOG_WARN("WA: exit alarm mode!");
    // Taking over the reported descriptor here, before the scan compares, keeps the same change
    // from being reported a fourth time.
    if (e->stat_pending) {
        std::memcpy(e->prev_stat, e->pending_stat, 4);
        e->stat_pending = 0;
    }
}

/* One element a scan analyses, with its status descriptor as the scan's
 * own read of page 02h shows it. */
struct ScanItem {
    kaSeaElem *elem;
    uint32_t type;
    uint32_t instance;
    uint8_t ev_class;
    uint8_t cur[4];
};

/* Every entry of every list, at most. */
constexpr uint32_t kScanItemsMax = (KA_SES_ENTI_TYPE_NUM + KA_SEA_SES_SENS_TYPE_NUM) * KA_SEA_LIST_MAX;

/* What one scan works on, in one allocation: the elements it analyses and
 * their descriptors, taken from its page before any handler runs; room for
 * every record of one element; the list of at most 5 the handler gets. */
struct ScanList {
    uint32_t items;
    ScanItem item[kScanItemsMax];
    uint8_t count;
    kaSeaEleEventData records[kScanRoom];
    kaSeaEventList out;
};

void s_add_item(ScanList &l, kaSeaElem *e, uint8_t ev_class, uint32_t type, uint32_t instance)
{
    if (!e || !ka_sea_view_holds(e->elem_stat, 4) || l.items >= kScanItemsMax)
        return;
    ScanItem &it = l.item[l.items++];
    it.elem = e;
    it.type = type;
    it.instance = instance;
    it.ev_class = ev_class;
    std::memcpy(it.cur, e->elem_stat.data, 4);
}

/* The element and descriptor of every scanned entry, in scan order. */
void s_collect_items(kaSeaEnc *enc, ScanList &l)
{
    for (uint32_t t = 0; t < KA_SES_ENTI_TYPE_NUM; t++) {
        if (!s_isEntityScanEnabled(t))
            continue;
        const kaSeaEntityList &el = enc->enti_lists[t];
        for (uint32_t i = 0; el.entitys && i < el.count; i++) {
            if (t == KA_SES_ENTI_FAN_GROUP && s_isFanGroupEventDisabled(enc, i))
                continue;
            s_add_item(l, el.entitys[i].elem, KA_SEA_EVENT_CLASS_ENTITY, t, i);
        }
    }
    for (uint32_t t = 0; t < KA_SEA_SES_SENS_TYPE_NUM; t++) {
        if (!s_isSensorScanEnabled(t))
            continue;
        const kaSeaSensorList &sl = enc->sens_lists[t];
        for (uint32_t i = 0; sl.sensors && i < sl.count; i++)
            s_add_item(l, sl.sensors[i].elem, KA_SEA_EVENT_CLASS_SENSOR, t, i);
    }
}

/* A page the handle holds now is of another generation than its model:
 * some read (the handler's, say) met a configuration change. */
bool s_model_stale(kaSeaEnc *enc)
{
    for (const kaSeaStatusPageRow &page : ses_status_pages())
        if (om_ses_generation_check(enc, page.code) != 0)
            return true;
    return false;
}

/* Hands the element's records over in calls of at most 5, each to the
 * handler registered when the call is made (none: the rest is dropped).
 * KA_SEA_ERR_GEN_CHANGED as soon as a page of another generation shows
 * after a call, else 0. */
int s_deliver(kaSeaEnc *enc, ScanList &l)
{
    for (uint32_t at = 0; at < l.count; at += KA_SEA_EVENT_LIST_MAX) {
        const kaSeaEventHandler handler = enc->event_handler;
        if (!handler)
            return 0;
        const uint32_t n = l.count - at < KA_SEA_EVENT_LIST_MAX ? l.count - at : KA_SEA_EVENT_LIST_MAX;
        kaSeaEventLogClear(&l.out);
        std::memcpy(l.out.records, l.records + at, n * sizeof(kaSeaEleEventData));
        l.out.count = static_cast<uint8_t>(n);
        (void)handler(enc->owner, &l.out);
        if (s_model_stale(enc))
            return KA_SEA_ERR_GEN_CHANGED;
    }
    return 0;
}

/* Analyse one scanned element, hand its records over, advance its
 * baseline: 0, or the delivery's KA_SEA_ERR_GEN_CHANGED (the baseline then
 * stays). */
int s_scan_one(kaSeaEnc *enc, ScanList &l, const ScanItem &it)
{
    kaSeaElem *e = it.elem;
    const bool tovak = s_is_tovak(enc);
    const bool sensor = it.ev_class == KA_SEA_EVENT_CLASS_SENSOR;
    const bool enclosure = !sensor && it.type == KA_SES_ENTI_ENCLOSURE;
    if (tovak && (sensor || enclosure))
        s_alarm_step(e);
    const uint8_t *cur = it.cur;
    l.count = 0;
    const Room room{&l.count, l.records, kScanRoom};
    if (sensor)
        (void)s_dispatch(enc, s_sensor_analyser(it.type), KA_SEA_EVENT_NO_SENSOR_ANALYSER, it.instance,
                         e->prev_stat, cur, room, e->seen_stat);
    else
        (void)s_dispatch(enc, s_entity_analyser(it.type), KA_SEA_EVENT_NO_ENTITY_ANALYSER, it.instance,
                         e->prev_stat, cur, room, e->seen_stat);
    if (l.count > 0)
        if (const int rc = s_deliver(enc, l))
            return rc;

    std::memcpy(e->seen_stat, cur, 4);
    if (!tovak || (!sensor && !enclosure)) {
        std::memcpy(e->prev_stat, cur, 4);
        return 0;
    }
    if (!e->alarm_mode)
        std::memcpy(e->prev_stat, cur, 4);
    if (enclosure && e->stat_pending) {
        std::memcpy(e->prev_stat, e->pending_stat, 4);
        e->stat_pending = 0;
    }
    return 0;
}

} // namespace

int ses_ele_status_des_bits_get(const uint8_t *pu8Bytes, uint16_t spec, uint8_t *value)
{
    assert(pu8Bytes && value);
    const unsigned byte = spec >> 8;
    const unsigned width = (spec >> 4) & 0x0F;
    const unsigned shift = spec & 0x0F;
    // Rejected specs give 2 and a zero value. For a valid one, 0x0314 on a byte 3 of 0x14 shifts
    // right by 4 and masks with 1, giving 1.
    if (byte > 3 || width == 0 || width > 8 || shift > 7) {
        *value = 0;
        return 2;
    }
    *value = static_cast<uint8_t>((pu8Bytes[byte] >> shift) & ((1u << width) - 1u));
    return 0;
}

uint8_t ses_ele_event_status_check(const uint8_t *pu8PreStatusData, const uint8_t *pu8CurStatusData,
                                   uint16_t spec)
{
    assert(pu8PreStatusData && pu8CurStatusData);
    uint8_t p = 0, c = 0;
    if (ses_ele_status_des_bits_get(pu8PreStatusData, spec, &p) != 0 ||
        ses_ele_status_des_bits_get(pu8CurStatusData, spec, &c) != 0)
        return KA_SEA_CHANGE_NONE;
    // The status code is judged by particular transitions, and several flags may be combined. From
    // 5 to 1 is INSERTED and from 2 to 1 is OK, but from 3 to 1 gives nothing. Arriving at 5
    // counts as REMOVED except from 0, 6 or 8.
    if (spec == KA_SEA_STAT_SPEC_CODE) {
        uint8_t r = 0;
        if (c == 2 && p != 2)
            r |= KA_SEA_CHANGE_CRITICAL;
        if (p == 5 && c != 5)
            r |= KA_SEA_CHANGE_INSERTED;
        if (c == 5 && p != 5 && p != 0 && p != 6 && p != 8)
            r |= KA_SEA_CHANGE_REMOVED;
        if (c == 1 && p == 2)
            r |= KA_SEA_CHANGE_OK;
        return r;
    }
    if (((spec >> 4) & 0x0F) == 1) {
        if (p == 0 && c == 1)
            return KA_SEA_CHANGE_SET;
        if (p == 1 && c == 0)
            return KA_SEA_CHANGE_CLEARED;
        return KA_SEA_CHANGE_NONE;
    }
    return p != c ? KA_SEA_CHANGE_CHANGED : KA_SEA_CHANGE_NONE;
}

int ses_ele_status_des_change_check(const uint8_t *prev, const uint8_t *cur)
{
    assert(prev && cur);
    // Inequality is 1 and equality is 2; neither result is zero, so it cannot be used as a plain
    // truth value.
    return std::memcmp(prev, cur, 4) != 0 ? 1 : 2;
}

int ses_ele_event_data_pad(uint8_t *pu8EventCount, const kaSeaEleEventData *psEleEventData,
                           kaSeaEleEventData *pu8EventBuf)
{
    assert(psEleEventData);
    return s_pad(s_room5(pu8EventCount, pu8EventBuf), *psEleEventData);
}

int ses_ele_event_attr_and_data_pad(uint8_t *count, const kaSeaEventAttr *attr,
                                    kaSeaEleEventData *record, kaSeaEleEventData *records)
{
    assert(attr && record);
    // The attribute is encoded first, so a failure returns with the list and its count unchanged.
    if (const int r = ses_ele_event_attr_code(attr, &record->attribute))
        return r;
    return ses_ele_event_data_pad(count, record, records);
}

int ses_ele_array_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                                 uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(nullptr, kSlot, instance, prev, cur, s_room5(count, records));
}

int ses_ele_ps_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                              uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(nullptr, kPsu, instance, prev, cur, s_room5(count, records));
}

int ses_ele_enclo_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                                 const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(enc, kEnclosure, instance, prev, cur, s_room5(count, records));
}

int ses_ele_esce_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                                uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(nullptr, kCanister, instance, prev, cur, s_room5(count, records));
}

int ses_ele_fan_group_event_analysis(uint8_t instance, const uint8_t *prev, const uint8_t *cur,
                                     uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(nullptr, kFanGroup, instance, prev, cur, s_room5(count, records));
}

int ses_ele_temp_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                                const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(enc, kTemp, instance, prev, cur, s_room5(count, records));
}

int ses_ele_vol_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                               const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(enc, kVolt, instance, prev, cur, s_room5(count, records));
}

int ses_ele_fan_event_analysis(kaSeaEnc *enc, uint8_t instance, const uint8_t *prev,
                               const uint8_t *cur, uint8_t *count, kaSeaEleEventData *records)
{
    assert(prev && cur);
    return s_analyse(enc, kFan, instance, prev, cur, s_room5(count, records));
}

// Compares two given descriptors and leaves prev_stat alone. The caller keeps its own baseline,
// and also receives the result code that the scan discards.
int ses_entity_event_analysis_dis(kaSeaEnc *enc, uint32_t enti_type, uint32_t instance,
                                  const uint8_t *pu8PreStatusDes, const uint8_t *pu8CurStatusDes,
                                  uint8_t *pu8EventCount, kaSeaEleEventData *pu8RetEventData)
{
    assert(pu8PreStatusDes && pu8CurStatusDes);
    return s_dispatch(enc, s_entity_analyser(enti_type), KA_SEA_EVENT_NO_ENTITY_ANALYSER, instance,
                      pu8PreStatusDes, pu8CurStatusDes, s_room5(pu8EventCount, pu8RetEventData));
}

int ses_sensor_event_analysis_dis(kaSeaEnc *enc, uint32_t sens_type, uint32_t instance,
                                  const uint8_t *pu8PreStatusDes, const uint8_t *pu8CurStatusDes,
                                  uint8_t *pu8EventCount, kaSeaEleEventData *pu8RetEventData)
{
    assert(pu8PreStatusDes && pu8CurStatusDes);
    return s_dispatch(enc, s_sensor_analyser(sens_type), KA_SEA_EVENT_NO_SENSOR_ANALYSER, instance,
                      pu8PreStatusDes, pu8CurStatusDes, s_room5(pu8EventCount, pu8RetEventData));
}

int ses_ele_event_filter_sensor(kaSeaEnc *enc, uint32_t sens_type, uint32_t instance,
                                uint32_t base, uint8_t change_class, const uint8_t *cur)
{
    return s_filter(enc, KA_SEA_EVENT_CLASS_SENSOR, sens_type, instance, base, change_class, cur);
}

int ses_ele_event_filter_entity(kaSeaEnc *enc, uint32_t enti_type, uint32_t instance,
                                uint32_t base, uint8_t change_class, const uint8_t *cur)
{
    return s_filter(enc, KA_SEA_EVENT_CLASS_ENTITY, enti_type, instance, base, change_class, cur);
}

// Takes one step of the alarm countdown. The scan already does this for each sensor it visits on a
// Tovak enclosure, so an extra call shortens the filter's window.
void ses_elem_check_event_filter_mode_sensor(kaSeaEnc *enc, uint32_t sens_type, uint32_t instance)
{
    s_alarm_step(s_elem(enc, KA_SEA_EVENT_CLASS_SENSOR, sens_type, instance));
}

void ses_elem_check_event_filter_mode_entity(kaSeaEnc *enc, uint32_t enti_type, uint32_t instance)
{
    s_alarm_step(s_elem(enc, KA_SEA_EVENT_CLASS_ENTITY, enti_type, instance));
}

int TimevalLT(const timeval *a, const timeval *b)
{
    assert(a && b);
    if (a->tv_sec != b->tv_sec)
        return a->tv_sec < b->tv_sec ? 1 : 0;
    return a->tv_usec < b->tv_usec ? 1 : 0;
}

timeval TimevalSub(const timeval *a, const timeval *b)
{
    assert(a && b);
    int64_t sec = static_cast<int64_t>(a->tv_sec) - b->tv_sec;
    int64_t usec = static_cast<int64_t>(a->tv_usec) - b->tv_usec;
    // Borrows a second when the microseconds go negative: 5.2 s minus 3.7 s is first 2 s and
    // -500000 us, then 1 s and 500000 us.
    if (usec < 0) {
        usec += 1000000;
        sec--;
    }
    // A later b gives zero, not a negative time.
    if (static_cast<int32_t>(sec) < 0)
        return timeval{0, 0};
    timeval r{};
    r.tv_sec = static_cast<time_t>(sec);
    r.tv_usec = static_cast<suseconds_t>(usec);
    return r;
}

int s_isFanGroupEventDisabled(kaSeaEnc *pEnc, uint32_t instance)
{
    assert(pEnc);
    const kaSeaEntityLastOp &op = pEnc->last_op;
    if (op.operation != 0x40 || op.instance == instance || op.sub_operation != 0x20)
        return 0;
    const timeval now = TimeNow();
    // If the clock was set back to before op.time the difference is zero, so the operation counts
    // as recent. At exactly THREE_MINUTES the events are enabled again.
    const timeval since = TimevalSub(&now, &op.time);
    return TimevalLT(&since, &THREE_MINUTES);
}

void kaSeaEventLogClear(kaSeaEventList *pEventList)
{
    assert(pEventList);
    // Resets the count alone; old records stay in memory and must be read as absent.
    pEventList->count = 0;
}

const char *dvxProtSeverity2Str(uint32_t severity)
{
    static constexpr const char *kTexts[] = {"Unspecified", "Information", "Deassert_Information",
                                             "Non-Critical", "Non-Recoverable"};
    // The text is indexed by the severity in a record: 2 for a cleared threshold, 4 for a removal.
    // Values of 5 and above give null, which callers must handle before printing.
    return severity < sizeof kTexts / sizeof kTexts[0] ? kTexts[severity] : nullptr;
}

void kaSeaEventDump(const kaSeaEleEventData *pEvent)
{
    assert(pEvent);
    (void)pEvent;
}

int ses_entity_sensor_event_scan(kaSeaEnc *enc)
{
    if (!enc)
        return KA_SEA_INVALID;
    if (enc->scan_active)
        return KA_SEA_EVENT_SCAN_BUSY;
    if (const int rc = om_ses_refresh_checked(enc, KA_SEA_DPC_ENC_STATUS)) {
        if (rc != KA_SEA_ERR_GEN_CHANGED)
            KA_LOG_CRIT("om_ses_get_status_refresh failed\n");
        return rc;
    }
    auto *list = static_cast<ScanList *>(std::calloc(1, sizeof(ScanList)));
    if (!list) {
        KA_LOG_CRIT("out of memory");
        return KA_SEA_NO_MEMORY;
    }
    s_collect_items(enc, *list);
    enc->scan_active = 1;
    int rc = 0;
    for (uint32_t k = 0; k < list->items && rc == 0; k++)
        rc = s_scan_one(enc, *list, list->item[k]);
    enc->scan_active = 0;
    std::free(list);
    return rc;
}
