/*
 * Packs the four small event parameters into one attribute byte and unpacks them again, taking
 * each range limit from a single table. Packing checks a field and then writes it, while unpacking
 * reads a field and then checks it. Either way the first bad assertion state or direction ends the
 * work, so fields after it are not handled. The operations prefixed ses_ele_ run the same code and
 * only translate its result. No state is kept between calls.
 */
#include "ses_enc/enti_sens/ka_event_attr.h"

#include <cassert>

// New rows must go above the closing one, because the search stops at id 0.
const kaSeaEventParamInfo G_asEleEventParamsInfo[] = {
    {1, 0, 6},                          /* consulted by no operation */
    {KA_SEA_EVENT_PARAM_ASSERT, 0, 3},
    {KA_SEA_EVENT_PARAM_THRESHOLD, 0, 2},
    {KA_SEA_EVENT_PARAM_LEVEL, 0, 2},
    {KA_SEA_EVENT_PARAM_EVENT_TYPE, 1, 32},
    {0, 0, 0},
};

namespace {

constexpr int kUnknown = 5;
constexpr int kOutOfRange = 6;

// Builds the mask of a field in place. For 0x26 the width is 2 and the shift 6, so 3 << 6 gives
// 0xC0.
constexpr uint8_t s_mask(uint8_t field_code)
{
    const unsigned width = field_code >> 4;
    const unsigned shift = field_code & 0x0F;
    return static_cast<uint8_t>((((1u << width) - 1u) << shift) & 0xFFu);
}

struct KindRow {
    uint8_t event_type;
    uint8_t kind;
};
// Event types between 1 and 32 that have no row here, such as 8, still unpack, but without a kind
// added.
constexpr KindRow g_event_kind_table[] = {
    {1, KA_SEA_EVENT_KIND_INSERT},  {2, KA_SEA_EVENT_KIND_ASSERT}, {3, KA_SEA_EVENT_KIND_ASSERT},
    {4, KA_SEA_EVENT_KIND_ASSERT},  {5, KA_SEA_EVENT_KIND_ON},     {6, KA_SEA_EVENT_KIND_ASSERT},
    {7, KA_SEA_EVENT_KIND_ASSERT},  {32, KA_SEA_EVENT_KIND_ASSERT},
};

/* The two result families differ only in their codes. */
int s_monitor_code(int r)
{
    switch (r) {
    case 0:
        return 0;
    case kUnknown:
        return -161;
    default:
        return -160;
    }
}

} // namespace

int ele_event_params_check(uint8_t id, uint8_t value)
{
    for (const kaSeaEventParamInfo *row = G_asEleEventParamsInfo; row->id != 0; row++) {
        if (row->id == id)
            return (value < row->min || value > row->max) ? kOutOfRange : 0;
    }
    // Id 0 also ends here, since the loop stops before comparing it.
    return kUnknown;
}

uint8_t ele_event_single_attr_get(uint8_t field_code, uint8_t attr)
{
    // With field code 0x24 and byte 0x92, 0x92 & 0x30 is 0x10, and shifting by 4 gives 1.
    return static_cast<uint8_t>((attr & s_mask(field_code)) >> (field_code & 0x0F));
}

void ele_event_attr_set(uint8_t field_code, uint8_t value, uint8_t *attr)
{
    assert(attr);
    // Bits outside the mask keep their value, so fields can be written in any order.
    const uint8_t mask = s_mask(field_code);
    *attr = static_cast<uint8_t>((*attr & ~mask) | ((value << (field_code & 0x0F)) & mask));
}

int ele_event_attr_code(const kaSeaEventAttr *in, uint8_t *attr)
{
    assert(in && attr);
    *attr = 0;
    // The event kind in the high nibble is dropped: 0x13 and 0x23 both pack as state 3.
    const uint8_t state = in->assertion & 0x0F;
    int r = ele_event_params_check(KA_SEA_EVENT_PARAM_ASSERT, state);
    if (r != 0)
        return r;
    ele_event_attr_set(KA_SEA_EVENT_ATTR_ASSERT, state, attr);
    if ((r = ele_event_params_check(KA_SEA_EVENT_PARAM_THRESHOLD, in->threshold)) != 0)
        return r;
    ele_event_attr_set(KA_SEA_EVENT_ATTR_THRESHOLD, in->threshold, attr);
    if ((r = ele_event_params_check(KA_SEA_EVENT_PARAM_LEVEL, in->level)) != 0)
        return r;
    ele_event_attr_set(KA_SEA_EVENT_ATTR_LEVEL, in->level, attr);
    // Stored without a check, so 4 would be cut to 0. Assertion 0x10, threshold 1, previous level
    // 0 and level 2 pack to 0x12.
    ele_event_attr_set(KA_SEA_EVENT_ATTR_PREV_LEVEL, in->prev_level, attr);
    return 0;
}

int ele_event_attr_decode(uint8_t attr, kaSeaEventAttr *out)
{
    assert(out);
    out->assertion = ele_event_single_attr_get(KA_SEA_EVENT_ATTR_ASSERT, attr);
    // Two bits hold at most 3, so the state always passes; a direction or level of 3 is what fails
    // below.
    int r = ele_event_params_check(KA_SEA_EVENT_PARAM_ASSERT, out->assertion);
    if (r != 0)
        return r;
    out->threshold = ele_event_single_attr_get(KA_SEA_EVENT_ATTR_THRESHOLD, attr);
    if ((r = ele_event_params_check(KA_SEA_EVENT_PARAM_THRESHOLD, out->threshold)) != 0)
        return r;
    out->level = ele_event_single_attr_get(KA_SEA_EVENT_ATTR_LEVEL, attr);
    r = ele_event_params_check(KA_SEA_EVENT_PARAM_LEVEL, out->level);
    out->prev_level = ele_event_single_attr_get(KA_SEA_EVENT_ATTR_PREV_LEVEL, attr);
    return r;
}

int ele_event_attr_get(uint8_t event_type, uint8_t attr, kaSeaEventAttr *out)
{
    assert(out);
    int r = ele_event_params_check(KA_SEA_EVENT_PARAM_EVENT_TYPE, event_type);
    if (r != 0)
        return r;
    if ((r = ele_event_attr_decode(attr, out)) != 0)
        return r;
    for (const auto &row : g_event_kind_table) {
        if (row.event_type == event_type) {
            // State and kind use different bits, so OR joins them: type 1 with state 3 gives 0x23.
            out->assertion |= row.kind;
            break;
        }
    }
    return 0;
}

int ses_ele_event_params_check(uint8_t id, uint8_t value)
{
    return s_monitor_code(ele_event_params_check(id, value));
}

void ses_ele_event_attr_set(uint8_t field_code, uint8_t value, uint8_t *attr)
{
    ele_event_attr_set(field_code, value, attr);
}

int ses_ele_event_attr_code(const kaSeaEventAttr *in, uint8_t *attr)
{
    return s_monitor_code(ele_event_attr_code(in, attr));
}
