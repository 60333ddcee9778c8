/* The event attribute byte: field access, packing, unpacking per event type. */
#include <gtest/gtest.h>

#include "ses_enc/enti_sens/ka_event_attr.h"

namespace {

// Pins down how an event's state, direction, previous level and level share one byte, two bits
// each, and which values each field accepts. The range check is tested first because packing and
// unpacking answer a bad field with the same code 6. The later tests then go from single fields to
// a whole byte written from a structure and read back into one.
TEST(EventAttr, RangeTable)
{
    // Limits are tried from both sides: ids 1 to 4 accept values up to 6, 3, 2 and 2, while id 5
    // accepts 1 to 32, so 0 fails there. Ids 0 and 9 are unknown.
    struct Case {
        uint8_t id, value;
        int expect;
    } cases[] = {
        {1, 6, 0}, {1, 7, 6}, {2, 3, 0}, {2, 4, 6}, {3, 2, 0}, {3, 3, 6},
        {4, 2, 0}, {4, 3, 6}, {5, 0, 6}, {5, 1, 0}, {5, 32, 0}, {5, 33, 6},
        {0, 0, 5}, {9, 0, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ele_event_params_check(c.id, c.value), c.expect) << int(c.id) << "/" << int(c.value);
        // The ses_ call reports the same verdicts under other numbers: 5, an unknown id, becomes
        // -161 and 6, a value out of range, becomes -160.
        const int monitor = c.expect == 0 ? 0 : c.expect == 5 ? -161 : -160;
        EXPECT_EQ(ses_ele_event_params_check(c.id, c.value), monitor) << int(c.id) << "/" << int(c.value);
    }
}

TEST(EventAttr, FieldAccessCutsWideValues)
{
    uint8_t b = 0xFF;
    ele_event_attr_set(KA_SEA_EVENT_ATTR_THRESHOLD, 0x06, &b); /* 110b cut to 10b */
    // 10b lands in bits 5 and 4, so only bit 4 of 0xFF is cleared.
    EXPECT_EQ(b, 0xEF);
    EXPECT_EQ(ele_event_single_attr_get(KA_SEA_EVENT_ATTR_THRESHOLD, b), 2);
    EXPECT_EQ(ele_event_single_attr_get(KA_SEA_EVENT_ATTR_ASSERT, 0xC0), 3);
    EXPECT_EQ(ele_event_single_attr_get(KA_SEA_EVENT_ATTR_PREV_LEVEL, 0x0C), 3);
    EXPECT_EQ(ele_event_single_attr_get(KA_SEA_EVENT_ATTR_LEVEL, 0xFE), 2);
}

TEST(EventAttr, Packing)
{
    uint8_t b = 0xAA;
    kaSeaEventAttr a = {0x13, 1, 2, 1};
    EXPECT_EQ(ele_event_attr_code(&a, &b), 0);
    // 0xD9 is 11 01 10 01: state 3 from the low digit of 0x13, direction 1, previous level 2,
    // level 1. The high digit of the state is not stored.
    EXPECT_EQ(b, 0xD9);
    EXPECT_EQ(ses_ele_event_attr_code(&a, &b), 0);
    EXPECT_EQ(b, 0xD9);

    /* A bad state: nothing written but the clear. */
    a = {0x04, 1, 0, 0};
    b = 0xAA;
    EXPECT_EQ(ele_event_attr_code(&a, &b), 6);
    EXPECT_EQ(b, 0x00);
    EXPECT_EQ(ses_ele_event_attr_code(&a, &b), -160);

    /* A bad level keeps the state and direction already written; the
     * previous level is never checked and cut to its field. */
    a = {0x33, 2, 0, 3};
    EXPECT_EQ(ele_event_attr_code(&a, &b), 6);
    EXPECT_EQ(b, 0xE0);
    a = {0x20, 0, 7, 0};
    EXPECT_EQ(ele_event_attr_code(&a, &b), 0);
    EXPECT_EQ(b, 0x0C);
}

// The event type supplies the state's high digit, which the byte cannot hold: 0xC0 holds state 3
// and type 2 adds 0x10, giving 0x13. When a field is bad, that digit is not added.
TEST(EventAttr, UnpackingForAnEventType)
{
    struct Case {
        const char *what;
        uint8_t type, byte;
        int expect;
        kaSeaEventAttr out;
    } cases[] = {
        {"de-asserted", 2, 0xC0, 0, {0x13, 0, 0, 0}},
        {"insert", 1, 0x00, 0, {0x20, 0, 0, 0}},
        {"on", 5, 0x00, 0, {0x30, 0, 0, 0}},
        {"no kind", 8, 0x00, 0, {0x00, 0, 0, 0}},
        {"all fields", 32, 0xD9, 0, {0x13, 1, 2, 1}},
        {"direction 3: level fields unwritten, no kind", 2, 0x30, 6, {0x00, 3, 0xEE, 0xEE}},
        {"level 3: previous level still written", 2, 0x07, 6, {0x00, 0, 1, 3}},
        {"type 0", 0, 0x00, 6, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"type 33", 33, 0x00, 6, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto &c : cases) {
        // The 0xEE fill shows which fields a failing call left alone.
        kaSeaEventAttr out = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(ele_event_attr_get(c.type, c.byte, &out), c.expect) << c.what;
        EXPECT_EQ(out.assertion, c.out.assertion) << c.what;
        EXPECT_EQ(out.threshold, c.out.threshold) << c.what;
        EXPECT_EQ(out.prev_level, c.out.prev_level) << c.what;
        EXPECT_EQ(out.level, c.out.level) << c.what;
    }
}

} // namespace
