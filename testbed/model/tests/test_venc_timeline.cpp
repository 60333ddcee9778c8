/*
 * Status timelines, control effects and the threshold model as a monitoring
 * client meets them: the bytes of pages 02h, 05h and 0Ah read through
 * execute(), read by read and on a clock the test moves.
 */
#include "testbed/model/tests/venc_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace venc::test {
namespace {

/* A small shelf: page 02h offsets of each element are fixed below. */
constexpr const char *kShelf = R"({
  "name": "timeline-shelf",
  "generation": 7,
  "subenclosures": [{"id": 0, "vendor": "VENC", "product": "TIMELINE", "revision": "0001",
                     "logical_id": "5000ccab04000000"}],
  "types": [
    {"type": 23, "text": "Slots", "count": 2,
     "element": {"status": "01 00 00 00", "aes": true, "descriptor": "Slot{i:02}",
                 "phys": [{"device_type": 1, "target_ports": 8,
                           "attached_sas_address": "5000c50000000100+i",
                           "sas_address": "5000c50000000200+i"}]}},
    {"type": 2, "text": "PSU", "count": 2, "element": {"status": "01 00 00 20"}},
    {"type": 3, "text": "Fans", "count": 2,
     "element": {"status": "01 00 00 20", "fan_rpm": 3000, "speed_code": 3}},
    {"type": 4, "text": "Temp", "count": 2,
     "element": {"status": "01 00 00 00", "threshold": "55 4b 19 14", "temperature_c": 30}},
    {"type": 18, "text": "Volt", "count": 1,
     "element": {"status": "01 00 00 00", "threshold": "14 0a 0a 14", "voltage_mv": 12000}},
    {"type": 19, "text": "Curr", "count": 1,
     "element": {"status": "01 00 00 00", "threshold": "14 0a 00 00", "current_ma": 5000}},
    {"type": 14, "text": "Encl", "count": 1, "element": {"status": "01 00 00 00"}}
  ]
})";

// Page 02h/05h offsets of the elements (overall descriptors in between).
constexpr size_t kSlot0 = 12, kSlot1 = 16, kPsu0 = 24, kPsu1 = 28, kFan0 = 36, kFan1 = 40, kTemp0 = 48,
                 kTemp1 = 52, kVolt = 60, kCurr = 68, kEncl = 76, kPage02Size = 80;
// Page 0Ah: slot 0's phy descriptor, attached device type and address.
constexpr size_t kSlot0Phy = 16, kSlot1Phy = 52;

using Bytes = std::vector<uint8_t>;

// Copies the four-byte descriptor of one element. The offset is a byte position in the page, not
// an element index, and off + 4 must not pass the end of the page.
Bytes at(const Bytes &page, size_t off)
{
    return Bytes(page.begin() + std::ptrdiff_t(off), page.begin() + std::ptrdiff_t(off + 4));
}

/* The control page a client builds from the status page it just read:
 * header and generation code restated, no element selected. */
Bytes control_from(const Bytes &status)
{
    // Control, status and threshold pages share one layout, so the size and the k... offsets of
    // the status page serve here too. Zero fill leaves the SELECT bit, bit 7 of a descriptor's
    // first byte, clear everywhere; a test sets it for the element it wants to change.
    Bytes c(status.size(), 0);
    c[0] = 0x02;
    // Bytes 2 and 3 are the page length, and bytes 4 to 7 the generation code, without which the
    // request would be refused as stale. Byte 1 stays zero, because in the status page it holds
    // the summary flags.
    std::copy(status.begin() + 2, status.begin() + 8, c.begin() + 2);
    return c;
}

// A test has to call build() before it uses read(), status() or send(), because e_ is empty until
// then. Each build() creates a new enclosure with its own model and read count.
class Shelf : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err;
        // Parsing the bare shelf first makes a mistake in kShelf show up by itself, before any
        // extra keys are merged in.
        auto cfg = parse_profile(kShelf, &err);
        ASSERT_TRUE(cfg) << err;
        cfg_ = *cfg;
    }
    /* The shelf with extra profile keys merged in (JSON object text). */
    void build(const std::string &extra = "")
    {
        std::string text = kShelf;
        if (!extra.empty()) {
            // Drops the outer closing brace and appends the new keys before a fresh one. The extra
            // text must therefore be bare members such as "fan_settle_s": 5, with neither
            // enclosing braces nor a leading comma.
            text.erase(text.rfind('}'));
            text += "," + extra + "}";
        }
        std::string err;
        auto cfg = parse_profile(text, &err);
        ASSERT_TRUE(cfg) << err;
        // The enclosure takes its time from clock_, so only advance_s() in a test makes time
        // events and fan delays progress.
        e_ = std::make_unique<Enclosure>(std::move(*cfg), clock_.clock());
    }
    // Goes through execute(), so reading page 02h here advances the read count that timelines
    // follow. Reads of other pages do not, which lets a test look at page 0Ah between two status
    // reads.
    Bytes read(uint8_t code)
    {
        ScsiResponse r = e_->execute(rdr(code));
        EXPECT_EQ(r.status, 0) << "page " << int(code);
        return r.data_in;
    }
    Bytes status() { return read(0x02); }
    ScsiResponse send(const Bytes &page) { return e_->execute(send_page(page)); }

    Config cfg_;
    // Declared before e_ so that it is destroyed after the enclosure that reads from it.
    FakeClock clock_;
    std::unique_ptr<Enclosure> e_;
};

/* ------------------------------------------------------------- timeline */

TEST_F(Shelf, ProfileTimelineChangesStatusAtTheKthRead)
{
    // Changes stay in force until a later event alters them. The set and clear values are masks
    // over the four status bytes: 20h with 40h set reads 60h, and clearing 40h gives 20h again.
    build(R"("timeline": [
      {"read": 2, "type": 2, "index": 1, "status_code": 2, "set": "00 00 00 40"},
      {"read": 3, "type": 23, "index": 0, "present": false},
      {"read": 4, "type": 2, "index": 1, "status_code": 1, "clear": "00 00 00 40"},
      {"read": 5, "type": 23, "index": 0, "present": true},
      {"read": 5, "type": 3, "index": 1, "status_code": 2, "fan_rpm": 0, "speed_code": 0}
    ])");
    const Bytes first = status();
    EXPECT_EQ(at(first, kPsu1), (Bytes{0x01, 0x00, 0x00, 0x20}));
    EXPECT_EQ(first[1], 0x00);

    // Page reads outside RECEIVE DIAGNOSTIC RESULTS and failed reads do not count.
    EXPECT_EQ(e_->page(0x02).value(), first);
    // The fault makes the next read of page 02h fail with EIO. The count must stay at 1, or the
    // supply failure planned for read 2 would come one read too early.
    ASSERT_TRUE(e_->add_fault("rdr/02@1=errno:EIO", nullptr));
    EXPECT_EQ(e_->execute(rdr(0x02)).ioctl_errno, EIO);
    EXPECT_EQ(e_->status_reads(), 1u);

    const Bytes second = status();      // the supply fails
    EXPECT_EQ(at(second, kPsu1), (Bytes{0x02, 0x00, 0x00, 0x60}));
    EXPECT_EQ(second[1], 0x02) << "CRIT in the page header";
    // The supply's descriptor and the header flags are put back to their first values, so that the
    // whole-page comparison covers every remaining byte.
    Bytes rest = second;
    std::copy_n(first.begin() + kPsu1, 4, rest.begin() + kPsu1);
    rest[1] = first[1];
    EXPECT_EQ(rest, first) << "nothing else changed";

    const Bytes third = status();       // slot 0 emptied
    // Status code 5 means not installed.
    EXPECT_EQ(at(third, kSlot0), (Bytes{0x05, 0x00, 0x00, 0x00}));
    Bytes aes = read(0x0A);
    // Bits 4 to 6 of a phy descriptor's first byte give the attached device type: 0 is none, 1 an
    // end device.
    EXPECT_EQ(aes.at(kSlot0Phy) & 0x70, 0x00) << "no attached device";
    EXPECT_EQ(be32(aes, kSlot0Phy + 4), 0u);
    EXPECT_EQ(aes.at(kSlot1Phy) & 0x70, 0x10) << "slot 1 keeps its disk";

    const Bytes fourth = status();      // the supply recovers
    EXPECT_EQ(at(fourth, kPsu1), (Bytes{0x01, 0x00, 0x00, 0x20}));
    EXPECT_EQ(fourth[1], 0x00);

    const Bytes fifth = status();       // slot refilled, fan 1 stopped
    EXPECT_EQ(at(fifth, kSlot0), (Bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(at(fifth, kFan1), (Bytes{0x02, 0x00, 0x00, 0x20}));
    EXPECT_EQ(at(fifth, kFan0), (Bytes{0x01, 0x01, 0x2C, 0x23})) << "3000 rpm, code 3";
    aes = read(0x0A);
    EXPECT_EQ(aes.at(kSlot0Phy) & 0x70, 0x10);
    // The attached SAS address takes bytes 4 to 11 of the phy descriptor, so this is its lower
    // half. The profile gives 5000c50000000100+i, and slot 0 has i = 0. Refilling the slot must
    // bring back that address, not a new one.
    EXPECT_EQ(be32(aes, kSlot0Phy + 8), 0x00000100u) << "the same disk again";
    EXPECT_EQ(status(), fifth) << "a timeline without further events leaves the page steady";
}

TEST_F(Shelf, TimeEventsFollowTheClockTheTestMoves)
{
    build();
    // Only the last event bumps the generation code; the others move one sensor across its
    // thresholds. The threshold bytes 55 4b 19 14 are 85, 75, 25 and 20, which less the offset of
    // 20 mean 65, 55, 5 and 0 C.
    ASSERT_TRUE(e_->set_timeline(R"([
      {"at_s": 10, "type": 4, "index": 0, "temperature_c": 60},
      {"at_s": 20, "type": 4, "index": 0, "temperature_c": 70},
      {"at_s": 30, "type": 4, "index": 0, "temperature_c": 3},
      {"at_s": 40, "type": 4, "index": 0, "temperature_c": 31},
      {"at_s": 50, "bump": true}
    ])", nullptr));
    struct Step {
        // Relative to the step before, so the five steps read the page at 9.5, 10, 20, 30 and 40
        // s.
        double advance_s;
        Bytes temp0;
        uint8_t flags;                  // page 02h byte 1
    };
    // A reading is stored as degrees plus 20, so 60 C is 80. In the last byte 08h and 04h mark
    // over critical and over warning, and 01h under warning; 70 C sets both over bits. In the
    // header 02h is CRIT and 04h NON-CRIT.
    const Step steps[] = {
        {9.5, {0x01, 0x00, 50, 0x00}, 0x00},        // not yet
        {0.5, {0x03, 0x00, 80, 0x04}, 0x04},        // 60 C: over warning (55), noncritical
        {10, {0x02, 0x00, 90, 0x0C}, 0x02},         // 70 C: over critical (65) too
        {10, {0x03, 0x00, 23, 0x01}, 0x04},         // 3 C: under warning (5)
        {10, {0x01, 0x00, 51, 0x00}, 0x00},         // back to normal
    };
    for (const Step &s : steps) {
        clock_.advance_s(s.advance_s);
        const Bytes p = status();
        EXPECT_EQ(at(p, kTemp0), s.temp0) << "after " << s.advance_s << " s";
        EXPECT_EQ(p[1], s.flags);
        EXPECT_EQ(at(p, kTemp1), (Bytes{0x01, 0x00, 50, 0x00}));
    }

    // The configuration change: every page carries the new generation code,
    // and a control page built before it is refused.
    const Bytes before = status();
    EXPECT_EQ(be32(before, 4), 7u);
    // Built while the code is still 7, so that it is stale once the clock reaches 50 s.
    Bytes c = control_from(before);
    c[kPsu0] = 0x80;
    clock_.advance_s(10);
    // Page 01h is read first on purpose: the time event has to take effect for whichever page is
    // asked for, not just for the status page.
    EXPECT_EQ(be32(read(0x01), 4), 8u);
    EXPECT_EQ(be32(status(), 4), 8u);
    EXPECT_EQ(be32(read(0x05), 4), 8u);
    const ScsiResponse r = send(c);
    EXPECT_EQ(codes(r), (SenseCodes{5, 0x26, 0x00}));
    EXPECT_EQ(e_->stale_generation_refusals(), 1u);
    clock_.advance_s(1000);
    EXPECT_EQ(be32(status(), 4), 8u) << "a time event happens once";
}

TEST_F(Shelf, SpikesAreUndoneAfterTheirReadsAndRepeat)
{
    // The first event applies at read 2 and again three reads later, at read 5, each time for one
    // read; times: 2 rules out read 8. The second applies two changes together at read 3 and
    // undoes both after read 4.
    build(R"("timelines": {
      "spikes": [
        {"read": 2, "every_reads": 3, "times": 2, "for_reads": 1,
         "type": 4, "index": 1, "temperature_delta_c": 15},
        {"read": 3, "for_reads": 2, "changes": [
          {"type": 18, "index": 0, "voltage_mv": 11000},
          {"type": 4, "index": 0, "temperature_c": 40}]}
      ]})");
    EXPECT_EQ(e_->timeline_names(), std::vector<std::string>{"spikes"});
    // This read would shift the spikes by one if choosing a timeline did not restart the count.
    status();                           // reads count from the choice of timeline
    ASSERT_TRUE(e_->use_timeline("spikes", nullptr));
    EXPECT_EQ(e_->status_reads(), 0u);
    std::vector<int> temp1, temp0, volt;
    for (int i = 0; i < 9; i++) {
        const Bytes p = status();
        // Undoes the offset of 20 degrees; the voltage below is stored in units of 10 mV, so 1200
        // reads as 12000.
        temp1.push_back(p[kTemp1 + 2] - 20);
        temp0.push_back(p[kTemp0 + 2] - 20);
        volt.push_back(be16(p, kVolt + 2) * 10);
    }
    EXPECT_EQ(temp1, (std::vector<int>{30, 45, 30, 30, 45, 30, 30, 30, 30}));
    EXPECT_EQ(temp0, (std::vector<int>{30, 30, 40, 40, 30, 30, 30, 30, 30}));
    EXPECT_EQ(volt, (std::vector<int>{12000, 12000, 11000, 11000, 12000, 12000, 12000, 12000, 12000}));

    std::string err;
    EXPECT_FALSE(e_->use_timeline("none", &err));
    EXPECT_NE(err.find("none"), std::string::npos);
}

TEST_F(Shelf, TimelinesThatNameNoElementOrMisspellAKeyAreRefused)
{
    build();
    // Each message must contain the given text, so that the author of a profile learns which key,
    // index or type is at fault. The shelf has two supplies, which makes index 2 the first one out
    // of range, and staus_code is misspelled on purpose.
    const struct {
        const char *text;
        const char *says;
    } cases[] = {
        {R"([{"read": 1, "type": 5, "index": 0, "status_code": 2}])", "no element type 5"},
        {R"([{"read": 1, "type": 2, "index": 2, "status_code": 2}])", "index 2"},
        {R"([{"read": 1, "type": 2, "header": 1, "index": 0, "status_code": 2}])", "header 1"},
        {R"([{"read": 1, "at_s": 3, "type": 2, "index": 0, "status_code": 2}])", "exactly one"},
        {R"([{"read": 0, "type": 2, "index": 0, "status_code": 2}])", "read"},
        {R"([{"read": 1, "type": 2, "index": 0, "staus_code": 2}])", "staus_code"},
        {R"([{"read": 1, "type": 2, "index": 0, "set": "00 40"}])", "4 bytes"},
        {R"([{"read": 1, "type": 4, "index": 0, "temperature_c": 300}])", "temperature_c"},
        {R"([{"at_s": 1, "every_reads": 2, "type": 2, "index": 0, "status_code": 2}])", "every_reads"},
        {R"([{"read": 1}])", "changes nothing"},
        {R"({"read": 1})", "list of events"},
        {R"([{"read": 1, "type": 2)", "not valid JSON"},
    };
    // A valid timeline is put in force first and no status page is read during the loop, so its
    // event at read 1 is still pending when the check below reads the page.
    ASSERT_TRUE(e_->set_timeline(R"([{"read": 1, "type": 2, "index": 0, "status_code": 3}])", nullptr));
    for (const auto &c : cases) {
        std::string err;
        EXPECT_FALSE(e_->set_timeline(c.text, &err)) << c.text;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.text << ": " << err;
    }
    EXPECT_EQ(at(status(), kPsu0)[0], 0x03) << "a refused timeline leaves the one in force";

    std::string err;
    // The same rules hold for a timeline inside a profile: the text goes in just before the last
    // brace, and it names type 9, which the shelf lacks.
    EXPECT_FALSE(parse_profile(std::string(kShelf).insert(std::string(kShelf).rfind('}'),
                                                          R"(, "timeline": [{"read": 1, "type": 9, "index": 0, "status_code": 2}])"),
                               &err));
    EXPECT_NE(err.find("timeline"), std::string::npos) << err;
}

/* -------------------------------------------------------- control effects */

struct ControlCase {
    const char *what;
    // A byte offset in page 02h, such as kFan0, not an element index.
    size_t element;
    Bytes control;                      // SELECT is set by the test
    Bytes status;                       // the element's status afterwards
};

/* Each request on its own, from the shelf as configured: the selected
 * element's status shows it, every other descriptor stays as it was. */
void check_controls(Enclosure &e, const std::vector<ControlCase> &cases, const Bytes &initial)
{
    for (const ControlCase &c : cases) {
        // Only the model is replaced. Settings given to build(), such as cooling_on_bit, have to
        // survive this, since the bit-four test depends on them. Without the reset, one request
        // would leak into the next case.
        e.with_model([&](Model &m) {
            // Back to the shelf as configured before each case.
            std::string err;
            m = parse_profile(kShelf, &err)->model;
            // Keeps the generation code equal to that of the initial page, which the comparison
            // below covers byte by byte.
            m.generation = be32(initial, 4);
        });
        ScsiResponse r = e.execute(rdr(0x02));
        ASSERT_EQ(r.data_in, initial);
        Bytes page = control_from(r.data_in);
        std::copy(c.control.begin(), c.control.end(), page.begin() + std::ptrdiff_t(c.element));
        // ORed in, so that other bits of the first byte survive: the PRDFAIL request 40h is sent
        // as C0h.
        page[c.element] |= 0x80;
        ASSERT_EQ(e.execute(send_page(page)).status, 0) << c.what;
        const Bytes after = e.execute(rdr(0x02)).data_in;
        ASSERT_EQ(after.size(), kPage02Size);
        EXPECT_EQ(at(after, c.element), c.status) << c.what;
        // Starts after the eight-byte header and also visits the overall descriptors, which must
        // not change either.
        for (size_t off = 8; off < after.size(); off += 4) {
            if (off != c.element) {
                EXPECT_EQ(at(after, off), at(initial, off)) << c.what << ", descriptor at " << off;
            }
        }
    }
}

TEST_F(Shelf, ControlRequestsShowInStatusAsSesDefinesThem)
{
    build();
    const Bytes initial = status();
    // A selected supply or fan is switched off unless RQST ON (20h in the last byte) is restated,
    // which is why the PRDFAIL case sends it too. RQST ACTIVE and RQST MISSING have no status bit,
    // so 98h comes back as 08h. Fan speed is in units of 10 rpm: code 6 gives 6000 rpm, 600 or
    // 0258h.
    check_controls(*e_, {
        {"slot DEVICE OFF", kSlot0, {0, 0, 0, 0x10}, {0x01, 0x00, 0x00, 0x10}},
        {"slot RQST IDENT, RQST FAULT", kSlot1, {0, 0, 0x02, 0x20}, {0x01, 0x00, 0x02, 0x20}},
        {"slot DO NOT REMOVE, RQST REMOVE", kSlot0, {0, 0, 0x44, 0}, {0x01, 0x00, 0x44, 0x00}},
        {"slot RQST INSERT, RQST ACTIVE, RQST MISSING", kSlot1, {0, 0, 0x98, 0}, {0x01, 0x00, 0x08, 0x00}},
        {"slot ENABLE BYP A and B: bypassed for the client", kSlot0, {0, 0, 0, 0x0C},
         {0x01, 0x00, 0x80, 0x8C}},
        {"slot array requests", kSlot1, {0, 0xA2, 0, 0}, {0x01, 0xA2, 0x00, 0x00}},
        {"psu without RQST ON: off", kPsu0, {0, 0, 0, 0}, {0x01, 0x00, 0x00, 0x10}},
        {"psu RQST IDENT, RQST FAIL, on", kPsu1, {0, 0x80, 0, 0x60}, {0x01, 0x80, 0x00, 0x60}},
        {"psu PRDFAIL", kPsu0, {0x40, 0, 0, 0x20}, {0x41, 0x00, 0x00, 0x20}},
        {"fan without RQST ON: stopped", kFan0, {0, 0, 0, 0x03}, {0x01, 0x00, 0x00, 0x10}},
        {"fan speed code 6", kFan1, {0, 0, 0, 0x26}, {0x01, 0x02, 0x58, 0x26}},
        {"fan speed code 0: unchanged", kFan0, {0, 0, 0, 0x20}, {0x01, 0x01, 0x2C, 0x23}},
        // The on request at byte 3 bit 4 with the speed marker at bit 3 is
        // no SES request: RQST ON is clear, the fan stops.
        {"fan bits 4 and 3 with code 5", kFan0, {0, 0, 0, 0x1D}, {0x01, 0x00, 0x00, 0x10}},
        {"temperature RQST IDENT", kTemp0, {0, 0x80, 0, 0}, {0x01, 0x80, 50, 0x00}},
        {"enclosure REQUEST FAILURE", kEncl, {0, 0, 0, 0x02}, {0x01, 0x00, 0x02, 0x02}},
        {"enclosure REQUEST WARNING", kEncl, {0, 0, 0, 0x01}, {0x01, 0x00, 0x01, 0x01}},
    }, initial);
}

TEST_F(Shelf, CoolingOnBitFourTakesTheSpeedCodeWithItsMarker)
{
    build(R"("cooling_on_bit": 4)");
    const Bytes initial = status();
    // 1Dh is bit 4 (on), bit 3 (marker) and code 5, so the fan goes to 5000 rpm, 01F4h. 15h lacks
    // the marker, so its code is ignored and the 3000 rpm stay. 2Dh has bit 5 but not bit 4, which
    // stops the fan. Status still reports on at bit 5, as 25h shows, and supplies do not follow
    // the setting.
    check_controls(*e_, {
        {"on, marker, code 5", kFan0, {0, 0, 0, 0x1D}, {0x01, 0x01, 0xF4, 0x25}},
        {"on, code 5 without marker: kept", kFan0, {0, 0, 0, 0x15}, {0x01, 0x01, 0x2C, 0x23}},
        {"bit 4 clear: stopped", kFan1, {0, 0, 0, 0x2D}, {0x01, 0x00, 0x00, 0x10}},
        {"psu keeps RQST ON at bit 5", kPsu0, {0, 0, 0, 0x10}, {0x01, 0x00, 0x00, 0x10}},
    }, initial);
}

TEST_F(Shelf, FanSpeedSettlesAfterTheConfiguredDelay)
{
    build(R"("fan_settle_s": 5)");
    // Reading the status again and again is harmless in this test, as no timeline is counting the
    // reads.
    Bytes c = control_from(status());
    c[kFan0] = 0x80;
    c[kFan0 + 3] = 0x26;                // RQST ON, speed code 6
    ASSERT_EQ(send(c).status, 0);
    EXPECT_EQ(at(status(), kFan0), (Bytes{0x01, 0x01, 0x2C, 0x23})) << "still 3000 rpm, code 3";
    clock_.advance_s(4.5);
    EXPECT_EQ(at(status(), kFan0), (Bytes{0x01, 0x01, 0x2C, 0x23}));
    // A new request before the fan got there replaces the first one.
    c = control_from(status());
    c[kFan0] = 0x80;
    c[kFan0 + 3] = 0x25;                // code 5
    ASSERT_EQ(send(c).status, 0);
    // Now 9 s after the first request but only 4.5 s after the second. Had the first one stayed
    // pending, the fan would already show code 6.
    clock_.advance_s(4.5);
    EXPECT_EQ(at(status(), kFan0), (Bytes{0x01, 0x01, 0x2C, 0x23})) << "9 s after the first request";
    clock_.advance_s(0.5);
    EXPECT_EQ(at(status(), kFan0), (Bytes{0x01, 0x01, 0xF4, 0x25})) << "5000 rpm, code 5";
    EXPECT_EQ(at(status(), kFan1), (Bytes{0x01, 0x01, 0x2C, 0x23}));

    // Off: OFF at once, the fan runs down over the delay.
    c = control_from(status());
    c[kFan0] = 0x80;
    // RQST ON is clear while the code stays 5. The status then shows OFF (10h) with code 5, 15h,
    // and the old speed until the delay has passed.
    c[kFan0 + 3] = 0x05;
    ASSERT_EQ(send(c).status, 0);
    EXPECT_EQ(at(status(), kFan0), (Bytes{0x01, 0x01, 0xF4, 0x15}));
    clock_.advance_s(5);
    EXPECT_EQ(at(status(), kFan0), (Bytes{0x01, 0x00, 0x00, 0x10}));
}

/* ------------------------------------------------------------ thresholds */

TEST_F(Shelf, VoltageAndCurrentCrossingsFollowTheirValues)
{
    build();
    // Voltage: nominal 12000 mV, 10 % / 5 % each way; current: nominal
    // 5000 mA, 10 % / 5 % over (its low thresholds are reserved).
    const struct {
        size_t element;
        int value;
        uint8_t byte1, code, header;
    } cases[] = {
        {kVolt, 12000, 0x00, 1, 0x00}, {kVolt, 12590, 0x00, 1, 0x00}, {kVolt, 12600, 0x08, 3, 0x04},
        {kVolt, 13200, 0x0A, 2, 0x02}, {kVolt, 11410, 0x00, 1, 0x00}, {kVolt, 11400, 0x04, 3, 0x04},
        {kVolt, 10800, 0x05, 2, 0x02}, {kCurr, 5240, 0x00, 1, 0x00},  {kCurr, 5250, 0x08, 3, 0x04},
        {kCurr, 5500, 0x0A, 2, 0x02},  {kCurr, 100, 0x00, 1, 0x00},
    };
    // Thresholds count half percents, so 14h is 10 % and 0Ah is 5 %. Reaching a limit is already a
    // crossing: 12000 mV plus 5 % is 12600, which warns, while 12590 does not. A critical crossing
    // sets the warning bit as well, hence 0Ah at 13200 mV and 05h at 10800 mV.
    for (const auto &c : cases) {
        const uint8_t type = c.element == kVolt ? 18 : 19;
        // Both sensors are set in every case because changes persist: the 10800 mV case would
        // otherwise keep CRIT in the header while the current is tested.
        ElementChange volt, curr;       // the other sensor back at its nominal value
        volt.element = {18, 0, 0};
        volt.voltage_mv = type == 18 ? c.value : 12000;
        curr.element = {19, 0, 0};
        curr.current_ma = type == 19 ? c.value : 5000;
        TimelineEvent ev;
        // A new timeline restarts the read count, so read 1 is the very next status().
        ev.read = 1;
        ev.changes = {volt, curr};
        ASSERT_TRUE(e_->set_timeline(Timeline{ev}, nullptr));
        const Bytes p = status();
        // Both sensors report in units of 10 mV or 10 mA, high byte first: 12600 mV is 1260, or
        // 04ECh.
        const uint16_t raw = uint16_t(c.value / 10);
        EXPECT_EQ(at(p, c.element), (Bytes{c.code, c.byte1, uint8_t(raw >> 8), uint8_t(raw)}))
            << int(type) << " at " << c.value;
        EXPECT_EQ(p[1], c.header) << c.value;
    }
}

TEST_F(Shelf, ThresholdWriteAloneRaisesAndClearsACrossing)
{
    build();
    const Bytes initial05 = read(0x05);
    ASSERT_EQ(at(initial05, kTemp0), (Bytes{0x55, 0x4B, 0x19, 0x14}));
    // Returns the page as sent, so that a test can compare it with what page 05h reports
    // afterwards. It starts from a fresh read, so thresholds written earlier to other elements are
    // kept.
    auto write = [&](size_t element, Bytes thresholds) {
        Bytes p = read(0x05);           // restate every threshold, change one
        std::copy(thresholds.begin(), thresholds.end(), p.begin() + std::ptrdiff_t(element));
        const ScsiResponse r = send(p);
        EXPECT_EQ(r.status, 0);
        return p;
    };

    // High warning lowered to 28 C under a reading of 30 C.
    Bytes sent = write(kTemp0, {0x55, 0x30, 0x19, 0x14});
    EXPECT_EQ(read(0x05), sent) << "page 05h reports what was written";
    Bytes p = status();
    EXPECT_EQ(at(p, kTemp0), (Bytes{0x03, 0x00, 50, 0x04}));
    EXPECT_EQ(p[1], 0x04) << "NON-CRIT";
    EXPECT_EQ(at(p, kTemp1), (Bytes{0x01, 0x00, 50, 0x00}));
    // High critical under the reading as well, then both back.
    write(kTemp0, {0x31, 0x30, 0x19, 0x14});
    EXPECT_EQ(at(status(), kTemp0), (Bytes{0x02, 0x00, 50, 0x0C}));
    write(kTemp0, {0x55, 0x4B, 0x19, 0x14});
    p = status();
    EXPECT_EQ(at(p, kTemp0), (Bytes{0x01, 0x00, 50, 0x00}));
    EXPECT_EQ(p[1], 0x00);

    // A voltage under its low warning: a threshold of 0 is none.
    ASSERT_TRUE(e_->set_timeline(R"([{"read": 1, "type": 18, "index": 0, "voltage_mv": 11300}])", nullptr));
    EXPECT_EQ(at(status(), kVolt), (Bytes{0x03, 0x04, 0x04, 0x6A}));
    write(kVolt, {0x14, 0x0A, 0x00, 0x14});
    EXPECT_EQ(at(status(), kVolt), (Bytes{0x01, 0x00, 0x04, 0x6A}));
    // Widened to 6 %: inside again; narrowed to 1 %: under again.
    write(kVolt, {0x14, 0x0A, 0x0C, 0x14});
    EXPECT_EQ(at(status(), kVolt), (Bytes{0x01, 0x00, 0x04, 0x6A}));
    write(kVolt, {0x14, 0x0A, 0x02, 0x14});
    EXPECT_EQ(at(status(), kVolt), (Bytes{0x03, 0x04, 0x04, 0x6A}));

    const Bytes final05 = read(0x05);
    // The voltage sensor is left with its last written thresholds, so it is skipped; the
    // temperature sensor has been written back and must match.
    for (size_t off = 8; off < final05.size(); off += 4) {
        if (off != kVolt) {
            EXPECT_EQ(at(final05, off), at(initial05, off)) << "descriptor at " << off;
        }
    }
}

/* --------------------------------------------------------------- glitches */

/* Page 02h offset of an element of the model. */
size_t status_offset(const Model &m, uint8_t type, size_t index)
{
    // Walks the model in page order: eight header bytes, then for each type one overall descriptor
    // followed by its elements, four bytes apiece. On kShelf, type 2 index 1 gives 8 + 4 * 3 = 20
    // for the slots, then 4 + 4 more, which is 28, the value of kPsu1. If a type code occurs
    // twice, the first one is used.
    size_t off = 8;
    for (const ElementType &t : m.types) {
        if (t.type == type)
            return off + 4 + 4 * index;
        off += 4 * (1 + t.elements.size());
    }
    ADD_FAILURE() << "no type " << int(type);
    // The failure is already recorded; 0 only lets the caller go on.
    return 0;
}

TEST(TovakGlitch, SensorsSpikeForOneScanOnly)
{
    auto e = profile("tovak-rbod");
    ASSERT_TRUE(e);
    // Read before the timeline is chosen, so it serves as the reference and does not count as read
    // 1.
    const Bytes steady = e->execute(rdr(0x02)).data_in;
    ASSERT_TRUE(e->use_timeline("glitch", nullptr));
    const Model m = e->model();
    const size_t cpu_b = status_offset(m, 4, 1), dimm_a = status_offset(m, 4, 2), inlet = status_offset(m, 4, 3);
    ASSERT_EQ(at(steady, cpu_b), (Bytes{0x01, 0x00, 74, 0x00})) << "54 C";
    ASSERT_EQ(at(steady, dimm_a), (Bytes{0x01, 0x00, 62, 0x00})) << "42 C";
    ASSERT_EQ(at(steady, inlet), (Bytes{0x01, 0x00, 46, 0x00})) << "26 C";

    // read -> the spiked sensor's descriptor: +15 C on the inlet, +12 C on
    // CPU B (through its high critical threshold, 65 C), -40 C on the DIMM
    // (under its low warning, 5 C).
    const std::map<int, std::pair<size_t, Bytes>> spikes = {
        {3, {inlet, {0x01, 0x00, 61, 0x00}}},  {5, {cpu_b, {0x02, 0x00, 86, 0x0C}}},
        {6, {dimm_a, {0x03, 0x00, 22, 0x01}}}, {10, {inlet, {0x01, 0x00, 61, 0x00}}},
        {12, {cpu_b, {0x02, 0x00, 86, 0x0C}}},
    };
    // Runs past the last spike at read 12, to show that the sensors then stay steady.
    for (int read = 1; read <= 16; read++) {
        Bytes p = e->execute(rdr(0x02)).data_in;
        ASSERT_EQ(p.size(), steady.size());
        auto it = spikes.find(read);
        if (it != spikes.end()) {
            const auto &[off, bytes] = it->second;
            EXPECT_EQ(at(p, off), bytes) << "read " << read;
            // Makes sure that every spike departs from the steady reading by more than 10 degrees,
            // whatever the exact bytes are.
            EXPECT_GT(std::abs(int(p[off + 2]) - int(steady[off + 2])), 10);
            // After its own check the spiked descriptor is replaced by the steady one, header
            // flags included, so the comparison below holds for spiked and quiet reads alike.
            std::copy_n(steady.begin() + std::ptrdiff_t(off), 4, p.begin() + std::ptrdiff_t(off));
            p[1] = steady[1];
        }
        EXPECT_EQ(p, steady) << "read " << read << ": everything else as steady";
    }
}

TEST(TovakGlitch, OverheatRisesThroughItsThresholdsAndFallsBack)
{
    auto e = profile("tovak-rbod");
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->use_timeline("overheat", nullptr));
    const size_t cpu_b = status_offset(e->model(), 4, 1);
    std::vector<Bytes> seen;
    for (int read = 1; read <= 13; read++)
        seen.push_back(at(e->execute(rdr(0x02)).data_in, cpu_b));
    // The third byte is degrees plus 20: 54, 58, 67 and 50 C. The sensor cools to a lower value
    // than it started from, so normal appears in two forms.
    const Bytes normal54{0x01, 0x00, 74, 0x00}, warn{0x03, 0x00, 78, 0x04}, crit{0x02, 0x00, 87, 0x0C},
        normal50{0x01, 0x00, 70, 0x00};
    EXPECT_EQ(seen, (std::vector<Bytes>{normal54, normal54, warn, warn, warn, crit, crit, crit, warn, warn, warn,
                                        normal50, normal50}));
}

TEST(KaltaShelfEvents, EachStepChangesThePageAtItsReadOnly)
{
    auto e = profile("kalta-jbod");
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->use_timeline("shelf-events", nullptr));
    const Model m = e->model();
    // read -> descriptor offset and what it shows from then on.
    const std::map<int, std::pair<size_t, Bytes>> steps = {
        {3, {status_offset(m, 2, 1), {0x02, 0x00, 0x00, 0x62}}},   // PSU 2: FAIL, AC FAIL
        {6, {status_offset(m, 2, 1), {0x01, 0x00, 0x00, 0x20}}},
        {9, {status_offset(m, 23, 5), {0x05, 0x00, 0x00, 0x00}}},  // drive 5 pulled
        {12, {status_offset(m, 23, 5), {0x01, 0x00, 0x00, 0x00}}},
        {15, {status_offset(m, 3, 2), {0x02, 0x00, 0x00, 0x60}}},  // fan 2 stopped
        {18, {status_offset(m, 3, 2), {0x01, 0x02, 0x1C, 0x23}}},  // 5400 rpm, code 3
        {21, {status_offset(m, 4, 2), {0x03, 0x00, 78, 0x04}}},    // 58 C: over warning
        {24, {status_offset(m, 4, 2), {0x02, 0x00, 88, 0x0C}}},    // 68 C: over critical
        {27, {status_offset(m, 4, 2), {0x01, 0x00, 44, 0x00}}},
        {30, {status_offset(m, 18, 1), {0x03, 0x04, 0x04, 0x6A}}}, // 11.30 V: under warning
        {33, {status_offset(m, 18, 1), {0x02, 0x05, 0x04, 0x2E}}}, // 10.70 V: under critical
        {36, {status_offset(m, 18, 1), {0x01, 0x00, 0x04, 0xB1}}},
    };
    // Fetched through page(), which does not advance the read count, so the loop starts at read 1.
    Bytes last = e->page(0x02).value();
    for (int read = 1; read <= 42; read++) {
        const Bytes p = e->execute(rdr(0x02)).data_in;
        ASSERT_EQ(p.size(), last.size());
        // The expectation is the previous page plus this read's step, so an early, late or
        // unplanned change fails at the exact read. At read 18, for example, only the fan's
        // descriptor may differ: 5400 rpm is 540, or 021Ch.
        Bytes expect = last;
        if (auto it = steps.find(read); it != steps.end())
            std::copy(it->second.second.begin(), it->second.second.end(),
                      expect.begin() + std::ptrdiff_t(it->second.first));
        if (read == 39)
            expect[7]++;                // the configuration change
        // The summary flags are copied from the page itself, so this test does not check them.
        expect[1] = p[1];               // the header follows the elements
        EXPECT_EQ(p, expect) << "read " << read;
        last = p;
    }
    // By read 42 the last steps, at 36 and 39, are past, and the page served must equal the one
    // the model gives directly.
    EXPECT_EQ(last, e->page(0x02).value()) << "the shelf is steady again";
}

} // namespace
} // namespace venc::test
