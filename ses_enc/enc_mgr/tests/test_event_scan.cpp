/*
 * The event scan against the virtual enclosure, driven by status timelines
 * keyed to the reads of page 02h (one read per scan): every record the
 * handler gets, call by call; the scan's failures; the Tovak alarm-mode
 * filter over its scans.
 */
#include <ctime>

#include "ses_enc/enc_mgr/tests/monitor_fixture.h"

namespace {

using namespace montest;
using Calls = std::vector<std::vector<std::string>>;

// The helpers take the client's instance number and give the JSON fields that name that element to
// the virtual enclosure, the same "type" and "index" fields that kDuring writes out by hand. They
// are spliced into an entry's braces ahead of the change itself. The instance is looked up through
// entity() or sensor(), so the tests build their timelines after start().
class Scan : public Monitor {
protected:
    std::string slot(uint32_t i) { return ref(entity(KA_SES_ENTI_DEVICE_SLOT, i)); }
    std::string psu(uint32_t i) { return ref(entity(KA_SES_ENTI_POWER_SUPPLY, i)); }
    std::string canister(uint32_t i) { return ref(entity(KA_SES_ENTI_CANISTER, i)); }
    std::string temp(uint32_t i) { return ref(sensor(KA_SEA_SES_SENS_TEMPERATURE, i)); }
    std::string volt(uint32_t i) { return ref(sensor(KA_SEA_SES_SENS_VOLTAGE, i)); }
    std::string fan(uint32_t i) { return ref(sensor(KA_SEA_SES_SENS_FAN, i)); }
};

TEST_F(Scan, TimelineOfAShelfAsTheHandlerSeesIt)
{
    start("pmc-jbod");
    // An ASSERT that fails inside start() returns from start() alone. The test has to look for it
    // and stop, or it would go on with an enclosure that did not come up.
    if (HasFatalFailure())
        return;
    /* Scan k sees read k. */
    timeline("[{\"read\": 1, " + slot(0) + ", \"present\": false},"
             " {\"read\": 2, " + slot(0) + ", \"present\": true},"
             " {\"read\": 3, " + psu(1) + ", \"status_code\": 2, \"set\": \"00 00 00 40\"},"
             " {\"read\": 4, " + psu(1) + ", \"status_code\": 1, \"clear\": \"00 00 00 40\"},"
             " {\"read\": 5, " + temp(0) + ", \"temperature_c\": 56},"
             " {\"read\": 6, " + temp(0) + ", \"temperature_c\": 66},"
             " {\"read\": 7, " + temp(0) + ", \"temperature_c\": 24},"
             " {\"read\": 8, " + volt(0) + ", \"voltage_mv\": 11300},"
             " {\"read\": 9, " + fan(0) + ", \"status_code\": 2},"
             " {\"read\": 10, " + canister(1) + ", \"set\": \"00 c0 00 00\"}]");
    // Row k holds the calls of scan k + 1, and each string one record: class, kind and instance
    // first, the code after "c", four data bytes last. The data carry the reading, low byte first:
    // 56 C is 4Ch = 76, the 20 degree offset of an SES temperature added, and 11300 mV is 046Ah =
    // 1130, in units of 10 mV. At read 7 the temperature falls from critical to 24 C in one step,
    // so two records come in one call, critical cleared (39) before warning cleared (37). The
    // empty last row is a scan after the last change.
    const Calls want[] = {
        {{"0 0 0 i1 aC2 m1 s4 c128 00000000"}},
        {{"0 0 0 i1 a00 m1 s2 c129 00000000"}},
        {{"0 1 1 i10 a00 m1 s1 c132 01000000"}},
        {{"0 1 1 i10 aC0 m1 s1 c133 00000000"}},
        {{"1 0 0 i2 a11 m1 s3 c36 4C000000"}},
        {{"1 0 0 i2 a12 m1 s4 c38 56000000"}},
        {{"1 0 0 i2 aD8 m1 s2 c39 2C000000", "1 0 0 i2 aD4 m1 s2 c37 2C000000"}},
        {{"1 1 0 i3 a21 m1 s3 c34 6A040000"}},
        {{"1 3 0 i7 a02 m1 s4 c136 00000000"}},
        {{"0 4 1 i9 a00 m1 s1 c130 01000000", "0 4 1 i10 a00 m1 s1 c132 01000000"}},
        {},
    };
    for (size_t k = 0; k < std::size(want); k++) {
        // Record times are whole seconds. The clock is read on both sides of the scan and compared
        // inclusively, since all three readings usually fall in the same second.
        const uint32_t before = static_cast<uint32_t>(time(nullptr));
        EXPECT_EQ(scan(), want[k]) << "scan " << k + 1;
        const uint32_t after = static_cast<uint32_t>(time(nullptr));
        for (const auto &c : events_.calls)
            for (const auto &r : c) {
                EXPECT_GE(r.time, before);
                EXPECT_LE(r.time, after);
            }
    }
    // Eleven scans made eleven reads of the page. The timelines rest on this: with a second read
    // in a scan, the changes would slip to other scans than the ones expected here.
    EXPECT_EQ(enclosure().status_reads(), std::size(want));
}

TEST_F(Scan, ShelfEventsOfTheKaltaProfile)
{
    start("kalta-jbod");
    if (HasFatalFailure())
        return;
    /* The elements the profile's timeline changes, as the client names
     * them. */
    auto instance_of = [&](bool is_sensor, uint32_t type, uint32_t elem_type, uint32_t index) {
        // Finds where the client lists the element with this raw element type and index. The
        // position in the list is the instance number the records carry.
        const uint32_t n = is_sensor ? enc_->sens_lists[type].count : enc_->enti_lists[type].count;
        for (uint32_t i = 0; i < n; i++) {
            const kaSeaElem *e = is_sensor ? enc_->sens_lists[type].sensors[i].elem : enc_->enti_lists[type].entitys[i].elem;
            // List entries may have no element behind them; those are stepped over but still take
            // up an instance number.
            if (e && e->elem_type == elem_type && e->index == index)
                return static_cast<int>(i);
        }
        // No instance is negative, so an element missing from the list fails the comparison below.
        return -1;
    };
    ASSERT_EQ(instance_of(false, KA_SES_ENTI_POWER_SUPPLY, 0x02, 1), 1);
    ASSERT_EQ(instance_of(false, KA_SES_ENTI_DEVICE_SLOT, 0x17, 5), 5);
    // The instance is not simply the element index: the fan with index 2 is instance 1. The
    // expected records below use the instances, so these checks come first and tell a changed
    // numbering apart from a wrong event.
    ASSERT_EQ(instance_of(true, KA_SEA_SES_SENS_FAN, 0x03, 2), 1);
    ASSERT_EQ(instance_of(true, KA_SEA_SES_SENS_TEMPERATURE, 0x04, 2), 2);
    ASSERT_EQ(instance_of(true, KA_SEA_SES_SENS_VOLTAGE, 0x12, 1), 1);
    std::string err;
    ASSERT_TRUE(enclosure().use_timeline("shelf-events", &err)) << err;
    std::vector<std::string> got;
    /* Scans from read 39 on meet the configuration change. */
    for (int k = 1; k <= 40; k++)
        for (const auto &call : scan(k < 39 ? 0 : KA_SEA_ERR_GEN_CHANGED))
            for (const auto &r : call)
                got.push_back(std::to_string(k) + ": " + r);
    // The number before the colon is the scan, which is also the read that brought the change.
    // Scans 3 and 6 give two records for one supply, scans 27 and 36 two for one sensor that
    // returns from critical to normal, critical cleared first. The readings decode as 4Eh - 20 =
    // 58 C, 58h - 20 = 68 C, 042Eh = 10.70 V and 04B1h = 12.01 V.
    const std::vector<std::string> want = {
        "3: 0 1 1 i6 a02 m1 s4 c136 00000000",  "3: 0 1 1 i10 a00 m1 s1 c132 01000000",
        "6: 0 1 1 i6 aC0 m1 s2 c137 00000000",  "6: 0 1 1 i10 aC0 m1 s1 c133 00000000",
        "9: 0 0 5 i1 aC2 m1 s4 c128 00000000",  "12: 0 0 5 i1 a00 m1 s2 c129 00000000",
        "15: 1 3 1 i7 a02 m1 s4 c136 00000000", "18: 1 3 1 i7 aC0 m1 s2 c137 00000000",
        "21: 1 0 2 i2 a11 m1 s3 c36 4E000000",  "24: 1 0 2 i2 a12 m1 s4 c38 58000000",
        "27: 1 0 2 i2 aD8 m1 s2 c39 2C000000",  "27: 1 0 2 i2 aD4 m1 s2 c37 2C000000",
        "30: 1 1 1 i3 a21 m1 s3 c34 6A040000",  "33: 1 1 1 i3 a22 m1 s4 c32 2E040000",
        "36: 1 1 1 i3 aE8 m1 s2 c33 B1040000",  "36: 1 1 1 i3 aE4 m1 s2 c35 B1040000",
    };
    EXPECT_EQ(got, want) << "nothing after the configuration change of read 39";
}

TEST_F(Scan, EveryChangeOfAnElementInCallsOfFive)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    // Nine bits are set in one read: one in 80h, three in 0Eh, five in 5Eh. Each gives a record of
    // its own, so the handler gets a full call of five and a second one with the other four.
    timeline("[{\"read\": 1, " + psu(0) + ", \"set\": \"00 80 0e 5e\"}]");
    const Calls want = {
        {"0 1 0 i3 a12 m1 s4 c136 00000000", "0 1 0 i3 a22 m1 s4 c136 00000000",
         "0 1 0 i4 a12 m1 s4 c136 00000000", "0 1 0 i2 a12 m1 s4 c136 00000000",
         "0 1 0 i2 a11 m1 s4 c136 00000000"},
        {"0 1 0 i5 aC2 m1 s4 c134 00000000", "0 1 0 i6 a02 m1 s4 c136 00000000",
         "0 1 0 i9 a00 m1 s1 c130 01000000", "0 1 0 i10 a00 m1 s1 c132 01000000"},
    };
    EXPECT_EQ(scan(), want);
    // The bits are still set at read 2, as nothing in the timeline clears them. A scan reports
    // differences from the baseline, not conditions that last.
    EXPECT_EQ(scan(), Calls{}) << "the baseline moved on";
}

/* The calls of one scan in short: "class kind instance: code code ...". */
std::vector<std::string> summary(const Collector &c)
{
    // The element is taken from the first record of a call and only the codes from the rest, so "0
    // 1 0: 134 136 130 132" is one call of four records for supply 0. Splits stay visible because
    // each call is an entry of its own.
    std::vector<std::string> out;
    for (const auto &call : c.calls) {
        std::string line;
        for (const auto &r : call) {
            if (line.empty())
                line = std::to_string(r.ev_class) + " " + std::to_string(r.kind) + " " + std::to_string(r.instance) + ":";
            line += " " + std::to_string(r.code);
        }
        out.push_back(line);
    }
    return out;
}

/* ------------------------------------------- handler changes during delivery */

/* Two handlers that log their calls ("A 5 c136": which, how many records,
 * the first one's code); at the at-th call of either, then is registered
 * (none: unregistered). */
struct Relay {
    // A handler is given the owner and the list, not the enclosure handle, so the handle is kept
    // here for registering from inside a call.
    kaSeaEnc *enc = nullptr;
    std::vector<std::string> calls;
    // Counts the calls of both handlers together. It is raised before it is compared with at, so
    // an at of 0 never matches and the handler stays as it was.
    int n = 0;
    int at = 0;
    kaSeaEventHandler then = nullptr;
};

// The letter is a template argument so that relay<'A'> and relay<'B'> are two functions with the
// same body. Registering the one in place of the other is then a real change of handler, and the
// log shows which of them ran.
template <char Name>
int relay(void *owner, kaSeaEventList *list)
{
    auto *r = static_cast<Relay *>(owner);
    r->calls.push_back(std::string(1, Name) + " " + std::to_string(list->count) + " c" +
                       std::to_string(list->records[0].code));
    // This registers while the scan is still delivering, between two calls and possibly in the
    // middle of one element's records. The call is logged first, so the call that makes the change
    // still shows under the old handler.
    if (++r->n == r->at)
        enc_event_handler_register(r->enc, r->then);
    return 0;
}

struct HandlerChange {
    const char *what;
    int at;
    kaSeaEventHandler then;
    std::vector<std::string> calls;
};

// Unchanged, the scan makes four calls: slot 0 with 1 record, supply 0 with 5 and 4, supply 1 with
// 1. Each case cuts or redirects that sequence after call number at. With B registered in call 2,
// A has had calls 1 and 2 and B gets 3 and 4, so the rest of a split goes to the new handler. With
// none registered, the remaining calls are not made, not even the second half of a split.
const HandlerChange kHandlerChanges[] = {
    {"nothing changes", 0, nullptr, {"A 1 c128", "A 5 c136", "A 4 c134", "A 1 c132"}},
    {"none at the call before a split", 1, nullptr, {"A 1 c128"}},
    {"none at the first call of a split", 2, nullptr, {"A 1 c128", "A 5 c136"}},
    {"none at the last call of a split", 3, nullptr, {"A 1 c128", "A 5 c136", "A 4 c134"}},
    {"another at the first call of a split", 2, relay<'B'>, {"A 1 c128", "A 5 c136", "B 4 c134", "B 1 c132"}},
    {"another at the last call of a split", 3, relay<'B'>, {"A 1 c128", "A 5 c136", "A 4 c134", "B 1 c132"}},
    {"itself again at the first call", 2, relay<'A'>, {"A 1 c128", "A 5 c136", "A 4 c134", "A 1 c132"}},
};

class HandlerChanges : public Scan, public ::testing::WithParamInterface<HandlerChange> {};

TEST_P(HandlerChanges, CallGoesToCurrentHandler)
{
    const HandlerChange &c = GetParam();
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    /* Slot 0 one record, supply 0 nine (calls of 5 and 4), supply 1 one. */
    timeline("[{\"read\": 1, \"changes\": [{" + slot(0) + ", \"present\": false}, {" + psu(0) +
             ", \"set\": \"00 80 0e 5e\"}, {" + psu(1) + ", \"set\": \"00 00 00 40\"}]}]");
    Relay r{enc_, {}, 0, c.at, c.then};
    // relay() casts the owner back to a Relay, so the owner must be set before the first scan. The
    // object lives on the stack of this test and outlasts both scans.
    kaSeaSetSesEncOwner(enc_, &r);
    ASSERT_EQ(enc_event_handler_register(enc_, relay<'A'>), 0);
    EXPECT_EQ(kaSeaSesEncEventScan(enc_), 0);
    EXPECT_EQ(r.calls, c.calls);
    /* The baselines moved on, records delivered or not. */
    r.calls.clear();
    // The call count runs on from the first scan, so the switch is turned off rather than left to
    // match a later call.
    r.at = 0;
    // The case may have ended with B or with no handler. A is put back, so that silence in the
    // next scan means there was nothing to report.
    ASSERT_EQ(enc_event_handler_register(enc_, relay<'A'>), 0);
    EXPECT_EQ(kaSeaSesEncEventScan(enc_), 0);
    EXPECT_TRUE(r.calls.empty());
}

void PrintTo(const HandlerChange &c, std::ostream *os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerChanges, ::testing::ValuesIn(kHandlerChanges), venc_test::CaseName());

/* ------------------------------------------ what a handler does during a scan */

enum class During { Reread02, PowerOffSlot2, WriteThresholds, Refresh05, SlotInfo };

// The timeline's read 1 belongs to the scan itself. Read 2 is the one the handler causes, if its
// action reads page 02h, or else the one of the next scan.
struct DuringCase {
    const char *what;
    int at;                        /* the handler acts in its at-th call */
    const char *read2;             /* timeline changes keyed to read 2, or none */
    const char *fault;             /* or none */
    During action;
    int action_rc;
    std::vector<std::string> scan; /* the calls of the scan */
    int scan_rc;
    std::vector<std::string> next; /* of the scan after it */
    int next_rc;
};

// One record for slot 0, then the nine of supply 0 split into five and four. A case that expects
// this list says that the handler's action left the running scan alone.
const std::vector<std::string> kWholeScan = {"0 0 0: 128", "0 1 0: 136 136 136 136 136", "0 1 0: 134 136 130 132"};
const int kGen = KA_SEA_ERR_GEN_CHANGED;

// In the first three cases the scan goes on with the page it read itself, and what the handler's
// action brought to light is left for the next scan. In the others the enclosure's generation
// changes under the handler: the call in progress is the last one, even in the middle of a split,
// and this scan and the next both return kGen. The plain re-read of page 02h returns 0 to the
// handler even then, and it is the scan that reports the change; the control and the reads of
// pages 05h and 07h return kGen themselves.
const DuringCase kDuring[] = {
    {"page 02h read again", 1, "\"type\": 23, \"index\": 1, \"present\": false", nullptr, During::Reread02, 0,
     kWholeScan, 0, {"0 0 1: 128"}, 0},
    {"a slot powered off", 1, "\"type\": 23, \"index\": 1, \"present\": false", nullptr, During::PowerOffSlot2, 0,
     kWholeScan, 0, {"0 0 1: 128", "0 0 2: 134"}, 0},
    {"thresholds written", 1, nullptr, nullptr, During::WriteThresholds, 0, kWholeScan, 0, {"1 0 0: 36"}, 0},
    {"page 02h read again meets a configuration change", 1, "\"bump\": true", nullptr, During::Reread02, 0,
     {"0 0 0: 128"}, kGen, {}, kGen},
    {"a control meets a configuration change", 1, "\"bump\": true", nullptr, During::PowerOffSlot2, kGen,
     {"0 0 0: 128"}, kGen, {}, kGen},
    {"page 05h read meets a configuration change", 1, nullptr, "rdr/05=bump", During::Refresh05, kGen,
     {"0 0 0: 128"}, kGen, {}, kGen},
    {"page 07h read meets a configuration change", 1, nullptr, "rdr/07=bump", During::SlotInfo, kGen,
     {"0 0 0: 128"}, kGen, {}, kGen},
    {"configuration change in the first call of a split", 2, "\"bump\": true", nullptr, During::Reread02, 0,
     {"0 0 0: 128", "0 1 0: 136 136 136 136 136"}, kGen, {}, kGen},
};

class DuringScan : public Scan, public ::testing::WithParamInterface<DuringCase> {};

TEST_P(DuringScan, OwnPageOrGenChanged)
{
    const DuringCase &c = GetParam();
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    // Both changes are keyed to read 1, so the scan has records for two elements and the handler
    // can act with more calls still to come.
    std::string tl = "[{\"read\": 1, \"changes\": [{" + slot(0) + ", \"present\": false}, {" + psu(0) +
                     ", \"set\": \"00 80 0e 5e\"}]}";
    if (c.read2)
        tl += std::string(", {\"read\": 2, ") + c.read2 + "}";
    timeline(tl + "]");
    if (c.fault)
        fault(c.fault);
    int calls = 0;
    events_.during = [&] {
        // Acts in one call only. The calls before and after it just get collected, and the
        // action's own traffic cannot set it off again.
        if (++calls != c.at)
            return;
        // The slot 0 sensor's 24 C lies over the second limit, 20, and under the first, 60. The
        // next scan therefore reports a high warning, code 36, with no change in temperature.
        const int32_t thresholds[4] = {60, 20, 5, 0};   /* sensor 0 reads 24 C */
        char sas[16];
        // A value that is not 0, so that an action left out of the switch cannot pass for one that
        // worked.
        int rc = -99;
        switch (c.action) {
        case During::Reread02: rc = om_ses_get_status_refresh(enc_, 0x02); break;
        case During::PowerOffSlot2: rc = kaSeaEntityPowerControl(enc_, 2, KA_SES_ENTI_DEVICE_SLOT, 0); break;
        case During::WriteThresholds: rc = kaSeaSetTempSensorThreshold(enc_, thresholds, 0); break;
        case During::Refresh05: rc = kaSeaRefreshSensorThreshold(enc_); break;
        case During::SlotInfo: rc = kaSeaGetAdSlotEntityInfo(enc_, 0, sas); break;
        }
        EXPECT_EQ(rc, c.action_rc);
    };
    scan(c.scan_rc);
    EXPECT_EQ(summary(events_), c.scan);
    if (c.action_rc == kGen) {
        EXPECT_TRUE(sent("sd").empty()) << "nothing sent on a stale model";
    }
    // The callback refers to locals of this test while events_ belongs to the fixture, so it is
    // taken out before they go. It also keeps the next scan free of any action.
    events_.during = nullptr;
    scan(c.next_rc);
    EXPECT_EQ(summary(events_), c.next);
}

void PrintTo(const DuringCase &c, std::ostream *os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, DuringScan, ::testing::ValuesIn(kDuring), venc_test::CaseName());

/* A scan whose page read fails, or meets a configuration change, against
 * what it returns and what the status getters return after it. */
enum class Change { None, Generation, Shape };

struct PageFailure {
    const char *what;
    const char *fault;   /* on the scan's page read, or none */
    Change change;       /* of the enclosure's configuration before the scan */
    int scan_rc;
    int getter_rc;       /* the status getters after that scan */
};

class ScanFailures : public Scan, public ::testing::WithParamInterface<PageFailure> {};

// A failed read is passing: the getters go on returning 0 after it. A configuration change is not,
// and the getters return the same error as the scan. The cut page is the counterpart of the last
// case, a wrong length with the generation unchanged, and it has a result of its own.
const PageFailure kPageFailures[] = {
    {"read fails", "rdr/02=errno:EIO", Change::None, -1, 0},
    {"enclosure busy", "rdr/02=busypage", Change::None, -1, 0},
    {"page cut short", "rdr/02=lie:-4", Change::None, KA_SEA_SHORT_PAGE, 0},
    {"configuration changed at the same length", nullptr, Change::Generation, KA_SEA_ERR_GEN_CHANGED,
     KA_SEA_ERR_GEN_CHANGED},
    {"configuration changed with an element less", nullptr, Change::Shape, KA_SEA_ERR_GEN_CHANGED,
     KA_SEA_ERR_GEN_CHANGED},
};

TEST_P(ScanFailures, ScanAndGetterResults)
{
    const PageFailure &c = GetParam();
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *s0 = entity(KA_SES_ENTI_DEVICE_SLOT, 0);
    ASSERT_NE(s0, nullptr);
    // Copies the four bytes of the status element, so the comparison later is against the values
    // of now and not against the same memory.
    auto baseline = [&] { return std::vector<uint8_t>(s0->prev_stat, s0->prev_stat + 4); };
    const std::vector<uint8_t> before = baseline();
    /* A change a scan that works would report. */
    model_status(0x17, 0, {5, 0, 0, 0});
    if (c.fault)
        fault(c.fault);
    if (c.change != Change::None)
        enclosure().with_model([&](venc::Model &m) {
            if (c.change == Change::Shape)
                m.types.back().elements.pop_back();
            // Raised for both kinds of change, since an enclosure with an element less has a new
            // configuration too.
            m.generation++;
        });
    const bool lasting = c.change != Change::None;
    EXPECT_EQ(scan(c.scan_rc), Calls{});
    EXPECT_EQ(baseline(), before) << "nothing analysed";

    kaSeaHddSlotStatus hs{};
    kaSeaPsuInfo psu{};
    kaSeaTempInfo temp{};
    kaSeaCoolingInfo fan{};
    uint8_t raw[4];
    // The getters run before the faults are cleared, and each must give the same result, whether
    // it reads a slot, a supply, a sensor or raw status bytes.
    EXPECT_EQ(kaSeaGetAdSlotEntityStatus(enc_, 1, &hs), c.getter_rc);
    EXPECT_EQ(kaSeaGetPusEntityStatus(enc_, 0, &psu), c.getter_rc);
    EXPECT_EQ(kaSeaGetEntityStatus(enc_, 0, KA_SES_ENTI_DEVICE_SLOT, raw), c.getter_rc);
    EXPECT_EQ(kaSeaGetTempSensorStatus(enc_, 0, 0, &temp), c.getter_rc);
    EXPECT_EQ(kaSeaSesFanSensorStatus(enc_, 0, &fan), c.getter_rc);
    EXPECT_EQ(kaSeaGetSensorStatus(enc_, 0, KA_SEA_SES_SENS_VOLTAGE, raw), c.getter_rc);
    EXPECT_EQ(enc_temp_inspect(enc_), lasting ? KA_SEA_ERR_GEN_CHANGED : 0);

    enclosure().clear_faults();
    if (lasting) {
        /* This handle's model is stale for good. */
        EXPECT_EQ(scan(KA_SEA_ERR_GEN_CHANGED), Calls{});
        EXPECT_EQ(baseline(), before);
    } else {
        // The failed scan has cost nothing but time: the slot's change is reported by the first
        // scan that works.
        EXPECT_EQ(scan(), (Calls{{"0 0 0 i1 aC2 m1 s4 c128 00000000"}}));
    }
}

void PrintTo(const PageFailure &c, std::ostream *os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanFailures, ::testing::ValuesIn(kPageFailures), venc_test::CaseName());

TEST_F(Scan, SwitchedOffOrWithoutHandlerTheBaselinesMoveOn)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    // Reads 1 and 3 bring changes that nobody is told about, one with the switch off and one with
    // no handler. Reads 2 and 4 show that neither is made up for later, and read 5 that reporting
    // works again.
    timeline("[{\"read\": 1, " + slot(0) + ", \"present\": false},"
             " {\"read\": 3, " + slot(0) + ", \"present\": true},"
             " {\"read\": 5, " + slot(1) + ", \"present\": false}]");
    g_event_test_enable = 0;
    EXPECT_EQ(scan(), Calls{});
    // The switch is global to the process, so it also has to be on again for the tests that
    // follow.
    g_event_test_enable = 1;
    EXPECT_EQ(scan(), Calls{}) << "a change made while switched off is never reported";
    ASSERT_EQ(enc_event_handler_register(enc_, nullptr), 0);
    // With no handler there is nothing to collect, so the scan is called directly. It counts as
    // read 3 all the same.
    EXPECT_EQ(kaSeaSesEncEventScan(enc_), 0);
    ASSERT_EQ(enc_event_handler_register(enc_, collect), 0);
    EXPECT_EQ(scan(), Calls{});
    EXPECT_EQ(scan(), (Calls{{"0 0 1 i1 aC2 m1 s4 c128 00000000"}}));
}

TEST_F(Scan, KindByteOfSesfwup)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    timeline("[{\"read\": 1, " + slot(2) + ", \"present\": false}, {\"read\": 2, " + psu(0) +
             ", \"set\": \"00 80 00 00\"}, {\"read\": 3, " + fan(1) + ", \"status_code\": 2}]");
    // Under these settings the kind, the second number, is one higher than in the other tests: 1
    // for a slot instead of 0, 2 for a supply instead of 1, 4 for a fan instead of 3. Codes and
    // the other fields stay the same.
    kaSeaSettingsSelect(&g_settings_sesfwup);
    EXPECT_EQ(scan(), (Calls{{"0 1 2 i1 aC2 m1 s4 c128 00000000"}}));
    EXPECT_EQ(scan(), (Calls{{"0 2 0 i9 a00 m1 s1 c130 01000000"}}));
    EXPECT_EQ(scan(), (Calls{{"1 4 1 i7 a02 m1 s4 c136 00000000"}}));
}

/* ---------------------------------------------------- Tovak alarm mode */

class AlarmMode : public Scan {
protected:
    // If start() fails fatally in here, gtest does not run the test body, so these tests need no
    // check of their own.
    void SetUp() override { start("tovak-rbod"); }
    /* Scans, each giving its records and the element's alarm mode after. */
    void expect_scans(kaSeaElem *e, const std::vector<Calls> &want, const std::vector<int> &mode)
    {
        // The modes are read by the same index as the calls, so mode needs an entry for every
        // entry of want.
        for (size_t k = 0; k < want.size(); k++) {
            EXPECT_EQ(scan(), want[k]) << "scan " << k + 1;
            EXPECT_EQ(e->alarm_mode, mode[k]) << "after scan " << k + 1;
        }
    }
};

TEST_F(AlarmMode, ThresholdCrossingReportedAtTheThirdScanAndItsClearingToo)
{
    ASSERT_EQ(kaSeaGetEncType(enc_), 5u);
    kaSeaElem *t3 = sensor(KA_SEA_SES_SENS_TEMPERATURE, 3);
    ASSERT_NE(t3, nullptr);
    /* 56 C is at the high warning threshold (55 C); 26 C is back below. */
    timeline("[{\"read\": 1, " + temp(3) + ", \"temperature_c\": 56},"
             " {\"read\": 5, " + temp(3) + ", \"temperature_c\": 26}]");
    // The filter sees the crossing at scan 1 and switches the sensor to alarm mode, holds it
    // through scan 2, reports at scan 3 and leaves alarm mode at scan 4, with nothing more to say.
    expect_scans(t3, {{}, {}, {{"1 0 3 i2 a11 m1 s3 c36 4C000000"}}, {}}, {1, 1, 1, 0});
    EXPECT_EQ(t3->temp_event_active, 1);
    // Counter 4 belongs to the high warning and counter 5, below, to its clearing. Three is the
    // number of scans that saw the change before it was told.
    EXPECT_EQ(t3->event_count[4], 3u);
    EXPECT_EQ(t3->stat_pending, 0);
    EXPECT_EQ(t3->prev_stat[3] & 0x04, 0x04) << "the crossing is the baseline now";
    // Scans 5 to 8 go through the same course for the way back. The reported 2Eh is 46, which is
    // 26 C with the offset of 20.
    expect_scans(t3, {{}, {}, {{"1 0 3 i2 aD4 m1 s2 c37 2E000000"}}, {}}, {1, 1, 1, 0});
    EXPECT_EQ(t3->temp_event_active, 0);
    EXPECT_EQ(t3->event_count[5], 3u);
    EXPECT_EQ(scan(), Calls{});
}

TEST_F(AlarmMode, SingleScanSpikeIsNeverReported)
{
    kaSeaElem *t3 = sensor(KA_SEA_SES_SENS_TEMPERATURE, 3);
    ASSERT_NE(t3, nullptr);
    timeline("[{\"read\": 1, \"for_reads\": 1, " + temp(3) + ", \"temperature_delta_c\": 30}]");
    // The rise lasts for one read. Alarm mode still runs its full course of three scans, but the
    // count stays at 1, short of the three that a report takes.
    expect_scans(t3, {{}, {}, {}, {}, {}}, {1, 1, 1, 0, 0});
    EXPECT_EQ(t3->event_count[4], 1u);
    EXPECT_EQ(t3->temp_event_active, 0);
}

TEST_F(AlarmMode, MonitoringLoopOnTheEnclosureClock)
{
    kaSeaElem *t3 = sensor(KA_SEA_SES_SENS_TEMPERATURE, 3);
    ASSERT_NE(t3, nullptr);
    /* The client scans every 10 s of a clock the test holds. A glitch to
     * 70 C shows in the scan at 20 s only; the real rise to 56 C from 55 s
     * is reported by the third scan that sees it. */
    uint64_t now_ns = 0;
    // The callback reads now_ns by reference, so the loop moves the enclosure's time just by
    // assigning to it.
    enclosure().set_clock([&] { return now_ns; });
    timeline("[{\"at_s\": 15, " + temp(3) + ", \"temperature_c\": 70},"
             " {\"at_s\": 25, " + temp(3) + ", \"temperature_c\": 26},"
             " {\"at_s\": 55, " + temp(3) + ", \"temperature_c\": 56}]");
    std::vector<std::string> reported;
    // The glitch lasts from 15 s to 25 s, so its alarm mode covers the scans at 20, 30 and 40 s
    // and is over at 50 s. The rise is first seen at 60 s, starts a count of its own and is
    // reported at 80 s, and the scan at 90 s ends alarm mode.
    for (int t = 10; t <= 100; t += 10) {
        // Widened before the multiplication: 10 s in nanoseconds is already too large for a 32-bit
        // int.
        now_ns = static_cast<uint64_t>(t) * 1'000'000'000;
        for (const auto &call : scan())
            for (const auto &r : call)
                reported.push_back(std::to_string(t) + "s " + r);
    }
    EXPECT_EQ(reported, std::vector<std::string>{"80s 1 0 3 i2 a11 m1 s3 c36 4C000000"});
    EXPECT_EQ(t3->alarm_mode, 0);
    EXPECT_EQ(t3->temp_event_active, 1);
}

TEST_F(AlarmMode, FanFailureAndRecoveryHeldTwice)
{
    kaSeaElem *f0 = sensor(KA_SEA_SES_SENS_FAN, 0);
    ASSERT_NE(f0, nullptr);
    timeline("[{\"read\": 1, " + fan(0) + ", \"status_code\": 2},"
             " {\"read\": 5, " + fan(0) + ", \"status_code\": 1}]");
    expect_scans(f0, {{}, {}, {{"1 3 0 i7 a02 m1 s4 c136 00000000"}}, {}}, {1, 1, 1, 0});
    expect_scans(f0, {{}, {}, {{"1 3 0 i7 aC0 m1 s2 c137 00000000"}}, {}}, {1, 1, 1, 0});
}

TEST_F(AlarmMode, EnclosureFaultHeldTwiceItsBaselineTakenWhenReported)
{
    kaSeaElem *box = entity(KA_SES_ENTI_ENCLOSURE, 0);
    ASSERT_NE(box, nullptr);
    timeline("[{\"read\": 1, " + ref(box) + ", \"set\": \"00 00 02 00\"}]");
    EXPECT_EQ(scan(), Calls{});
    EXPECT_EQ(scan(), Calls{});
    EXPECT_EQ(scan(), (Calls{{"0 2 0 i10 a00 m1 s1 c132 01000000"}}));
    // Reporting and leaving alarm mode are two steps. At scan 3 the baseline has moved but the
    // mode is still 1; scan 4 clears it.
    EXPECT_EQ(box->alarm_mode, 1);
    EXPECT_EQ(box->stat_pending, 0) << "taken as the baseline at once";
    EXPECT_EQ(box->prev_stat[2] & 0x02, 0x02);
    EXPECT_EQ(scan(), Calls{});
    EXPECT_EQ(box->alarm_mode, 0);
    EXPECT_EQ(scan(), Calls{});
}

/* A change the filter does not hold back, made while the element is in
 * alarm mode, against the events of five scans. */
struct AlarmChange {
    const char *what;
    const char *timeline;   /* with FAN0, ENCL, TEMP3 for the elements */
    std::vector<std::vector<std::string>> scans;
};

// The filter holds back the failure, not the element: OFF (134), removal (128) and identify (130)
// are reported in the scan that sees them, while the fault keeps its date at scan 3. A fan pulled
// during the hold is reported as removed, and its held failure is not told afterwards.
const AlarmChange kAlarmChanges[] = {
    {"fan fails with OFF set: off once, failure at scan 3",
     "[{\"read\": 1, FAN0, \"status_code\": 2, \"set\": \"00 00 00 10\"}]",
     {{"1 3 0: 134"}, {}, {"1 3 0: 136"}, {}, {}}},
    {"fan pulled while its failure is held: removed once",
     "[{\"read\": 1, FAN0, \"status_code\": 2}, {\"read\": 2, FAN0, \"present\": false}]",
     {{}, {"1 3 0: 128"}, {}, {}, {}}},
    {"enclosure identifies while its fault is held: identify once",
     "[{\"read\": 1, ENCL, \"set\": \"00 00 02 00\"}, {\"read\": 2, ENCL, \"set\": \"00 80 00 00\"}]",
     {{}, {"0 2 0: 130"}, {"0 2 0: 132"}, {}, {}}},
    /* Kept as the filter holds it: the critical crossing counts from the
     * second scan and has its two scans when the warning is reported and
     * becomes the baseline with it. */
    {"a second crossing while the first is held",
     "[{\"read\": 1, TEMP3, \"temperature_c\": 56}, {\"read\": 2, TEMP3, \"temperature_c\": 66}]",
     {{}, {}, {"1 0 3: 36"}, {}, {}}},
};

class AlarmChanges : public AlarmMode, public ::testing::WithParamInterface<AlarmChange> {};

TEST_P(AlarmChanges, ToldOnce)
{
    const AlarmChange &c = GetParam();
    std::string tl = c.timeline;
    // The first entry spells out its pair type, which the braced entries after it take over. Every
    // occurrence of a name is replaced, which comes to an end because the inserted element fields
    // do not contain the name.
    for (const auto &[key, elem] : {std::pair<std::string, std::string>{"FAN0", fan(0)},
                                    {"ENCL", ref(entity(KA_SES_ENTI_ENCLOSURE, 0))}, {"TEMP3", temp(3)}})
        for (size_t at; (at = tl.find(key)) != std::string::npos;)
            tl.replace(at, key.size(), elem);
    timeline(tl);
    // All five scans are compared, the empty ones included, which is what shows that a change is
    // not told a second time.
    for (size_t k = 0; k < c.scans.size(); k++) {
        scan();
        EXPECT_EQ(summary(events_), c.scans[k]) << "scan " << k + 1;
    }
}

void PrintTo(const AlarmChange &c, std::ostream *os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmChanges, ::testing::ValuesIn(kAlarmChanges), venc_test::CaseName());

TEST_F(AlarmMode, EntitiesOtherThanTheEnclosureAreNotFiltered)
{
    // A slot on the same enclosure type is reported by the first scan that sees it, without the
    // two scans of delay.
    timeline("[{\"read\": 1, " + slot(5) + ", \"present\": false}]");
    EXPECT_EQ(scan(), (Calls{{"0 0 5 i1 aC2 m1 s4 c128 00000000"}}));
    EXPECT_EQ(scan(), Calls{});
}

} // namespace
