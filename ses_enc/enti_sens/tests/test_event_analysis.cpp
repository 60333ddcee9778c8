/* Status-change analysis on bytes: field specs, change classes,
 * the analysers' records through the dispatchers, the list bound, and the
 * small helpers. The scan itself runs against the virtual enclosure
 * (enc_mgr's monitor tests). */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "ses_enc/enti_sens/ka_event_analysis.h"
#include "ses_enc/enti_sens/tests/event_text.h"
#include "testbed/case_name.h"

namespace {

using Desc = std::array<uint8_t, 4>;

// A field spec packs three parts: the byte index in the high byte, the width in bits in the next
// nibble and the lowest bit in the last nibble. 0x0330 is three bits of byte 3 from bit 0, so 9Eh
// & 07h gives 06h; 0x0116 is bit 6 of 5Ah, which is 1.
TEST(EventAnalysis, StatusFieldSpecs)
{
    const uint8_t d[4] = {0xA7, 0x5A, 0xC3, 0x9E};
    struct Case {
        uint16_t spec;
        uint8_t value;
    } cases[] = {
        {0x0040, 0x07}, {0x0110, 0}, {0x0111, 1}, {0x0112, 0}, {0x0113, 1}, {0x0116, 1},
        {0x0117, 0},    {0x0211, 1}, {0x0212, 0}, {0x0213, 0}, {0x0280, 0xC3}, {0x0310, 0},
        {0x0311, 1},    {0x0312, 1}, {0x0313, 1}, {0x0314, 1}, {0x0315, 0}, {0x0316, 0},
        {0x0330, 0x06}, {0x0380, 0x9E},
    };
    for (const auto &c : cases) {
        // EEh is none of the expected values, so a getter that returns 0 without writing its
        // output fails the second check.
        uint8_t v = 0xEE;
        EXPECT_EQ(ses_ele_status_des_bits_get(d, c.spec, &v), 0) << std::hex << c.spec;
        EXPECT_EQ(v, c.value) << std::hex << c.spec;
    }
    /* A field spec outside the 4 bytes reads nothing. */
    uint8_t v = 0xEE;
    // Byte index 4 is the first one past the descriptor. The output is still written on this
    // failure: it goes from EEh to 0, so a caller that ignores the result sees a zero field.
    EXPECT_NE(ses_ele_status_des_bits_get(d, 0x0410, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST(EventAnalysis, ChangeClassOfTheStatusCode)
{
    /* Every pair of the SES codes in use; the expected set by the rules:
     * 02h became critical, 04h inserted, 08h removed, 10h back to OK. */
    const uint8_t codes[] = {0, 1, 2, 5, 6, 8};
    for (uint8_t p : codes)
        for (uint8_t c : codes) {
            // The rules are separate ifs because the classes are bits that can add up in one
            // result.
            uint8_t want = 0;
            if (c == 2 && p != 2)
                want |= 0x02;
            // Leaving 5 for any other code counts as inserted, so 5 to 0 gives 04h although 0 to 5
            // gives nothing.
            if (p == 5 && c != 5)
                want |= 0x04;
            // With the codes listed above, only 1 to 5 and 2 to 5 are removals; coming from 0, 6
            // or 8 is not.
            if (c == 5 && p != 5 && p != 0 && p != 6 && p != 8)
                want |= 0x08;
            // Only 2 to 1 earns this bit. Going from 2 to 0, 6 or 8 gives no class at all.
            if (c == 1 && p == 2)
                want |= 0x10;
            // The high nibble of byte 0 and the other three bytes differ on purpose between the
            // two descriptors. Spec 0x0040 covers the low four bits of byte 0 only, so none of
            // that noise may change the class.
            const uint8_t pd[4] = {static_cast<uint8_t>(0xF0 | p), 0, 0, 0};
            const uint8_t cd[4] = {c, 0xFF, 0xFF, 0xFF};
            EXPECT_EQ(ses_ele_event_status_check(pd, cd, 0x0040), want) << int(p) << "->" << int(c);
        }
    /* Fixed points: 5 to 2 is inserted and critical; 0 to 5 nothing. */
    const uint8_t five[4] = {5}, two[4] = {2}, zero[4] = {0};
    EXPECT_EQ(ses_ele_event_status_check(five, two, 0x0040), 0x06);
    EXPECT_EQ(ses_ele_event_status_check(zero, five, 0x0040), 0x00);
}

TEST(EventAnalysis, ChangeClassOfBitsAndFields)
{
    // Byte 3 goes from 0011b to 0101b: bit 0 stays set, bit 1 clears and bit 2 gets set. One pair
    // thus serves the unchanged, set and cleared cases.
    const uint8_t a[4] = {0, 0, 0, 0x03}, b[4] = {0, 0, 0, 0x05};
    EXPECT_EQ(ses_ele_event_status_check(a, b, 0x0312), KA_SEA_CHANGE_SET);
    EXPECT_EQ(ses_ele_event_status_check(b, a, 0x0312), KA_SEA_CHANGE_CLEARED);
    EXPECT_EQ(ses_ele_event_status_check(a, b, 0x0310), KA_SEA_CHANGE_NONE);
    // A field wider than one bit has no set or cleared direction. The low three bits go from 3 to
    // 5 and give the plain changed class.
    EXPECT_EQ(ses_ele_event_status_check(a, b, 0x0330), KA_SEA_CHANGE_CHANGED);
    EXPECT_EQ(ses_ele_event_status_check(a, a, 0x0330), KA_SEA_CHANGE_NONE);
    EXPECT_EQ(ses_ele_event_status_check(a, b, 0x0380), KA_SEA_CHANGE_CHANGED);
    // The result is 1 for different descriptors and 2 for equal ones. Both are nonzero, so it
    // cannot be used as a true or false value.
    EXPECT_EQ(ses_ele_status_des_change_check(a, b), 1);
    EXPECT_EQ(ses_ele_status_des_change_check(a, a), 2);
}

// One run of a dispatcher: the descriptors before and after, and all that must come out of it.
struct AnalysisCase {
    const char *what;
    // 0 goes to the entity dispatcher, any other value to the sensor one. The type is counted
    // within its class: type 1 is a power supply in class 0 and a voltage sensor in class 1.
    uint8_t ev_class;
    uint32_t type;
    Desc prev, cur;
    // 0 also stands for a run without changes. A type that has no analyser gives -157 in class 0
    // and -158 in class 1, and a full list gives -159.
    int result;
    // Expected records as rec_text prints them, in the order of the analyser's checks. They begin
    // with class and type; i is the item, a the attribute byte in hex and c the code. The last
    // column is the data in byte order, so the voltage reading 01F4h shows as F4010000. An empty
    // list means that nothing may be recorded.
    std::vector<std::string> records;
};

// GoogleTest finds this overload through the namespace of the type and prints the case title in
// place of a dump of the object's bytes, so it must stay in the same namespace as the struct.
void PrintTo(const AnalysisCase &c, std::ostream *os)
{
    *os << c.what;
}

// Each watched bit that changes makes its own record. Power-supply byte 3 going from 00h to 5Ch
// sets bits 2, 3, 4 and 6 and gives four records: two for item 2, then items 5 and 10. Byte 2 is
// checked before those, which decides what is lost when the list fills up. SES temperatures carry
// an offset of 20, so 41h is 65 - 20 = 45 C, but the record keeps the raw 41h. The fan speed
// record holds the new code first, then the old one: 0503.
const AnalysisCase kAnalysisCases[] = {
    {"slot inserted", 0, 0, {5, 0, 0, 0}, {1, 0, 0, 0}, 0, {"0 0 3 i1 a00 m1 s2 c129 00000000"}},
    {"slot removed", 0, 0, {1, 0, 0, 0}, {5, 0, 0, 0}, 0, {"0 0 3 i1 aC2 m1 s4 c128 00000000"}},
    {"slot from unsupported to not installed", 0, 0, {0, 0, 0, 0}, {5, 0, 0, 0}, 0, {}},
    {"slot off, identify, fault, then on and all clear", 0, 0, {1, 0, 0, 0}, {1, 0, 0x02, 0x30}, 0,
     {"0 0 3 i5 aC2 m1 s4 c134 00000000", "0 0 3 i9 a00 m1 s1 c130 01000000",
      "0 0 3 i10 a00 m1 s1 c132 01000000"}},
    {"slot back on", 0, 0, {1, 0, 0x02, 0x30}, {1, 0, 0, 0}, 0,
     {"0 0 3 i5 a00 m1 s2 c135 00000000", "0 0 3 i9 aC0 m1 s1 c131 00000000",
      "0 0 3 i10 aC0 m1 s1 c133 00000000"}},
    {"power supply byte 3 00h to 5Ch", 0, 1, {1, 0, 0, 0x00}, {1, 0, 0, 0x5C}, 0,
     {"0 1 3 i2 a12 m1 s4 c136 00000000", "0 1 3 i2 a11 m1 s4 c136 00000000",
      "0 1 3 i5 aC2 m1 s4 c134 00000000", "0 1 3 i10 a00 m1 s1 c132 01000000"}},
    {"power supply voltage, current and AC, then identify", 0, 1, {1, 0, 0, 0}, {1, 0x80, 0x0E, 0x02}, 0,
     {"0 1 3 i3 a12 m1 s4 c136 00000000", "0 1 3 i3 a22 m1 s4 c136 00000000",
      "0 1 3 i4 a12 m1 s4 c136 00000000", "0 1 3 i6 a02 m1 s4 c136 00000000",
      "0 1 3 i9 a00 m1 s1 c130 01000000"}},
    /* The AC clearing would be the sixth record: the list is full. */
    {"power supply conditions clear", 0, 1, {1, 0, 0x0E, 0x0E}, {1, 0, 0, 0}, -159,
     {"0 1 3 i3 aD8 m1 s2 c137 00000000", "0 1 3 i3 aE8 m1 s2 c137 00000000",
      "0 1 3 i4 aD8 m1 s2 c137 00000000", "0 1 3 i2 aD8 m1 s2 c137 00000000",
      "0 1 3 i2 aD4 m1 s2 c137 00000000"}},
    {"enclosure removed right after presence", 0, 2, {1, 0, 0, 0}, {5, 0x80, 0x02, 0}, 0,
     {"0 2 3 i1 aC2 m1 s4 c128 00000000", "0 2 3 i9 a00 m1 s1 c130 01000000",
      "0 2 3 i10 a00 m1 s1 c132 01000000"}},
    {"canister identify and fault", 0, 4, {1, 0, 0, 0}, {1, 0xC0, 0, 0x10}, 0,
     {"0 4 3 i5 aC2 m1 s4 c134 00000000", "0 4 3 i9 a00 m1 s1 c130 01000000",
      "0 4 3 i10 a00 m1 s1 c132 01000000"}},
    {"fan group speed code 3 to 5", 0, 5, {1, 0, 0, 0x03}, {1, 0, 0, 0x05}, 0,
     {"0 5 3 i8 a00 m2 s1 c178 05030000"}},
    {"fan group fails", 0, 5, {1, 0, 0, 0x03}, {2, 0, 0, 0x03}, 0, {"0 5 3 i7 a02 m2 s4 c136 00000000"}},
    {"fan group recovers", 0, 5, {2, 0, 0, 0x03}, {1, 0, 0, 0x03}, 0, {"0 5 3 i7 aC0 m2 s2 c137 00000000"}},
    {"voltage over critical", 1, 1, {1, 0, 1, 0xF4}, {1, 2, 1, 0xF4}, 0, {"1 1 3 i3 a12 m1 s4 c38 F4010000"}},
    {"voltage all four", 1, 1, {1, 0, 1, 0xF4}, {1, 0x0F, 1, 0xF4}, 0,
     {"1 1 3 i3 a12 m1 s4 c38 F4010000", "1 1 3 i3 a11 m1 s3 c36 F4010000",
      "1 1 3 i3 a22 m1 s4 c32 F4010000", "1 1 3 i3 a21 m1 s3 c34 F4010000"}},
    {"temperature over warning at 45 C", 1, 0, {1, 0, 0x41, 0}, {1, 0, 0x41, 0x04}, 0,
     {"1 0 3 i2 a11 m1 s3 c36 41000000"}},
    {"temperature over warning clears", 1, 0, {1, 0, 0x41, 0x04}, {1, 0, 0x40, 0}, 0,
     {"1 0 3 i2 aD4 m1 s2 c37 40000000"}},
    {"temperature under critical and under warning clear", 1, 0, {1, 0, 0x10, 0x03}, {1, 0, 0x18, 0}, 0,
     {"1 0 3 i2 aE8 m1 s2 c33 18000000", "1 0 3 i2 aE4 m1 s2 c35 18000000"}},
    {"fan sensor fails", 1, 3, {1, 0, 0, 0}, {2, 0, 0, 0}, 0, {"1 3 3 i7 a02 m1 s4 c136 00000000"}},
    {"fan sensor inserted and off", 1, 3, {5, 0, 0, 0}, {1, 0, 0, 0x10}, 0,
     {"1 3 3 i1 a00 m1 s2 c129 00000000", "1 3 3 i5 aC2 m1 s4 c134 00000000"}},
    {"no change", 0, 1, {1, 2, 3, 4}, {1, 2, 3, 4}, 0, {}},
    {"connector has no analyser", 0, 3, {1, 0, 0, 0}, {2, 0, 0, 0}, -157, {}},
    {"drive has no analyser", 0, 6, {1, 0, 0, 0}, {2, 0, 0, 0}, -157, {}},
    {"current sensor has no analyser", 1, 2, {1, 0, 0, 0}, {2, 0, 0, 0}, -158, {}},
};

class Analysis : public ::testing::TestWithParam<AnalysisCase> {
protected:
    // The selected settings and the enable switch are global to the process. They are put back
    // after each case, so that a later test does not depend on which one ran before it.
    void TearDown() override
    {
        kaSeaSettingsSelect(nullptr);
        g_event_test_enable = 1;
    }
};

TEST_P(Analysis, Records)
{
    const AnalysisCase &c = GetParam();
    kaSeaEventList list{};
    // Filling the list with A5h makes a field that the analyser leaves unwritten show up in the
    // record text. The count must be zeroed afterwards, since it tells the analysers where to
    // append.
    std::memset(&list, 0xA5, sizeof list);
    list.count = 0;
    // The clock is read on both sides of the call, so the record time can be checked as a range.
    // An exact comparison would fail whenever the second changes in between.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    // Element number 259 is 103h and does not fit in one byte; the expected texts show 3, its low
    // byte, in their third column.
    const int r = c.ev_class == 0
                      ? ses_entity_event_analysis_dis(nullptr, c.type, 259, c.prev.data(), c.cur.data(),
                                                      &list.count, list.records)
                      : ses_sensor_event_analysis_dis(nullptr, c.type, 259, c.prev.data(), c.cur.data(),
                                                      &list.count, list.records);
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r, c.result);
    std::vector<std::string> got;
    // Records are collected whatever the result was: a run that ends with -159 must still leave
    // its first five in the list.
    for (uint32_t i = 0; i < list.count; i++) {
        got.push_back(rec_text(list.records[i]));
        EXPECT_GE(list.records[i].time, before);
        EXPECT_LE(list.records[i].time, after);
    }
    EXPECT_EQ(got, c.records);
}

INSTANTIATE_TEST_SUITE_P(Cases, Analysis, ::testing::ValuesIn(kAnalysisCases), venc_test::CaseName());

TEST(EventAnalysis, ListOfFiveIsFullAtTheSixth)
{
    /* Inserted with every watched power-supply bit set: ten changes; the
     * list takes the first five in check order, then -159. */
    const uint8_t prev[4] = {5, 0, 0, 0}, cur[4] = {1, 0x80, 0x0E, 0x5E};
    // The ten changes are the insertion, bit 7 of byte 1, three bits in 0Eh and five bits in 5Eh.
    kaSeaEventList list{};
    EXPECT_EQ(ses_ele_ps_event_analysis(0, prev, cur, &list.count, list.records), KA_SEA_EVENT_LIST_FULL);
    ASSERT_EQ(list.count, 5);
    const uint32_t codes[] = {129, 136, 136, 136, 136};
    // Item 1 is the insertion, the two 3s and the 4 come from byte 2, and the single 2 is the
    // first of the byte 3 checks. The other four bits of byte 3 and the identify bit find no room.
    const uint8_t items[] = {1, 3, 3, 4, 2};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(list.records[i].code, codes[i]) << i;
        EXPECT_EQ(list.records[i].item, items[i]) << i;
    }
    /* A full list takes nothing more. */
    kaSeaEleEventData extra{};
    EXPECT_EQ(ses_ele_event_data_pad(&list.count, &extra, list.records), KA_SEA_EVENT_LIST_FULL);
    EXPECT_EQ(list.count, 5);
    /* The attribute is coded before the append; a bad input appends nothing. */
    list.count = 0;
    // 04h is not an accepted state, whereas a state of 0 is valid and codes to 00h.
    kaSeaEventAttr bad{0x04, 0, 0, 0};
    EXPECT_EQ(ses_ele_event_attr_and_data_pad(&list.count, &bad, &extra, list.records), -160);
    EXPECT_EQ(list.count, 0);
    kaSeaEventAttr good{KA_SEA_EVENT_DEASSERT, 2, 1, 0};
    EXPECT_EQ(ses_ele_event_attr_and_data_pad(&list.count, &good, &extra, list.records), 0);
    // Stops the test here if nothing was appended, because the next line reads the first record.
    ASSERT_EQ(list.count, 1);
    // Clearing (C0h) with direction 2 (20h) and previous level 1 (04h) adds up to E4h.
    EXPECT_EQ(list.records[0].attribute, 0xE4);
}

TEST(EventAnalysis, SwitchedOffMakesNoRecords)
{
    const uint8_t prev[4] = {5, 0, 0, 0}, cur[4] = {1, 0, 0, 0};
    kaSeaEventList list{};
    // Starting from 3 shows that the dispatcher resets the count even when analysis is off. A
    // caller therefore never sees records left from an earlier run.
    list.count = 3;
    g_event_test_enable = 0;
    EXPECT_EQ(ses_entity_event_analysis_dis(nullptr, 0, 0, prev, cur, &list.count, list.records), 17);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(ses_sensor_event_analysis_dis(nullptr, 0, 0, prev, cur, &list.count, list.records), 17);
    g_event_test_enable = 1;
    // The same descriptors give one insertion record once the switch is on again, so the empty
    // list above was due to the switch and not to the input.
    EXPECT_EQ(ses_entity_event_analysis_dis(nullptr, 0, 0, prev, cur, &list.count, list.records), 0);
    EXPECT_EQ(list.count, 1);
}

// Two of the programs store the element type itself as the kind, while the third stores a single
// bit. That bit is not always 1 << type: entity types 4 and 5 give 20h and 40h, and sensor type 3
// gives 04h. Since 04h is also entity type 2, the kind can only be read together with the class.
TEST(EventAnalysis, KindByteOfEachProgram)
{
    struct Case {
        const kaSeaSettings *settings;
        uint8_t ev_class;
        uint32_t type;
        uint8_t kind;
    } cases[] = {
        {&g_settings_sesdiag, 0, 0, 0},    {&g_settings_sesshell, 0, 5, 5},
        {&g_settings_sesdiag, 1, 3, 3},    {&g_settings_sesfwup, 0, 0, 0x01},
        {&g_settings_sesfwup, 0, 1, 0x02}, {&g_settings_sesfwup, 0, 2, 0x04},
        {&g_settings_sesfwup, 0, 4, 0x20}, {&g_settings_sesfwup, 0, 5, 0x40},
        {&g_settings_sesfwup, 1, 0, 0x01}, {&g_settings_sesfwup, 1, 1, 0x02},
        {&g_settings_sesfwup, 1, 3, 0x04},
    };
    const uint8_t prev[4] = {5, 0, 0, 0}, cur[4] = {1, 0, 0, 0};
    for (const auto &c : cases) {
        // The selection has to come before the dispatcher call, because the kind byte is filled in
        // while the record is made.
        kaSeaSettingsSelect(c.settings);
        kaSeaEventList list{};
        const int r = c.ev_class == 0
                          ? ses_entity_event_analysis_dis(nullptr, c.type, 0, prev, cur, &list.count, list.records)
                          : ses_sensor_event_analysis_dis(nullptr, c.type, 0, prev, cur, &list.count, list.records);
        EXPECT_EQ(r, 0);
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(list.records[0].kind, c.kind) << c.settings->program << " " << int(c.ev_class) << "/" << c.type;
        // The event code stays the same for every program; only the kind byte depends on the
        // settings.
        EXPECT_EQ(list.records[0].code, 129u);
    }
    kaSeaSettingsSelect(nullptr);
}

// The byte is a sum of fields: C0h for removal, off and clearing, the direction times 16, the
// previous level times 4 and the current level. Clearing with direction 1 and previous level 2
// gives C0h + 10h + 08h = D8h.
TEST(EventAnalysis, AttributeBytesOfTheAnalysersInputs)
{
    struct Case {
        kaSeaEventAttr in;
        uint8_t byte;
    } cases[] = {
        {{KA_SEA_EVENT_INSERT, 0, 0, 0}, 0x00},   {{KA_SEA_EVENT_ON, 0, 0, 0}, 0x00},
        {{0, 0, 0, 0}, 0x00},                     {{KA_SEA_EVENT_REMOVAL, 0, 0, 2}, 0xC2},
        {{KA_SEA_EVENT_OFF, 0, 0, 2}, 0xC2},      {{KA_SEA_EVENT_OFF, 0, 0, 0}, 0xC0},
        {{KA_SEA_EVENT_DEASSERT, 0, 0, 0}, 0xC0}, {{KA_SEA_EVENT_ASSERT, 1, 0, 2}, 0x12},
        {{KA_SEA_EVENT_ASSERT, 1, 0, 1}, 0x11},   {{KA_SEA_EVENT_ASSERT, 2, 0, 2}, 0x22},
        {{KA_SEA_EVENT_ASSERT, 2, 0, 1}, 0x21},   {{KA_SEA_EVENT_ASSERT, 0, 0, 2}, 0x02},
        {{KA_SEA_EVENT_DEASSERT, 1, 2, 0}, 0xD8}, {{KA_SEA_EVENT_DEASSERT, 1, 1, 0}, 0xD4},
        {{KA_SEA_EVENT_DEASSERT, 2, 2, 0}, 0xE8}, {{KA_SEA_EVENT_DEASSERT, 2, 1, 0}, 0xE4},
    };
    for (const auto &c : cases) {
        // Several rows expect 00h, so the start value must be something else to prove that the
        // byte was written.
        uint8_t b = 0x5A;
        EXPECT_EQ(ses_ele_event_attr_code(&c.in, &b), 0);
        EXPECT_EQ(b, c.byte) << std::hex << int(c.in.assertion) << " " << int(c.in.threshold);
    }
    /* The checks stop at the first bad input: state, then direction, then
     * level; the previous level is never checked. */
    const kaSeaEventAttr bad_dir{KA_SEA_EVENT_ASSERT, 3, 0, 9};
    const kaSeaEventAttr bad_level{KA_SEA_EVENT_ASSERT, 1, 0, 3};
    const kaSeaEventAttr odd_prev{KA_SEA_EVENT_DEASSERT, 1, 3, 0};
    uint8_t b = 0;
    EXPECT_EQ(ses_ele_event_attr_code(&bad_dir, &b), -160);
    EXPECT_EQ(ses_ele_event_attr_code(&bad_level, &b), -160);
    EXPECT_EQ(ses_ele_event_attr_code(&odd_prev, &b), 0);
    // The previous level 3 goes in as it is: C0h + 10h + 0Ch = DCh.
    EXPECT_EQ(b, 0xDC);
    EXPECT_EQ(ses_ele_event_params_check(9, 0), -161);
}

TEST(EventAnalysis, SeverityTexts)
{
    const char *want[] = {"Unspecified", "Information", "Deassert_Information", "Non-Critical",
                          "Non-Recoverable"};
    for (uint32_t s = 0; s < 5; s++)
        EXPECT_STREQ(dvxProtSeverity2Str(s), want[s]);
    // An unknown severity gives a null pointer and not a placeholder text, so a caller must check
    // before printing it.
    EXPECT_EQ(dvxProtSeverity2Str(5), nullptr);
    EXPECT_EQ(dvxProtSeverity2Str(0xFFFFFFFF), nullptr);
}

// The second row needs a borrow: 100.1 s minus 40.2 s is 59 s and 900000 us, so the microseconds
// never go negative. When the second stamp is later, the difference is held at zero.
TEST(EventAnalysis, TimevalArithmetic)
{
    struct Case {
        timeval a, b, diff;
    } cases[] = {
        {{100, 500000}, {40, 200000}, {60, 300000}},
        {{100, 100000}, {40, 200000}, {59, 900000}},
        {{40, 0}, {100, 0}, {0, 0}},            /* later stamp: no time passed */
        {{100, 0}, {100, 1}, {0, 0}},
        {{100, 7}, {100, 7}, {0, 0}},
    };
    for (const auto &c : cases) {
        const timeval d = TimevalSub(&c.a, &c.b);
        EXPECT_EQ(d.tv_sec, c.diff.tv_sec);
        EXPECT_EQ(d.tv_usec, c.diff.tv_usec);
    }
    const timeval t179 = {179, 999999}, t180 = {180, 0}, t180b = {180, 1};
    // The comparison is strict: equal stamps give 0. Seconds decide first, so 179.999999 is below
    // 180.0, and microseconds matter only when the seconds are equal.
    EXPECT_EQ(TimevalLT(&t179, &t180), 1);
    EXPECT_EQ(TimevalLT(&t180, &t180), 0);
    EXPECT_EQ(TimevalLT(&t180b, &t180), 0);
    EXPECT_EQ(TimevalLT(&t180, &t180b), 1);

    kaSeaEventList list{};
    list.count = 4;
    kaSeaEventLogClear(&list);
    EXPECT_EQ(list.count, 0);
}

} // namespace
