/*
 * The entity manager against the virtual enclosure: the control pages as the
 * enclosure received them, what the enclosure then shows, every failure of a
 * control, and the information, status, locality and id-string queries.
 */
#include <array>
#include <cstring>
#include <optional>

#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/tests/monitor_fixture.h"
#include "ses_enc/ses/ka_diag_page.h"

namespace {

using namespace montest;

// PowerOn2 passes 2 as the power argument, a value that is neither plain off nor plain on. The
// supply rows that use it expect the on bit to be cleared, so 2 has to end up as off.
enum class Op { PowerOff, PowerOn, PowerOn2, Speed };

// The tables fill this by position, so a field added or moved here shifts the meaning of each row.
struct ControlCase {
    const char *what;
    uint32_t type, instance;
    Op op;
    uint32_t speed;
    // A row that only clears bits has or_mask 0x00, and one that only sets bits has and_mask 0xFF.
    // A speed row does both: 0xF8 drops the old code from the low three bits, then 0x08 plus the
    // new code is put in. With a built byte of 0x33 and speed 5 that is (0x33 & 0xF8) | 0x0D =
    // 0x3D.
    uint8_t and_mask, or_mask;   /* control byte 3 = (built & and) | or */
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of ControlCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ControlCase &c, std::ostream *os)
{
    *os << c.what;
}

// The power bit is not the same for all types. A slot is switched off by setting 0x10, a supply is
// switched on by setting 0x20, and the fan group, run here with the firmware_cooling setup, is
// switched on by setting 0x10. Copying a mask from one type to another can therefore turn the
// request round.
const ControlCase kControls[] = {
    {"slot 3 off", KA_SES_ENTI_DEVICE_SLOT, 3, Op::PowerOff, 0, 0xFF, 0x10},
    {"slot 3 on", KA_SES_ENTI_DEVICE_SLOT, 3, Op::PowerOn, 0, 0xEF, 0x00},
    {"supply 1 on", KA_SES_ENTI_POWER_SUPPLY, 1, Op::PowerOn, 0, 0xFF, 0x20},
    {"supply 1 given 2 is off", KA_SES_ENTI_POWER_SUPPLY, 1, Op::PowerOn2, 0, 0xDF, 0x00},
    {"fan group on", KA_SES_ENTI_FAN_GROUP, 0, Op::PowerOn, 0, 0xFF, 0x10},
    {"fan group off", KA_SES_ENTI_FAN_GROUP, 0, Op::PowerOff, 0, 0xEF, 0x00},
    {"fan group speed 5", KA_SES_ENTI_FAN_GROUP, 0, Op::Speed, 5, 0xF8, 0x0D},
    {"fan group speed 1", KA_SES_ENTI_FAN_GROUP, 0, Op::Speed, 1, 0xF8, 0x09},
};

class Controls : public Monitor, public ::testing::WithParamInterface<ControlCase> {};

/* The control of a case (a ControlCase or WireCase). */
template <typename Case>
int run(kaSeaEnc *enc, const Case &c)
{
    // There is no default on purpose of the enum: each enumerator has its own return, so a new Op
    // needs a new case here. The power calls take instance before type, the reverse of the order
    // in the case structs.
    switch (c.op) {
    case Op::PowerOff: return kaSeaEntityPowerControl(enc, c.instance, c.type, 0);
    case Op::PowerOn: return kaSeaEntityPowerControl(enc, c.instance, c.type, 1);
    case Op::PowerOn2: return kaSeaEntityPowerControl(enc, c.instance, c.type, 2);
    case Op::Speed: return kaSeaSetFanGroupSpeedCode(enc, c.instance, c.speed);
    }
    // Not reached for the enumerators above. The value differs from the 0 that both callers
    // assert, so an Op without a case fails its test.
    return -99;
}

// The expected page is not written out by hand. It is rebuilt from the current status, changed in
// the one descriptor the control may touch, and compared whole with what the enclosure received,
// so a stray change in another element shows up as well.
TEST_P(Controls, OneElementSelectedAndChangedEveryOtherAsBuilt)
{
    const ControlCase &c = GetParam();
    // A fatal assertion inside start() leaves only start() itself, so the test has to ask
    // HasFatalFailure() and return. Otherwise it would go on with an enclosure that was never set
    // up.
    start("pmc-jbod", firmware_cooling);
    if (HasFatalFailure())
        return;
    /* The page a rebuild makes from the status as it is now: what the
     * control must send for every element but its own. */
    ASSERT_EQ(om_ses_set_control_init(enc_, 0x02), 0);
    // Kept as a separate vector because the control works on the page buffer in enc_ afterwards.
    // The edits to want below must not reach that buffer, nor the other way round.
    std::vector<uint8_t> want = bytes_of(enc_->pages[KA_SEA_PAGE_ENC_CTRL]);
    kaSeaElem *e = entity(c.type, c.instance);
    ASSERT_NE(e, nullptr);
    // elem_ctrl.data points into the control page, so the difference from the start of the page is
    // the byte offset of this element's descriptor. It must be taken from the same page buffer, as
    // subtracting pointers into different buffers has no meaning.
    const size_t at = static_cast<size_t>(e->elem_ctrl.data - enc_->pages[KA_SEA_PAGE_ENC_CTRL].data);
    // The descriptors start after an 8-byte page header and are 4 bytes each, with SELECT as bit 7
    // of their first byte. If the rebuild had already selected something, the comparison further
    // down could not show that the control selects its own element alone.
    for (size_t i = 8; i < want.size(); i += 4)
        ASSERT_EQ(want[i] & 0x80, 0) << "nothing selected in a rebuild, offset " << i;
    want[at] |= 0x80;
    want[at + 3] = static_cast<uint8_t>((want[at + 3] & c.and_mask) | c.or_mask);
    // Drops the traffic of the set-up, so that the counts below cover the control call alone.
    host_->clear_log();

    ASSERT_EQ(run(enc_, c), 0);
    // Exactly one page may go out: a second send would apply the request twice, and none would
    // mean the control returned 0 without acting.
    const auto sd = sent("sd/02");
    ASSERT_EQ(sd.size(), 1u);
    EXPECT_EQ(sd[0].data_out, want);
    EXPECT_EQ(sent("rdr/02").size(), 1u) << "one fresh status read before the page";
    EXPECT_EQ(e->ctrl_changed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Controls, ::testing::ValuesIn(kControls), venc_test::CaseName());

/* Every control against the other request bits of its element: the
 * control descriptor the enclosure received, written out from the SES
 * control element of the type (SELECT and RST SWAP in byte 0, then every
 * request the status element reports), its neighbour's (restated, not
 * selected), the element's status afterwards and what the next scan
 * tells. */
using D4 = std::array<uint8_t, 4>;

// Filled by position like ControlCase. The expected bytes are literals here, not derived from a
// rebuilt page, so an error in the rebuild itself is caught too.
struct WireCase {
    const char *what;
    const char *profile;
    // Selects the set-up in which the enclosure takes the fan group's on request in byte 3 bit 4.
    // When false, start() gets an empty function and the profile runs as it is.
    bool firmware_cooling;
    uint32_t type, instance;
    // Given as the enclosure would report it, not as a control descriptor. The rows that switch
    // something on need it, to begin from an element that is off.
    std::optional<D4> status;     /* the element's status first, else the profile's */
    Op op;
    uint32_t speed;
    // Byte 0 of the selected element is 0x90, SELECT (0x80) with RST SWAP (0x10). The neighbour's
    // is 0x10, the same without SELECT.
    D4 sent;
    // For a fan group row this counts among the fan sensors, not among the fan groups, so
    // neighbour 0 next to instance 0 is a different element.
    uint32_t neighbour;           /* an element of the same type, and its descriptor */
    D4 neighbour_sent;
    D4 after;                     /* the element's status as the enclosure reports it then */
    // An empty optional skips the scan altogether. A list that is present but empty is a stronger
    // demand: the scan runs and must report nothing.
    std::optional<std::vector<std::string>> next;   /* the next scan's records in short */
};

// Byte 3 of the fan rows can be added up bit by bit. For speed 5 on the Kalta group, 0x7D is FAIL
// 0x40, RQST ON 0x20, the firmware's on bit 0x10, the 0x08 that goes with a speed change, and code
// 5. The enclosure then reports 0x65: FAIL, RQSTED ON and code 5, with neither the 0x10 nor the
// 0x08. Switching the same group off drops only 0x10 and leaves 0x63.
const WireCase kWire[] = {
    /* Kalta drive 1: identify, fault requested. */
    {"drive off keeps identify and fault", "kalta-jbod", false, KA_SES_ENTI_DEVICE_SLOT, 1, {}, Op::PowerOff, 0,
     {0x90, 0x00, 0x02, 0x30}, 2, {0x10, 0x00, 0x42, 0x00}, {0x01, 0x00, 0x02, 0x30}, {{"0 0 1 c134"}}},
    {"drive on keeps identify and fault", "kalta-jbod", false, KA_SES_ENTI_DEVICE_SLOT, 1,
     D4{0x01, 0x00, 0x02, 0x30}, Op::PowerOn, 0, {0x90, 0x00, 0x02, 0x20}, 2, {0x10, 0x00, 0x42, 0x00},
     {0x01, 0x00, 0x02, 0x20}, {{}}},
    /* Drive 2: identify, do not remove. */
    {"drive off keeps identify and do not remove", "kalta-jbod", false, KA_SES_ENTI_DEVICE_SLOT, 2, {},
     Op::PowerOff, 0, {0x90, 0x00, 0x42, 0x10}, 1, {0x10, 0x00, 0x02, 0x20}, {0x01, 0x00, 0x42, 0x10},
     {{"0 0 2 c134"}}},
    /* Drive 3: a fault sensed is no fault requested. */
    {"drive off with a fault sensed requests none", "kalta-jbod", false, KA_SES_ENTI_DEVICE_SLOT, 3, {},
     Op::PowerOff, 0, {0x90, 0x00, 0x00, 0x10}, 0, {0x10, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x50},
     {{"0 0 3 c134"}}},
    /* OK, HOT SPARE, REBUILD/REMAP; APP CLIENT BYPASSED A, DO NOT REMOVE,
     * INSERT, REMOVE, IDENT; APP CLIENT BYPASSED B, FAULT REQSTD,
     * BYPASSED A and B. */
    {"drive off keeps every array and slot request", "kalta-jbod", false, KA_SES_ENTI_DEVICE_SLOT, 4,
     D4{0x01, 0xA2, 0xCE, 0xAC}, Op::PowerOff, 0, {0x90, 0xA2, 0x4E, 0x3C}, 5, {0x10, 0x00, 0x00, 0x00},
     {0x01, 0xA2, 0xCE, 0xBC}, {}},
    /* Kalta PSU 1: identify, FAIL. */
    {"supply off keeps identify and fail", "kalta-jbod", false, KA_SES_ENTI_POWER_SUPPLY, 0, {}, Op::PowerOff, 0,
     {0x90, 0x80, 0x00, 0x40}, 1, {0x10, 0x00, 0x00, 0x20}, {0x01, 0x80, 0x00, 0x50}, {{"0 1 0 c134"}}},
    {"supply given 2 is off and keeps identify and fail", "kalta-jbod", false, KA_SES_ENTI_POWER_SUPPLY, 0, {},
     Op::PowerOn2, 0, {0x90, 0x80, 0x00, 0x40}, 1, {0x10, 0x00, 0x00, 0x20}, {0x01, 0x80, 0x00, 0x50},
     {{"0 1 0 c134"}}},
    {"supply on keeps identify and fail", "kalta-jbod", false, KA_SES_ENTI_POWER_SUPPLY, 0,
     D4{0x01, 0x80, 0x00, 0x50}, Op::PowerOn, 0, {0x90, 0x80, 0x00, 0x60}, 1, {0x10, 0x00, 0x00, 0x20},
     {0x01, 0x80, 0x00, 0x60}, {{}}},
    /* Kalta fan group: identify, FAIL, RQSTED ON, speed code 3; fan 1
     * identifies. The firmware's on request is byte 3 bit 4. */
    {"fan group off keeps identify and fail", "kalta-jbod", true, KA_SES_ENTI_FAN_GROUP, 0, {}, Op::PowerOff, 0,
     {0x90, 0x80, 0x00, 0x63}, 0, {0x10, 0x80, 0x00, 0x33}, {0x01, 0x80, 0x00, 0x50}, {}},
    {"fan group on keeps identify and fail", "kalta-jbod", true, KA_SES_ENTI_FAN_GROUP, 0,
     D4{0x01, 0x80, 0x00, 0x50}, Op::PowerOn, 0, {0x90, 0x80, 0x00, 0x50}, 0, {0x10, 0x80, 0x00, 0x33},
     {0x01, 0x80, 0x00, 0x60}, {}},
    {"fan group speed keeps identify and fail", "kalta-jbod", true, KA_SES_ENTI_FAN_GROUP, 0, {}, Op::Speed, 5,
     {0x90, 0x80, 0x00, 0x7D}, 0, {0x10, 0x80, 0x00, 0x33}, {0x01, 0x80, 0x00, 0x65}, {}},
    /* An enclosure that takes RQST ON where SES has it keeps the fans
     * running through a speed change. */
    {"fan group speed on an SES enclosure keeps it on", "kalta-jbod", false, KA_SES_ENTI_FAN_GROUP, 0, {},
     Op::Speed, 5, {0x90, 0x80, 0x00, 0x7D}, 0, {0x10, 0x80, 0x00, 0x33}, {0x01, 0x80, 0x00, 0x65}, {}},
    /* Tovak PSU A identifies (01 80 00 20); the fan group too (01 80 00 23). */
    {"tovak supply off keeps identify", "tovak-rbod", true, KA_SES_ENTI_POWER_SUPPLY, 0, {}, Op::PowerOff, 0,
     {0x90, 0x80, 0x00, 0x00}, 1, {0x10, 0x00, 0x00, 0x20}, {0x01, 0x80, 0x00, 0x10}, {{"0 1 0 c134"}}},
    {"tovak fan group speed keeps identify", "tovak-rbod", true, KA_SES_ENTI_FAN_GROUP, 0, {}, Op::Speed, 2,
     {0x90, 0x80, 0x00, 0x3A}, 0, {0x10, 0x00, 0x00, 0x33}, {0x01, 0x80, 0x00, 0x22}, {}},
};

class Wire : public Monitor, public ::testing::WithParamInterface<WireCase> {};

// Each case is looked at from three sides: the descriptors in the page that was sent, the status
// the enclosure holds afterwards, and, where the row asks for it, the records of the next event
// scan.
TEST_P(Wire, KeepsOtherRequests)
{
    const WireCase &c = GetParam();
    // The two arms of the conditional need a common type, which is why the empty arm spells out
    // std::function.
    start(c.profile, c.firmware_cooling ? firmware_cooling : std::function<void(venc::Config &)>{});
    if (HasFatalFailure())
        return;
    kaSeaElem *e = entity(c.type, c.instance);
    ASSERT_NE(e, nullptr);
    // This changes the enclosure only; enc_ still holds the status read by start(). The expected
    // bytes come out right only because the control reads page 02h again before it builds its
    // page.
    if (c.status)
        model_status(static_cast<uint8_t>(e->elem_type), e->index, *c.status);
    // Taken from the status page but used on the sent control page as well. That works because
    // both pages have the same 8-byte header and the same order of 4-byte descriptors.
    const size_t at = static_cast<size_t>(e->elem_stat.data - enc_->pages[KA_SEA_PAGE_ENC_STAT].data);
    // A fan group is the overall element of its type and the single fans are sensors, so its
    // neighbour has to be looked up in the sensor list. The type check below makes sure that both
    // lookups landed in the same element type.
    kaSeaElem *n = c.type == KA_SES_ENTI_FAN_GROUP ? sensor(KA_SEA_SES_SENS_FAN, c.neighbour)
                                                    : entity(c.type, c.neighbour);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->elem_type, e->elem_type);
    const size_t nat = static_cast<size_t>(n->elem_stat.data - enc_->pages[KA_SEA_PAGE_ENC_STAT].data);
    host_->clear_log();

    ASSERT_EQ(run(enc_, c), 0);
    const auto sd = sent("sd/02");
    ASSERT_EQ(sd.size(), 1u);
    const std::vector<uint8_t> &page = sd[0].data_out;
    ASSERT_GE(page.size(), at + 4);
    EXPECT_EQ((D4{page[at], page[at + 1], page[at + 2], page[at + 3]}), c.sent);
    EXPECT_EQ((D4{page[nat], page[nat + 1], page[nat + 2], page[nat + 3]}), c.neighbour_sent) << "neighbour";
    // Walks all descriptors, so an element selected by mistake is found even when it is neither
    // the target nor the neighbour.
    for (size_t off = 8; off < page.size(); off += 4)
        EXPECT_EQ(page[off] & 0x80, off == at ? 0x80 : 0) << "SELECT at " << off;

    // Asks the virtual enclosure itself, not the copy in enc_, so the check does not depend on the
    // library reading its status back correctly.
    const auto now = enclosure().page(0x02);
    ASSERT_TRUE(now);
    EXPECT_EQ((D4{(*now)[at], (*now)[at + 1], (*now)[at + 2], (*now)[at + 3]}), c.after);
    if (c.next) {
        std::vector<std::string> told;
        // Shortens a record to its first three fields and its code. The search for a blank starts
        // at position 4, where the third field begins as long as the first two have one digit
        // each, so a record beginning "0 0 1" keeps just that. The second part takes five
        // characters from " c", such as " c134", so a record has to contain " c" or substr throws.
        for (const auto &call : scan())
            for (const auto &r : call)
                told.push_back(r.substr(0, r.find(' ', 4)) + r.substr(r.find(" c"), 5));
        EXPECT_EQ(told, *c.next) << "the next scan";
    }
}

// Has to stay in the namespace of WireCase for the same reason as the one for ControlCase.
void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, Wire, ::testing::ValuesIn(kWire), venc_test::CaseName());

class Entities : public Monitor {};

// Goes the full way round: control, refresh of page 02h, query, decode. The refresh after each
// control is needed because the page in enc_ was read before the enclosure acted on the request.
TEST_F(Entities, TheEnclosureActsOnTheControls)
{
    start("pmc-jbod", firmware_cooling);
    if (HasFatalFailure())
        return;
    uint8_t st[4];
    // Starts at a value that is neither off nor on, so a decoder that returned 0 without writing
    // its result would not pass.
    uint32_t on = 9;
    ASSERT_EQ(kaSeaEntityPowerControl(enc_, 3, KA_SES_ENTI_DEVICE_SLOT, 0), 0);
    ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x02), 0);
    ASSERT_EQ(kaSeaGetEntityStatus(enc_, 3, KA_SES_ENTI_DEVICE_SLOT, st), 0);
    ASSERT_EQ(kaSeaDecodeEntityPowerStatus(KA_SES_ENTI_DEVICE_SLOT, st, &on), 0);
    EXPECT_EQ(on, 0u) << "DEVICE OFF shows in status";
    // Switching the same slot on again shows that the off request is not carried over from the
    // status into the next control page.
    ASSERT_EQ(kaSeaEntityPowerControl(enc_, 3, KA_SES_ENTI_DEVICE_SLOT, 1), 0);
    ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x02), 0);
    ASSERT_EQ(kaSeaGetEntityStatus(enc_, 3, KA_SES_ENTI_DEVICE_SLOT, st), 0);
    ASSERT_EQ(kaSeaDecodeEntityPowerStatus(KA_SES_ENTI_DEVICE_SLOT, st, &on), 0);
    EXPECT_EQ(on, 1u);

    ASSERT_EQ(kaSeaSetFanGroupSpeedCode(enc_, 0, 6), 0);
    ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x02), 0);
    kaSeaCoolingInfo fan{};
    ASSERT_EQ(enc_get_fan_group_entity_status(enc_, 0, &fan), 0);
    EXPECT_EQ(fan.speed_code, 6);
}

TEST_F(Entities, ControlFailuresSendNothing)
{
    start("pmc-jbod", firmware_cooling);
    if (HasFatalFailure())
        return;
    /* Without a handle, and speed codes out of range: no page traffic. */
    EXPECT_EQ(kaSeaEntityPowerControl(nullptr, 0, 0, 1), -2);
    EXPECT_EQ(kaSeaSetFanGroupSpeedCode(nullptr, 0, 3), -2);
    // The code is a 3-bit field: 0 fits into it but is refused all the same, and 8 is the first
    // value that does not fit.
    EXPECT_EQ(kaSeaSetFanGroupSpeedCode(enc_, 0, 0), -2);
    EXPECT_EQ(kaSeaSetFanGroupSpeedCode(enc_, 0, 8), -2);
    // Nothing cleared the log in this test, so this also relies on start() leaving it empty. It
    // must stay ahead of the cases below, which do read pages.
    EXPECT_TRUE(host_->log().empty());

    // Each row holds a name, a step that prepares the enclosure, the call and its expected result.
    // The results fall into groups: -2 for an argument out of range, -37 for a type without power
    // control, -4 for status code 5 (not installed), -17 for code 6 (unknown) and -1 when page 02h
    // cannot be read. model_status() takes SES element types such as 0x17, while the calls take
    // entity types such as 0 for a slot.
    const std::vector<Refusal> cases = {
        {"slot out of range", [] {}, [&] { return kaSeaEntityPowerControl(enc_, 24, 0, 1); }, -2},
        {"type out of range", [] {}, [&] { return kaSeaEntityPowerControl(enc_, 0, 7, 1); }, -2},
        {"fan group out of range", [] {}, [&] { return kaSeaSetFanGroupSpeedCode(enc_, 1, 3); }, -2},
        {"installed canister has no power control", [] {},
         [&] { return kaSeaEntityPowerControl(enc_, 0, KA_SES_ENTI_CANISTER, 0); }, -37},
        {"enclosure has no power control", [] {},
         [&] { return kaSeaEntityPowerControl(enc_, 0, KA_SES_ENTI_ENCLOSURE, 1); }, -37},
        {"slot not installed", [&] { model_status(0x17, 2, {5, 0, 0, 0}); },
         [&] { return kaSeaEntityPowerControl(enc_, 2, 0, 0); }, -4},
        {"canister not installed", [&] { model_status(0x07, 1, {5, 0, 0, 0}); },
         [&] { return kaSeaEntityPowerControl(enc_, 1, KA_SES_ENTI_CANISTER, 0); }, -4},
        {"slot of unknown status", [&] { model_status(0x17, 2, {6, 0, 0, 0}); },
         [&] { return kaSeaEntityPowerControl(enc_, 2, 0, 0); }, -17},
        {"fan group not installed", [&] { model_status(0x03, 0, {5, 0, 0, 0}); },
         [&] { return kaSeaSetFanGroupSpeedCode(enc_, 0, 3); }, -4},
        {"fan group of unknown status", [&] { model_status(0x03, 0, {6, 0, 0, 0}); },
         [&] { return kaSeaSetFanGroupSpeedCode(enc_, 0, 3); }, -17},
        {"status page cannot be read", [&] { fault("rdr/02=errno:EIO"); },
         [&] { return kaSeaEntityPowerControl(enc_, 0, 0, 0); }, -1},
        {"status page busy", [&] { fault("rdr/02=busypage"); },
         [&] { return kaSeaSetFanGroupSpeedCode(enc_, 0, 3); }, -1},
        {"configuration changed at the same length",
         [&] { enclosure().with_model([](venc::Model &m) { m.generation++; }); },
         [&] { return kaSeaEntityPowerControl(enc_, 3, 0, 0); }, KA_SEA_ERR_GEN_CHANGED},
    };
    // Restores the three elements that the rows alter, so a new row that changes another element
    // needs a line here too. The generation raised by the last row is not put back at this point,
    // so rows that expect an unchanged configuration belong before it.
    expect_refusals(cases, [&](const Refusal &) {
        /* Back to the profile's state for the next case. */
        model_status(0x17, 2, {1, 0, 0, 0});
        model_status(0x07, 1, {1, 0, 0, 0});
        model_status(0x03, 0, {1, 0, 0, 0x23});
    });
}

TEST_F(Entities, RefusedSendIsReturned)
{
    start("pmc-jbod", firmware_cooling);
    if (HasFatalFailure())
        return;
    // 5/26/00 is ILLEGAL REQUEST, invalid field in parameter list. The enclosure saw the page and
    // rejected it, unlike the errno case below, where the transfer itself fails. One logged send
    // means that the control does not retry.
    fault("sd/02=check:5/26/00");
    EXPECT_NE(kaSeaEntityPowerControl(enc_, 0, 0, 0), 0);
    EXPECT_EQ(sent("sd/02").size(), 1u);
    fault("sd/02=errno:EIO");
    EXPECT_NE(kaSeaSetFanGroupSpeedCode(enc_, 0, 2), 0);
}

TEST_F(Entities, InformationAndStatus)
{
    start("tovak-rbod");
    if (HasFatalFailure())
        return;
    // The profile's counts set the limits used further down: supply 2 and slot 12 are the first
    // instances out of range. An unknown type counts as 0 entities, whereas a missing handle is an
    // error.
    EXPECT_EQ(kaSeaGetAdSlotEntityCount(enc_), 12);
    EXPECT_EQ(kaSeaGetPusEntityCount(enc_), 2);
    EXPECT_EQ(kaSeaGetCanisterEntiCount(enc_), 2);
    EXPECT_EQ(enc_get_fan_group_entity_count(enc_), 1);
    EXPECT_EQ(kaSeaGetEntityCount(enc_, 7), 0);
    EXPECT_EQ(kaSeaGetEntityCount(nullptr, 0), -2);

    // Descriptor texts come back padded with blanks to 48 characters and without a terminator,
    // hence the explicit length in each comparison. "PSU B_1100W_V4.00" has 17 characters, so 31
    // blanks follow.
    char text[48];
    ASSERT_EQ(kaSeaGetPusEntityInfo(enc_, 1, text), 0);
    EXPECT_EQ(std::string(text, 48), std::string("PSU B_1100W_V4.00") + std::string(31, ' '));
    ASSERT_EQ(enc_get_fan_group_entity_info(enc_, 0, text), 0);
    EXPECT_EQ(std::string(text, 48), std::string("Virtual Fan Group 1") + std::string(29, ' '));
    EXPECT_EQ(kaSeaGetPusEntityInfo(enc_, 2, text), -2);
    // A short buffer is filled to its last byte. The text is cut at 5 characters and no NUL is
    // added.
    char cut[5];
    ASSERT_EQ(ses_getEntityDesc(enc_, 0, cut, 5, KA_SES_ENTI_POWER_SUPPLY), 0);
    EXPECT_EQ(std::string(cut, 5), "PSU A");

    /* The slot's SAS address after the first "_", read from a fresh 07h. */
    host_->clear_log();
    // The address has 16 characters and the 17th byte stays zero from the initializer, which is
    // what allows the string comparison.
    char sas[17] = {};
    ASSERT_EQ(kaSeaGetAdSlotEntityInfo(enc_, 3, sas), 0);
    EXPECT_STREQ(sas, "5000cca003112233");
    EXPECT_EQ(sent("rdr/07").size(), 1u);
    // With page 07h unreadable the query fails; it does not fall back on the text it returned a
    // moment ago.
    fault("rdr/07=errno:EIO");
    EXPECT_EQ(kaSeaGetAdSlotEntityInfo(enc_, 3, sas), -1);

    kaSeaCanisterInfo can{};
    ASSERT_EQ(kaSeaGetCanisterEntityInfo(enc_, 0, &can), 0);
    EXPECT_EQ(std::string(can.name, 48), std::string("Tovak Controller A") + std::string(30, ' '));
    EXPECT_EQ(can.local, 1);
    ASSERT_EQ(kaSeaGetCanisterEntityInfo(enc_, 1, &can), 0);
    EXPECT_EQ(can.local, 0);

    kaSeaPsuInfo psu{};
    EXPECT_EQ(kaSeaGetPusEntityStatus(enc_, 0, &psu), 0);
    kaSeaEnclosureStatus es{};
    EXPECT_EQ(enc_get_enclosure_entity_status(enc_, &es), 0);
    kaSeaCanisterStatus cs{};
    EXPECT_EQ(kaSeaGetCanisterEntityStatus(enc_, 0, &cs), 0);
    kaSeaHddSlotStatus hs{};
    EXPECT_EQ(kaSeaGetAdSlotEntityStatus(enc_, 11, &hs), 0);
    EXPECT_EQ(kaSeaGetAdSlotEntityStatus(enc_, 12, &hs), -2);
    kaSeaCoolingInfo ci{};
    EXPECT_EQ(enc_get_fan_group_entity_status(enc_, 0, &ci), 0);
    uint8_t raw[4] = {};
    ASSERT_EQ(kaSeaGetEntityStatus(enc_, 1, KA_SES_ENTI_POWER_SUPPLY, raw), 0);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x20}));
    // The output pointer may be null, in which case the result only tells whether the element has
    // a status.
    EXPECT_EQ(kaSeaGetEntityStatus(enc_, 1, KA_SES_ENTI_POWER_SUPPLY, nullptr), 0);

    /* A slot emptied: its decoder says not installed once page 02h shows it. */
    model_status(0x17, 4, {5, 0, 0, 0});
    // The slot decoder works on the page held in enc_, so the change in the enclosure becomes
    // visible only after this refresh.
    ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x02), 0);
    EXPECT_EQ(kaSeaGetAdSlotEntityStatus(enc_, 4, &hs), -4);
    /* The last element of the page cut off: no status view, -17. */
    fault("rdr/02=lie:-4");
    EXPECT_EQ(om_ses_get_status_refresh(enc_, 0x02), KA_SEA_SHORT_PAGE);
    // Relies on the connectors being the last type on the page, so that the four bytes cut off are
    // the descriptor of the last connector.
    const uint32_t last = static_cast<uint32_t>(kaSeaGetEntityCount(enc_, KA_SES_ENTI_CONNECTOR)) - 1;
    EXPECT_EQ(kaSeaGetEntityStatus(enc_, last, KA_SES_ENTI_CONNECTOR, raw), -17);
}

TEST_F(Entities, TextsAndFieldsOfTheDescriptors)
{
    start("tovak-rbod");
    if (HasFatalFailure())
        return;
    /* Canister names and slot addresses from descriptor texts (07h) given
     * in-process: each one set on the canister 0 or slot 0 element. */
    kaSeaElem *can = entity(KA_SES_ENTI_CANISTER, 0);
    kaSeaElem *slot = entity(KA_SES_ENTI_DEVICE_SLOT, 0);
    ASSERT_TRUE(can && slot);
    // One text is judged by two rules. The canister name is what precedes the first "_", or the
    // whole text if there is none, and an empty name gives -17. The slot address is the 16
    // characters after the first "_", which must lie within 48. With "_" at position 31 they run
    // from 32 to 47 and fit; with "_" at 32 they would need position 48, hence -17.
    struct Case {
        const char *text;
        int can_rc;
        const char *name;
        int slot_rc;
        const char *sas;
    } cases[] = {
        /* The slot's 16 characters after the first "_" of its text blank
         * padded to 48: short texts are padded, a "_" past position 31
         * leaves too few. */
        {"CanisterA_0123", 0, "CanisterA", 0, "0123            "},
        {"_abc", -17, nullptr, 0, "abc             "},
        {"Slot00_5000c500a1b2c3d4", 0, "Slot00", 0, "5000c500a1b2c3d4"},
        {"Slot00_5000c500a1b2c3d4_extra", 0, "Slot00", 0, "5000c500a1b2c3d4"},
        {"Slot00", 0, "Slot00", -17, nullptr},
        {"Slot00_ABC", 0, "Slot00", 0, "ABC             "},
        {"Slot00_5000c500a1b2c3d", 0, "Slot00", 0, "5000c500a1b2c3d "},
        {"Slot012345678901234567890123456_x", 0, "Slot012345678901234567890123456", 0, "x               "},
        {"Slot0123456789012345678901234567_x", 0, "Slot0123456789012345678901234567", -17, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Puts the same text on the first canister element (0x07) and the first slot element
        // (0x17). It is known to the enclosure alone until page 07h is read again.
        enclosure().with_model([&](venc::Model &m) {
            for (auto &t : m.types)
                if (t.type == 0x07 || t.type == 0x17)
                    t.elements[0].descriptor = c.text;
        });
        ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x07), 0);
        kaSeaCanisterInfo ci{};
        EXPECT_EQ(kaSeaGetCanisterEntityInfo(enc_, 0, &ci), c.can_rc);
        // Holds for "_abc" too, where the call returns -17. The local flag has to be filled in
        // even when no name can be taken from the text.
        EXPECT_EQ(ci.local, 1) << "side A's canister, whatever its text";
        if (c.name) {
            EXPECT_EQ(std::string(ci.name, 48), std::string(c.name) + std::string(48 - std::strlen(c.name), ' '));
        }
        // Exactly 16 bytes with no room for a NUL, so the call must not write a terminator.
        char sas[16];
        EXPECT_EQ(kaSeaGetAdSlotEntityInfo(enc_, 0, sas), c.slot_rc);
        if (c.sas) {
            EXPECT_EQ(std::string(sas, 16), c.sas);
        }
    }
    /* An element without descriptor view. */
    can->desc = kaSeaPageBuf{};
    char text[48];
    EXPECT_EQ(ses_getEntityDesc(enc_, 0, text, 48, KA_SES_ENTI_CANISTER), -17);
    kaSeaEntity &entry = enc_->enti_lists[KA_SES_ENTI_POWER_SUPPLY].entitys[0];
    // The list entry loses its element for three queries and gets it back, so the fixture ends
    // with its lists intact. The null output pointer that was accepted earlier does not hide the
    // missing element: the result is -17.
    kaSeaElem *saved = entry.elem;
    entry.elem = nullptr;
    EXPECT_EQ(ses_getEntityDesc(enc_, 0, text, 48, KA_SES_ENTI_POWER_SUPPLY), -17);
    EXPECT_EQ(kaSeaGetEntityStatus(enc_, 0, KA_SES_ENTI_POWER_SUPPLY, nullptr), -17);
    kaSeaPsuInfo psu{};
    EXPECT_EQ(kaSeaGetPusEntityStatus(enc_, 0, &psu), -17);
    entry.elem = saved;
}

TEST_F(Entities, LocalityCapabilitiesIdStringsAndLastOperation)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    // Instances are split in halves: side 1 owns the first half and side 2 the second, so of four
    // connectors 0 and 1 belong to side 1. The enclosure is a single shared entity and is local to
    // both. Sides 0 and 3 own nothing.
    struct Case {
        uint8_t side;
        uint32_t type;
        std::vector<int> local;
    } cases[] = {
        {1, KA_SES_ENTI_CONNECTOR, {1, 1, 0, 0}},
        {2, KA_SES_ENTI_CONNECTOR, {0, 0, 1, 1}},
        {1, KA_SES_ENTI_POWER_SUPPLY, {1, 0}},
        {2, KA_SES_ENTI_POWER_SUPPLY, {0, 1}},
        {1, KA_SES_ENTI_ENCLOSURE, {1}},
        {2, KA_SES_ENTI_ENCLOSURE, {1}},
        {0, KA_SES_ENTI_POWER_SUPPLY, {0, 0}},
        {3, KA_SES_ENTI_CONNECTOR, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // Set directly in the handle, so no page has to be read and sides that the profile does
        // not have can be tried as well.
        enc_->rel_es_proc_id = c.side;
        std::vector<int> got;
        for (uint32_t i = 0; i < c.local.size(); i++)
            got.push_back(kaSeaIsLocalEntityRes(enc_, i, c.type));
        EXPECT_EQ(got, c.local) << "side " << int(c.side) << " type " << c.type;
        // One past the last instance is answered with 0, not local, and not with an error.
        EXPECT_EQ(kaSeaIsLocalEntityRes(enc_, static_cast<uint32_t>(c.local.size()), c.type), 0);
    }
    EXPECT_EQ(kaSeaIsLocalEntityRes(nullptr, 0, 0), -2);

    uint8_t capa = 0;
    // Types without an entity are skipped because instance 0 would be out of range there, and the
    // call would return an error in place of a capability.
    for (uint32_t t = 0; t < 6; t++) {
        if (kaSeaGetEntityCount(enc_, t) == 0)
            continue;
        ASSERT_EQ(kaSeaGetEntityOpCapa(enc_, 0, t, &capa), 0);
        EXPECT_EQ(capa, enc_->op_capa[t]);
        ASSERT_EQ(kaSeaGetEntityAcessCapa(enc_, 0, t, &capa), 0);
        EXPECT_EQ(capa, enc_->access_capa[t]);
    }
    EXPECT_EQ(kaSeaGetEntityOpCapa(enc_, 2, KA_SES_ENTI_POWER_SUPPLY, &capa), -2);

    /* Id strings: length plus one, cut at 48 with 47 characters and a NUL. */
    kaSeaEntity &e = enc_->enti_lists[KA_SES_ENTI_POWER_SUPPLY].entitys[0];
    // The copy below brings no terminator, so clearing the field first is what ends the text after
    // five characters. The reported length is then 5 + 1 = 6.
    std::memset(e.id, 0, sizeof e.id);
    std::memcpy(e.id, "PSU A", 5);
    char buf[48];
    uint32_t len = 99;
    ASSERT_EQ(kaSeaGetEntityIdString(enc_, 0, KA_SES_ENTI_POWER_SUPPLY, buf, &len), 0);
    EXPECT_EQ(len, 6u);
    EXPECT_STREQ(buf, "PSU A");
    std::memset(e.id, 'x', 47);
    e.id[47] = '\0';
    ASSERT_EQ(kaSeaGetEntityIdString(enc_, 0, KA_SES_ENTI_POWER_SUPPLY, buf, &len), 0);
    EXPECT_EQ(len, 48u);
    EXPECT_EQ(std::string(buf), std::string(47, 'x'));
    std::memset(e.id, 'y', 48);   /* no terminator at all */
    // A null buffer asks for the length alone. The 48 'y' have no NUL, so the length is held at
    // 48, and the copy that follows gives up the last character to make room for one.
    ASSERT_EQ(kaSeaGetEntityIdString(enc_, 0, KA_SES_ENTI_POWER_SUPPLY, nullptr, &len), 0);
    EXPECT_EQ(len, 48u);
    ASSERT_EQ(kaSeaGetEntityIdString(enc_, 0, KA_SES_ENTI_POWER_SUPPLY, buf, &len), 0);
    EXPECT_EQ(std::string(buf), std::string(47, 'y'));
    // A refused call sets the length to 0, so the 48 left from the previous call cannot be taken
    // for a result.
    EXPECT_EQ(kaSeaGetEntityIdString(enc_, 2, KA_SES_ENTI_POWER_SUPPLY, buf, &len), -2);
    EXPECT_EQ(len, 0u);

    const char *desc = nullptr;
    ASSERT_EQ(kaSeaGetEntityTypeDesc(enc_, KA_SES_ENTI_POWER_SUPPLY, &desc, &len), 0);
    // The text is built from pointer and length, so the check does not depend on a terminator
    // behind it.
    EXPECT_EQ(std::string(desc, len), enc_->enti_lists[KA_SES_ENTI_POWER_SUPPLY].type_text);
    EXPECT_GT(len, 0u);
    EXPECT_EQ(kaSeaGetEntityTypeDesc(enc_, KA_SES_ENTI_DRIVE, &desc, &len), -2);
    EXPECT_EQ(len, 0u);

    // The record must come back from the handle byte for byte as it was stored. Without a handle
    // the getter has no error code to give and returns null, while the setter returns -2.
    kaSeaEntityLastOp op{0x40, 1, 0x20, {1000, 5}};
    EXPECT_EQ(enc_setEntityLastOp(enc_, &op), 0);
    const kaSeaEntityLastOp *got = kaSeaGetLastEntityOp(enc_);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, &op, sizeof op), 0);
    EXPECT_EQ(kaSeaGetLastEntityOp(nullptr), nullptr);
    EXPECT_EQ(enc_setEntityLastOp(nullptr, &op), -2);

    // The two differ in byte 3 bit 4 only, which means off in a status element. This is the
    // reported state, not the request, where the same bit can mean on for a fan group.
    const uint8_t on[4] = {1, 0, 0, 0x00}, off[4] = {1, 0, 0, 0x10};
    uint32_t v = 9;
    EXPECT_EQ(kaSeaDecodeEntityPowerStatus(KA_SES_ENTI_FAN_GROUP, off, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(kaSeaDecodeEntityPowerStatus(KA_SES_ENTI_DEVICE_SLOT, on, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(kaSeaDecodeEntityPowerStatus(KA_SES_ENTI_ENCLOSURE, on, &v), -2);
}

TEST_F(Entities, LocalSideByTheBoardIdAndByTheEntities)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    /* The relative enclosure services process identifier r of page 01h
     * against the three local-side rules: the board id accessor (r odd:
     * canister 0, else 1), the locality of the two canisters (first half
     * local with r = 1, second half with r = 2) and the canister
     * information's local flag (instance r - 1). They agree for r = 1 and
     * r = 2 only; for 0 (page 01h never read), 3 and 4 the board id names a
     * canister no entity rule calls local. */
    struct Case {
        uint8_t r;
        uint32_t board;
        std::vector<int> local, info_local;
    } cases[] = {
        {0, 1, {0, 0}, {0, 0}}, {1, 0, {1, 0}, {1, 0}}, {2, 1, {0, 1}, {0, 1}},
        {3, 0, {0, 0}, {0, 0}}, {4, 1, {0, 0}, {0, 0}},
    };
    // The expected lists have two entries, and the split into halves gives one canister per side
    // only with this count.
    ASSERT_EQ(kaSeaGetCanisterEntiCount(enc_), 2);
    for (const auto &c : cases) {
        // The cast prints r as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << "r " << int(c.r));
        enc_->rel_es_proc_id = c.r;
        EXPECT_EQ(kaSeaGetSystemBoardEntityId(enc_), c.board);
        std::vector<int> local, info_local;
        for (uint32_t i = 0; i < 2; i++) {
            local.push_back(kaSeaIsLocalEntityRes(enc_, i, KA_SES_ENTI_CANISTER));
            kaSeaCanisterInfo ci{};
            ASSERT_EQ(kaSeaGetCanisterEntityInfo(enc_, i, &ci), 0);
            info_local.push_back(ci.local);
        }
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(info_local, c.info_local);
    }
}

TEST_F(Entities, ScanSwitchOffReadsNothing)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    // As a whole number 0x100 is not zero, so this also shows that the upper bits do not switch
    // the scan on.
    ASSERT_EQ(kaSeaSetEventScanSwitch(enc_, 0x100), 0);   /* low 8 bits: off */
    // Gives a running scan something to report. Without this change, the absence of events would
    // not tell a scan that is switched off from one that found nothing.
    model_status(0x17, 0, {5, 0, 0, 0});
    EXPECT_EQ(kaSeaSesEncEventScan(enc_), 0);
    EXPECT_TRUE(host_->log().empty());
    EXPECT_TRUE(events_.calls.empty());
    // A scan that is switched off counts as success, but a missing handle is still an error.
    EXPECT_EQ(kaSeaSesEncEventScan(nullptr), -2);
    EXPECT_EQ(kaSeaSetEventScanSwitch(nullptr, 1), -2);
    EXPECT_EQ(enc_event_handler_register(nullptr, collect), -2);
}

} // namespace
