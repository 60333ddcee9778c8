/*
 * The sensor manager and the temperature inspection against the virtual
 * enclosure: threshold-out pages as the enclosure received them, every
 * refusal of a threshold write, the queries, nominal voltages, the Tovak
 * temperature workaround and the inspection over several passes.
 */
#include <cstring>

#include "ses_enc/enc_mgr/tests/monitor_fixture.h"
#include "ses_enc/ses/ka_diag_page.h"

namespace {

using namespace montest;

// Adds to the monitor fixture what the threshold tests need: a way to put a sensor into a given
// state and the position of its descriptor in the outgoing page.
class Sensors : public Monitor {
protected:
    /* The element's status in the model and in the handle's page 02h: the
     * sensor operations read no page 02h themselves. */
    void status_now(kaSeaElem *e, std::array<uint8_t, 4> st)
    {
        // The model has to change before the refresh, or the handle would read the old status
        // again. A failing ASSERT in here leaves this helper but not the test that called it.
        model_status(static_cast<uint8_t>(e->elem_type), e->index, st);
        ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x02), 0);
    }
    /* Offset of the sensor's descriptor in the threshold-out page. */
    size_t thresh_at(kaSeaElem *e)
    {
        // threshold_ctrl points into the handle's own threshold-out page, so the distance from the
        // start of that page is the offset. The same offset is used on the pages the enclosure
        // reports.
        return static_cast<size_t>(e->threshold_ctrl.data - enc_->pages[KA_SEA_PAGE_THRESH_OUT].data);
    }
};

// The values stand in the order high critical, high warning, low warning, low critical, and bytes
// holds the four descriptor bytes expected for them. Values are signed because temperatures may be
// below zero.
struct WriteCase {
    const char *what;
    uint32_t type, instance;
    int32_t values[4];
    uint8_t bytes[4];
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.what;
}

// Temperatures are stored plus 20: 60 becomes 80, which is 0x50, and the limits -19 and 235 become
// 0x01 and 0xFF. Voltage thresholds are not shifted or range-checked; the low 8 bits are taken, so
// 0x1F4 is sent as 0xF4.
const WriteCase kWrites[] = {
    {"temperature 60 55 5 0", 0, 0, {60, 55, 5, 0}, {0x50, 0x4B, 0x19, 0x14}},
    {"temperature at both ends", 0, 2, {235, 100, -19, -19}, {0xFF, 0x78, 0x01, 0x01}},
    {"voltage low 8 bits", 1, 1, {0x1F4, 0x10A, 0x0B, 0x214}, {0xF4, 0x0A, 0x0B, 0x14}},
};

// Runs the test below once for each row of kWrites, with the helpers of Sensors at hand.
class ThresholdWrites : public Sensors, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ThresholdWrites, PageRestatesEveryOtherThreshold)
{
    const WriteCase &c = GetParam();
    // start() reports its own failures, but a fatal one returns only from start(). Without the
    // check that follows, the test would go on with an enclosure or handle that was not set up.
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *e = sensor(c.type, c.instance);
    ASSERT_NE(e, nullptr);
    /* What the enclosure reports now, as the page to send back with one
     * descriptor changed. */
    auto in = enclosure().page(0x05);
    ASSERT_TRUE(in);
    std::vector<uint8_t> want = *in;
    // Byte 1 is expected as 0 in the page sent, whatever the reported page carries there.
    want[1] = 0;
    const size_t at = thresh_at(e);
    // This is at + 4 <= want.size(), written with a strict comparison: the four bytes copied next
    // must lie inside the page, and a descriptor at its very end is allowed.
    ASSERT_LT(at + 4, want.size() + 1);
    std::memcpy(want.data() + at, c.bytes, 4);

    // The temperature call takes signed values and the voltage call unsigned ones. Reading an
    // int32_t array as uint32_t is permitted, since the two are the signed and unsigned forms of
    // one type.
    const int rc = c.type == 0 ? kaSeaSetTempSensorThreshold(enc_, c.values, c.instance)
                               : kaSeaSetVoltageSensorThreshold(
                                     enc_, reinterpret_cast<const uint32_t *>(c.values), c.instance);
    ASSERT_EQ(rc, 0);
    const auto sd = sent("sd/05");
    // Exactly one page goes out, and it is compared whole: a write that changed the right
    // descriptor but damaged a neighbouring sensor's thresholds would fail here.
    ASSERT_EQ(sd.size(), 1u);
    EXPECT_EQ(sd[0].data_out, want);
    EXPECT_EQ(e->ctrl_changed, 1u);
    /* The enclosure reports the new thresholds, and the status read
     * through page 05h shows them. */
    auto after = enclosure().page(0x05);
    ASSERT_TRUE(after);
    EXPECT_EQ(std::vector<uint8_t>(after->begin() + static_cast<long>(at), after->begin() + static_cast<long>(at) + 4),
              std::vector<uint8_t>(c.bytes, c.bytes + 4));
    if (c.type == 0) {
        kaSeaTempInfo t{};
        // The refresh argument 1 makes the query read page 05h again, so the thresholds come from
        // the enclosure and not from what the write left in the handle. The 20 is subtracted again
        // to get degrees.
        ASSERT_EQ(kaSeaGetTempSensorStatus(enc_, c.instance, 1, &t), 0);
        EXPECT_EQ(t.high_critical, c.bytes[0] - 20);
        EXPECT_EQ(t.low_critical, c.bytes[3] - 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThresholdWrites, ::testing::ValuesIn(kWrites), venc_test::CaseName());

TEST_F(Sensors, RefusedThresholdWritesSendNothing)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *t0 = sensor(0, 0);
    ASSERT_NE(t0, nullptr);
    const int32_t ok[4] = {60, 55, 5, 0};
    const uint32_t vok[4] = {1, 2, 3, 4};
    // A null handle is refused with -2 before the host sees any command.
    EXPECT_EQ(kaSeaSetTempSensorThreshold(nullptr, ok, 0), -2);
    EXPECT_EQ(kaSeaSetVoltageSensorThreshold(nullptr, vok, 0), -2);
    EXPECT_TRUE(host_->log().empty());

    // A row holds its name, a step that prepares the refusal, the call and the expected result.
    // With sensors counted from 0, index 6 is the first temperature sensor out of range and index
    // 4 the first voltage sensor. -20 and 236 lie just outside the limits; with 20 added they
    // would be 0 and 256, the latter too large for a byte. Status code 5 gives -4, while codes 0
    // and 4 both give -17. In the first row the bad value comes last, after three valid ones.
    const std::vector<Refusal> cases = {
        {"below -19", [] {}, [&] { const int32_t v[4] = {60, 55, 5, -20}; return kaSeaSetTempSensorThreshold(enc_, v, 0); }, 10},
        {"above 235", [] {}, [&] { const int32_t v[4] = {236, 55, 5, 0}; return kaSeaSetTempSensorThreshold(enc_, v, 0); }, 10},
        {"out of range", [] {}, [&] { return kaSeaSetTempSensorThreshold(enc_, ok, 6); }, -2},
        {"voltage out of range", [] {}, [&] { return kaSeaSetVoltageSensorThreshold(enc_, vok, 4); }, -2},
        {"not installed", [&] { status_now(t0, {5, 0, 0x2C, 0}); },
         [&] { return kaSeaSetTempSensorThreshold(enc_, ok, 0); }, -4},
        {"unsupported", [&] { status_now(t0, {0, 0, 0x2C, 0}); },
         [&] { return kaSeaSetTempSensorThreshold(enc_, ok, 0); }, -17},
        {"not available", [&] { status_now(t0, {4, 0, 0x2C, 0}); },
         [&] { return kaSeaSetTempSensorThreshold(enc_, ok, 0); }, -17},
        {"threshold page cannot be read", [&] { fault("rdr/05=errno:EIO"); },
         [&] { return kaSeaSetTempSensorThreshold(enc_, ok, 0); }, -1},
        {"configuration changed", [&] { enclosure().with_model([](venc::Model &m) { m.generation++; }); },
         [&] { return kaSeaSetVoltageSensorThreshold(enc_, vok, 0); }, KA_SEA_ERR_GEN_CHANGED},
    };
    // Status code 1 is put back so that the state set up for one case cannot decide the result of
    // another. For result 10 the sensor's outgoing bytes must still equal the reported ones, which
    // shows that the values are checked before the first is stored.
    expect_refusals(cases, [&](const Refusal &c) {
        status_now(t0, {1, 0, 0x2C, 0});
        if (c.result == 10) {
            /* Refused before any byte was written: the page as prepared. */
            EXPECT_EQ(std::memcmp(t0->threshold_ctrl.data, t0->threshold_stat.data, 4), 0);
        }
    });
}

TEST_F(Sensors, RefusedSendAndMissingElement)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    const int32_t ok[4] = {60, 55, 5, 0};
    // Unlike the refusals above, this one comes from the enclosure. The page has therefore gone
    // out once, and the call must pass the failure on without sending it again.
    fault("sd/05=check:5/26/00");
    EXPECT_NE(kaSeaSetTempSensorThreshold(enc_, ok, 1), 0);
    EXPECT_EQ(sent("sd/05").size(), 1u);
    enclosure().clear_faults();
    // A reference into the handle's list, so clearing elem below changes the handle itself. The
    // pointer is saved first because it is needed again further down.
    kaSeaSensor &entry = enc_->sens_lists[KA_SEA_SES_SENS_TEMPERATURE].sensors[1];
    kaSeaElem *saved = entry.elem;
    entry.elem = nullptr;
    host_->clear_log();
    // With no element behind the list entry, the write and the three queries that follow give -17
    // instead of using the null pointer. The index is in range, so this is not the -2 of a bad
    // index.
    EXPECT_EQ(kaSeaSetTempSensorThreshold(enc_, ok, 1), -17);
    kaSeaTempInfo t{};
    EXPECT_EQ(kaSeaGetTempSensorStatus(enc_, 1, 0, &t), -17);
    uint8_t raw[4];
    EXPECT_EQ(kaSeaGetSensorStatus(enc_, 1, 0, raw), -17);
    char text[48];
    EXPECT_EQ(ses_getSensorDesc(enc_, 1, text, 48, 0), -17);
    EXPECT_TRUE(sent("sd").empty());
    entry.elem = saved;
    /* A threshold-in view missing. */
    saved->threshold_stat = kaSeaPageBuf{};
    // The element is back in place here; it is the empty threshold view alone that makes the query
    // fail, even though no refresh is asked for.
    EXPECT_EQ(kaSeaGetTempSensorStatus(enc_, 1, 0, &t), -17);
}

TEST_F(Sensors, QueriesAndRefreshes)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(kaSeaGetTempSensorCount(enc_), 6);
    EXPECT_EQ(kaSeaGetVoltageSensorCount(enc_), 4);
    EXPECT_EQ(kaSeaSesFanSensorCount(enc_), 4);
    // Types run from 0 to 3. An unknown type counts as 0 sensors but has no list, and a null
    // handle gives -2, so a caller must not take a count for non-negative.
    EXPECT_EQ(kaSeaGetSensorCount(enc_, 2), 2);
    EXPECT_EQ(kaSeaGetSensorCount(enc_, 4), 0);
    EXPECT_EQ(kaSeaGetSensorCount(nullptr, 0), -2);
    EXPECT_EQ(kaSeaGetSensorList(enc_, 4), nullptr);
    EXPECT_EQ(kaSeaGetSensorList(nullptr, 0), nullptr);
    EXPECT_EQ(kaSeaGetSensorList(enc_, 1), &enc_->sens_lists[1]);
    EXPECT_EQ(kaSeaIsSesSensorValNegSup(0), 1);
    for (uint32_t t : {1u, 2u, 3u, 4u})
        EXPECT_EQ(kaSeaIsSesSensorValNegSup(t), 0);

    /* Page 05h is read again only when the low 8 bits of refresh ask. */
    kaSeaTempInfo t{};
    // 0x100 is nonzero but its low 8 bits are 0, so it does not ask for a refresh and no command
    // is sent.
    ASSERT_EQ(kaSeaGetTempSensorStatus(enc_, 0, 0x100, &t), 0);
    EXPECT_TRUE(host_->log().empty());
    ASSERT_EQ(kaSeaGetTempSensorStatus(enc_, 0, 1, &t), 0);
    EXPECT_EQ(sent("rdr/05").size(), 1u);
    EXPECT_EQ(t.temperature, 24);
    EXPECT_EQ(t.high_critical, 65);
    EXPECT_EQ(t.high_warning, 55);
    EXPECT_EQ(t.low_warning, 5);
    EXPECT_EQ(t.low_critical, 0);
    EXPECT_EQ(t.replaced, 0);
    kaSeaVoltageInfo v{};
    ASSERT_EQ(kaSeaGetVoltageSensorStatus(enc_, 0, 1, &v), 0);
    EXPECT_EQ(v.millivolts, 12040u);
    kaSeaCoolingInfo f{};
    ASSERT_EQ(kaSeaSesFanSensorStatus(enc_, 0, &f), 0);
    EXPECT_EQ(f.rpm, 5400u);
    EXPECT_EQ(kaSeaSesFanSensorStatus(enc_, 4, &f), -2);
    host_->clear_log();
    // The failed read must reach the caller as -1 rather than being hidden by the thresholds still
    // held from the earlier read.
    fault("rdr/05=errno:EIO");
    EXPECT_EQ(kaSeaGetVoltageSensorStatus(enc_, 0, 1, &v), -1);
    EXPECT_EQ(kaSeaRefreshSensorThreshold(enc_), 0) << "only the first read failed";
    EXPECT_EQ(kaSeaRefreshSensorThreshold(nullptr), -2);
    EXPECT_EQ(enc_sensor_refresh_stat(enc_), 0);
    EXPECT_EQ(enc_sensor_refresh_stat(nullptr), -2);
    EXPECT_EQ(sent("rdr/02").size(), 0u) << "no sensor operation reads page 02h";

    uint8_t raw[4];
    ASSERT_EQ(kaSeaGetSensorStatus(enc_, 0, 0, raw), 0);
    // The raw status keeps the stored form: byte 2 is 44 for the 24 C that the temperature query
    // returned.
    EXPECT_EQ(raw[2], 24 + 20);

    /* A descriptor text of 10 characters: 38 blanks behind it. */
    kaSeaElem *t0 = sensor(0, 0);
    // Changing the model is not enough: the handle learns descriptor texts from page 07h, which is
    // read again before the text is queried.
    enclosure().with_model([&](venc::Model &m) {
        for (auto &ty : m.types)
            if (ty.type == 0x04)
                ty.elements[t0->index].descriptor = "Inlet Temp";
    });
    ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x07), 0);
    char text[48];
    ASSERT_EQ(kaSeaGetTempSensorInfo(enc_, 0, text), 0);
    // The text fills all 48 bytes with blanks and leaves no room for a terminator, so the string
    // must be built with an explicit length.
    EXPECT_EQ(std::string(text, 48), "Inlet Temp" + std::string(38, ' '));
    ASSERT_EQ(kaSeaGetVoltageSensorInfo(enc_, 0, text), 0);
    // Here the sensor's own text is followed by an underscore and a second name, unlike the one of
    // temperature sensor 0 above. The compared prefix stops one character behind that name to show
    // that the blanks begin there.
    EXPECT_EQ(std::string(text, 34), "Canister A 12V Voltage_Canister A ");
    ASSERT_EQ(kaSeaSesFanSensorInfo(enc_, 0, text), 0);
    EXPECT_EQ(std::string(text, 12), "Fan 1_PSU A ");

    /* Id strings and type texts. */
    uint32_t len = 99;
    char id[48];
    ASSERT_EQ(kaSeaGetSensorIdString(enc_, 0, 0, id, &len), 0);
    // The length of an id string counts its terminator. The type text further down is measured
    // without one.
    EXPECT_EQ(len, std::strlen(enc_->sens_lists[0].sensors[0].id) + 1);
    EXPECT_STREQ(id, enc_->sens_lists[0].sensors[0].id);
    // An index out of range sets the length to 0, whereas a null handle leaves the 5 as it was. A
    // caller cannot rely on the length after every failure.
    EXPECT_EQ(kaSeaGetSensorIdString(enc_, 6, 0, id, &len), -2);
    EXPECT_EQ(len, 0u);
    len = 5;
    EXPECT_EQ(kaSeaGetSensorIdString(nullptr, 0, 0, id, &len), -2);
    EXPECT_EQ(len, 5u);
    const char *desc = "untouched";
    len = 77;
    // A type that exists but has no sensors is refused like an unknown one, with text and length
    // untouched.
    enc_->sens_lists[2].count = 0;
    EXPECT_EQ(kaSeaGetSensorTypeDesc(enc_, 2, &desc, &len), -2);
    EXPECT_STREQ(desc, "untouched");
    EXPECT_EQ(len, 77u);
    ASSERT_EQ(kaSeaGetSensorTypeDesc(enc_, 1, &desc, &len), 0);
    EXPECT_EQ(std::string(desc, len), enc_->sens_lists[1].type_text);
}

// The call takes the sensor's index before its type, the reverse of the fixture's sensor(). It
// reports the kind of the parent entity and its number, and its failures are the positive 17
// except for a null handle, which gives -2.
TEST_F(Sensors, Parents)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    // 9 is a marker: outputs that still hold it after a call were not written.
    uint8_t inst = 9;
    uint32_t type = 9;
    /* PSU 0 carries temperature sensor 4; the enclosure sensor 0. */
    ASSERT_EQ(kaSeaGetSensorParent(enc_, 4, 0, &inst, &type), 0);
    EXPECT_EQ(type, KA_SES_ENTI_POWER_SUPPLY);
    EXPECT_EQ(inst, 0);
    ASSERT_EQ(kaSeaGetSensorParent(enc_, 0, 0, &inst, &type), 0);
    EXPECT_EQ(type, KA_SES_ENTI_ENCLOSURE);
    ASSERT_EQ(kaSeaGetSensorParent(enc_, 3, 1, &inst, &type), 0);
    EXPECT_EQ(type, KA_SES_ENTI_CANISTER);
    EXPECT_EQ(inst, 1);
    /* Out of range, also by the bits above the low 8: outputs untouched. */
    inst = 9;
    type = 9;
    EXPECT_EQ(kaSeaGetSensorParent(enc_, 6, 0, &inst, &type), 17);
    // 256 cut to 8 bits would be sensor 0, which exists. The full value must be checked before it
    // is narrowed.
    EXPECT_EQ(kaSeaGetSensorParent(enc_, 256, 0, &inst, &type), 17);
    EXPECT_EQ(kaSeaGetSensorParent(enc_, 0, 4, &inst, &type), 17);
    EXPECT_EQ(inst, 9);
    EXPECT_EQ(type, 9u);
    /* Without parent: the enclosure entity 0 by default. */
    enc_->sens_lists[3].sensors[1].node.parent = nullptr;
    EXPECT_EQ(kaSeaGetSensorParent(enc_, 1, 3, &inst, &type), 17);
    EXPECT_EQ(type, KA_SES_ENTI_ENCLOSURE);
    EXPECT_EQ(inst, 0);
    EXPECT_EQ(kaSeaGetSensorParent(nullptr, 0, 0, &inst, &type), -2);
}

// Nominal voltages come from the sensor's id string in two ways. For enclosure types 3 and 4 it is
// the number at the front, in volts: "3.3V_Aux" gives 3300. Leading white space, a plus sign and
// an exponent are accepted, so "1e1V" is 10 V, while a negative number, "inf" or an id that starts
// with other text gives 0. For type 5 a name found within the id decides, and leading digits do
// not count: "P12V" gives 3300. When two names occur, VIN0 wins over AVCC in "AVCC VIN0".
TEST_F(Sensors, NominalVoltages)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    struct Case {
        uint32_t enc_type;
        const char *id;
        uint32_t mv;
    } cases[] = {
        {3, "12V_Main", 12000}, {3, "3.3V_Aux", 3300}, {3, "_5V", 0},     {3, "VCC", 0},
        {3, "1.8", 1800},       {3, "+2.5v", 2500},    {3, "1e1V", 10000}, {3, "\t5V", 5000},
        {3, "-5V", 0},          {3, "inf", 0},         {3, "V1.2", 0},     {4, "0.9V_CORE", 900},
        {5, "P_VIN1_AUX", 1200}, {5, "AVCC VIN0", 1000}, {5, "P12V", 3300}, {5, "VIN3", 5000},
        {5, "AVCC", 12000},     {5, "VBAT", 3300},     {5, "3VCC", 3300},
    };
    kaSeaSensor &entry = enc_->sens_lists[KA_SEA_SES_SENS_VOLTAGE].sensors[0];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        enc_->enc_type = static_cast<uint8_t>(c.enc_type);
        // Clearing the whole field first removes the rest of a longer id from the previous case,
        // and copying at most one byte less than its size keeps the terminator.
        std::memset(entry.id, 0, sizeof entry.id);
        std::strncpy(entry.id, c.id, sizeof entry.id - 1);
        // Starting at 7 makes a 0 that was written distinguishable from an output left alone.
        uint32_t mv = 7;
        EXPECT_EQ(kaSeaGetVotageSensorCritValue(enc_, 0, &mv), 0);
        EXPECT_EQ(mv, c.mv);
    }
    /* A failed id-string lookup still writes the voltage. */
    uint32_t mv = 7;
    enc_->enc_type = 3;
    // Index 4 is one past the four voltage sensors. The call fails, yet the output depends on the
    // enclosure type: 0 for type 3 and 3300 for type 5, the value an id without a known name gets.
    EXPECT_EQ(kaSeaGetVotageSensorCritValue(enc_, 4, &mv), -2);
    EXPECT_EQ(mv, 0u);
    enc_->enc_type = 5;
    EXPECT_EQ(kaSeaGetVotageSensorCritValue(enc_, 4, &mv), -2);
    EXPECT_EQ(mv, 3300u);
    mv = 7;
    EXPECT_EQ(kaSeaGetVotageSensorCritValue(nullptr, 0, &mv), -2);
    EXPECT_EQ(mv, 0u);
    // This function works in volts, unlike the millivolts above, and finds the name in the middle
    // of the text.
    EXPECT_EQ(s_get_tovak_standard_voltage_value(0, "xx3VSBxx"), 3.3);
}

// The accepted range is -19 to 235, so an encoded byte is between 1 and 255 and never 0. The
// extreme integers check that the range is tested before 20 is added, since INT32_MAX + 20 would
// overflow.
TEST_F(Sensors, TemperatureEncoding)
{
    struct Case {
        int32_t degrees;
        int rc;
        uint8_t byte;
    } cases[] = {{-19, 0, 0x01}, {0, 0, 0x14}, {60, 0, 0x50}, {235, 0, 0xFF}, {-20, 10, 0xAA},
                 {236, 10, 0xAA}, {INT32_MIN, 10, 0xAA}, {INT32_MAX, 10, 0xAA}};
    for (const auto &c : cases) {
        // 0xAA is not the encoding of an accepted case here, so finding it afterwards proves that
        // a refused value left the byte alone.
        uint8_t b = 0xAA;
        EXPECT_EQ(om_ses_temp_encode(&b, c.degrees), c.rc) << c.degrees;
        EXPECT_EQ(b, c.byte) << c.degrees;
    }
}

/* ---------------------------------------------- with and without thresholds */

constexpr int32_t kNone = KA_SEA_TEMP_NO_THRESHOLD;

struct ThresholdSet {
    const char *what;
    std::array<uint8_t, 4> bytes;     /* high critical, high warning, low warning, low critical */
    std::array<int32_t, 4> decoded;
    std::vector<std::string> at_70c;  /* what a scan reports when the reading rises to 70 C */
};

const ThresholdSet kThresholdSets[] = {
    {"all four", {0x55, 0x4B, 0x19, 0x14}, {65, 55, 5, 0}, {"c38", "c36"}},
    {"none", {0, 0, 0, 0}, {kNone, kNone, kNone, kNone}, {}},
    {"high warning only", {0, 0x4B, 0, 0}, {kNone, 55, kNone, kNone}, {"c36"}},
    {"low ones only", {0, 0, 0x19, 0x14}, {kNone, kNone, 5, 0}, {}},
};

class Thresholds : public Sensors, public ::testing::WithParamInterface<ThresholdSet> {};

TEST_P(Thresholds, SensorIsReadAndInspectedWhateverItsThresholds)
{
    const ThresholdSet &c = GetParam();
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *t0 = sensor(KA_SEA_SES_SENS_TEMPERATURE, 0);
    ASSERT_NE(t0, nullptr);
    enclosure().with_model([&](venc::Model &m) {
        for (auto &ty : m.types)
            if (ty.type == 0x04)
                ty.elements.at(t0->index).threshold = c.bytes;
    });
    kaSeaTempInfo t{};
    ASSERT_EQ(kaSeaGetTempSensorStatus(enc_, 0, 1, &t), 0);
    EXPECT_EQ((std::array<int32_t, 4>{t.high_critical, t.high_warning, t.low_warning, t.low_critical}), c.decoded);
    EXPECT_EQ(t.temperature, 24);
    EXPECT_EQ(enc_temp_inspect(enc_), 0);
    EXPECT_EQ(t0->temp_init_done, 1);
    EXPECT_EQ(t0->last_normal_value, 24);

    /* Only thresholds the sensor has are crossed. */
    timeline("[{\"read\": 1, " + ref(t0) + ", \"temperature_c\": 70}]");
    std::vector<std::string> codes;
    for (const auto &call : scan())
        for (const auto &r : call)
            codes.push_back(r.substr(r.find(" c") + 1, 3));
    EXPECT_EQ(codes, c.at_70c);
    ASSERT_EQ(kaSeaGetTempSensorStatus(enc_, 0, 0, &t), 0);
    EXPECT_EQ(t.temperature, 70);
}

void PrintTo(const ThresholdSet &c, std::ostream *os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, Thresholds, ::testing::ValuesIn(kThresholdSets), venc_test::CaseName());

/* ------------------------------------------- workaround and inspection */

TEST_F(Sensors, TovakWorkaroundReplacesFarReadingsOnlyByARecordedNormalValue)
{
    start("tovak-rbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *t3 = sensor(0, 3);
    ASSERT_NE(t3, nullptr);
    /* Last normal value 30 when recorded (init 1); without one (init 0,
     * the inspection never ran or never saw a plausible reading) the value
     * left there is no normal value and is never put in. */
    struct Case {
        uint8_t type;
        uint8_t init;
        int32_t last;
        uint8_t alarm, event;
        int reading;
        int32_t got;
        uint8_t replaced;
    } cases[] = {
        {5, 1, 30, 1, 1, 41, 30, 1}, {5, 1, 30, 1, 1, 40, 40, 0}, {5, 1, 30, 1, 1, 20, 20, 0},
        {5, 1, 30, 1, 1, 19, 30, 1}, {5, 1, 30, 1, 1, -5, 30, 1}, {5, 1, 30, 0, 1, 41, 41, 0},
        {5, 1, 30, 1, 0, 41, 41, 0}, {4, 1, 30, 1, 1, 41, 41, 0},
        {5, 0, 0, 1, 1, 67, 67, 0},  {5, 0, 0, 1, 1, 5, 5, 0},     {5, 0, 30, 1, 1, 67, 67, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "init " << int(c.init) << " reading " << c.reading);
        enclosure().with_model([&](venc::Model &m) {
            for (auto &ty : m.types)
                if (ty.type == 0x04)
                    ty.elements[t3->index].status[2] = static_cast<uint8_t>(c.reading + 20);
        });
        ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x02), 0);
        enc_->enc_type = c.type;
        t3->temp_init_done = c.init;
        t3->last_normal_value = c.last;
        t3->alarm_mode = c.alarm;
        t3->temp_event_active = c.event;
        kaSeaTempInfo t{};
        EXPECT_EQ(kaSeaGetTempSensorStatus(enc_, 3, 0, &t), 0);
        EXPECT_EQ(t.temperature, c.got);
        EXPECT_EQ(t.replaced, c.replaced);
    }
}

TEST_F(Sensors, OverheatWithScansOnlyReadsTheRealTemperatures)
{
    start("tovak-rbod");
    if (HasFatalFailure())
        return;
    /* CPU B on the overheat timeline, scanned and read but never
     * inspected: no normal value was recorded, so the readings after the
     * over-temperature events are the sensor's own. */
    int cpu_b = -1;   /* temperature element 1 */
    for (uint32_t i = 0; i < enc_->sens_lists[0].count; i++) {
        const kaSeaElem *e = enc_->sens_lists[0].sensors[i].elem;
        if (e && e->index == 1)
            cpu_b = static_cast<int>(i);
    }
    ASSERT_GE(cpu_b, 0);
    std::string err;
    ASSERT_TRUE(enclosure().use_timeline("overheat", &err)) << err;
    std::vector<std::string> got;
    for (int k = 1; k <= 14; k++) {
        for (const auto &call : scan())
            for (const auto &r : call)
                got.push_back(std::to_string(k) + ": c" + r.substr(r.find(" c") + 2, 2));
        kaSeaTempInfo t{};
        ASSERT_EQ(kaSeaGetTempSensorStatus(enc_, static_cast<uint32_t>(cpu_b), 0, &t), 0);
        got.push_back(std::to_string(k) + ": " + std::to_string(t.temperature) + (t.replaced ? " replaced" : ""));
    }
    const std::vector<std::string> want = {
        "1: 54", "2: 54", "3: 58", "4: 58", "5: c36", "5: 58", "6: 67", "7: 67", "8: c38", "8: 67",
        "9: 58", "10: 58", "11: c39", "11: 58", "12: 50", "13: 50", "14: c37", "14: 50",
    };
    EXPECT_EQ(got, want);
}

TEST_F(Sensors, InspectionKeepsThePlausibleReadings)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *t0 = sensor(0, 0), *t1 = sensor(0, 1);
    ASSERT_TRUE(t0 && t1);
    /* Pass k reads read k. */
    struct Pass {
        // Until a first reading is accepted the limits are strict: 60 and 10 are refused and 59 is
        // taken. Afterwards both limits count as plausible, so 60 and 10 are stored while 61 and 9
        // leave the old value. The step from 60 to 10 shows that distance does not matter outside
        // alarm mode. A sensor that is not present keeps its value although its reading of 30
        // would fit.
        const char *change;   /* timeline change keys of sensor 0 */
        uint8_t init;
        int32_t value;
    } passes[] = {
        {"\"temperature_c\": 60", 0, 0},  {"\"temperature_c\": 10", 0, 0},
        {"\"temperature_c\": 59", 1, 59}, {"\"temperature_c\": 60", 1, 60},
        {"\"temperature_c\": 10", 1, 10}, {"\"temperature_c\": 61", 1, 10},
        {"\"temperature_c\": 9", 1, 10},  {"\"present\": false, \"temperature_c\": 30", 1, 10},
        {"\"present\": true, \"temperature_c\": 25", 1, 25},
    };
    // Builds a JSON list with one change per pass, tied to status reads counted from 1. A pass
    // that read the status page twice, or not at all, would shift the later changes against their
    // expected values.
    std::string tl = "[";
    for (size_t k = 0; k < std::size(passes); k++)
        tl += std::string(k ? "," : "") + "{\"read\": " + std::to_string(k + 1) + ", " + ref(t0) + ", " +
              passes[k].change + "}";
    timeline(tl + "]");
    for (size_t k = 0; k < std::size(passes); k++) {
        SCOPED_TRACE(passes[k].change);
        EXPECT_EQ(enc_temp_inspect(enc_), 0);
        EXPECT_EQ(t0->temp_init_done, passes[k].init);
        EXPECT_EQ(t0->last_normal_value, passes[k].value);
        /* Sensor 1 reads its steady 33 C from the first pass on. */
        EXPECT_EQ(t1->temp_init_done, 1);
        EXPECT_EQ(t1->last_normal_value, 33);
    }
    // One status page per pass and no threshold page: the limits of the inspection do not come
    // from the sensor's own thresholds.
    EXPECT_EQ(sent("rdr/02").size(), std::size(passes));
    EXPECT_TRUE(sent("rdr/05").empty());
}

TEST_F(Sensors, InspectionFailures)
{
    start("pmc-jbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *t0 = sensor(0, 0);
    ASSERT_NE(t0, nullptr);
    EXPECT_EQ(enc_temp_inspect(nullptr), -2);
    fault("rdr/02=errno:EIO");
    // A failed read must not initialise the sensor from whatever status the handle held before.
    EXPECT_EQ(enc_temp_inspect(enc_), -1);
    EXPECT_EQ(t0->temp_init_done, 0);
    // The read itself works this time, but the changed configuration means that the page may no
    // longer match the handle's elements, so its readings are not used.
    enclosure().with_model([](venc::Model &m) { m.generation++; });
    EXPECT_EQ(enc_temp_inspect(enc_), KA_SEA_ERR_GEN_CHANGED);
    EXPECT_EQ(t0->temp_init_done, 0);
    enclosure().with_model([](venc::Model &m) { m.generation--; });
    /* Without temperature sensors the pass reads the page and is done. */
    enc_->sens_lists[0].count = 0;
    host_->clear_log();
    EXPECT_EQ(enc_temp_inspect(enc_), 0);
    EXPECT_EQ(sent("rdr/02").size(), 1u);
    // The sensor's 24 C would have been accepted, so the flag still being 0 shows that the list's
    // count, and not its entries, ends the pass.
    EXPECT_EQ(t0->temp_init_done, 0);
}

TEST_F(Sensors, InspectionAndWorkaroundOverSeveralPasses)
{
    start("tovak-rbod");
    if (HasFatalFailure())
        return;
    kaSeaElem *t3 = sensor(0, 3);
    ASSERT_NE(t3, nullptr);
    /* Read 1 the first pass (26 C); reads 2-4 three scans that see the
     * sensor at its high warning (56 C) and report it at the third; read 5
     * a pass during alarm mode; read 6 the scan that leaves it; read 7 a
     * pass after. */
    timeline("[{\"read\": 2, " + ref(t3) + ", \"temperature_c\": 56}]");
    // This pass has to come before the first scan: it provides the 26 C against which later jumps
    // are measured.
    ASSERT_EQ(enc_temp_inspect(enc_), 0);
    EXPECT_EQ(t3->temp_init_done, 1);
    EXPECT_EQ(t3->last_normal_value, 26);
    // The results are dropped because the recorded events are compared as a whole below. One text
    // in total means that the first two scans reported nothing.
    for (int k = 0; k < 3; k++)
        (void)scan();
    // The 4C in the event's data is 76, the stored form of 56 C.
    EXPECT_EQ(events_.texts(), std::vector<std::string>{"1 0 3 i2 a11 m1 s3 c36 4C000000"});
    EXPECT_EQ(t3->alarm_mode, 1);
    EXPECT_EQ(t3->temp_event_active, 1);
    // 56 C lies within the plausible limits and would be accepted outside alarm mode. It is 30
    // degrees from 26, so in alarm mode the old value stays.
    ASSERT_EQ(enc_temp_inspect(enc_), 0);
    EXPECT_EQ(t3->last_normal_value, 26) << "the jump is taken for a glitch";
    kaSeaTempInfo t{};
    // The query agrees with the inspection: it hands out the 26 just kept and marks it as
    // replaced. With refresh 0 it adds no read of its own.
    ASSERT_EQ(kaSeaGetTempSensorStatus(enc_, 3, 0, &t), 0);
    EXPECT_EQ(t.temperature, 26);
    EXPECT_EQ(t.replaced, 1);
    // This scan reports nothing and leaves alarm mode. It must precede the last pass, which would
    // otherwise reject the 56 C again.
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(t3->alarm_mode, 0);
    ASSERT_EQ(enc_temp_inspect(enc_), 0);
    EXPECT_EQ(t3->last_normal_value, 56) << "out of alarm mode the reading counts";
    // Three passes and four scans make seven reads, which confirms the numbering that the timeline
    // relies on.
    EXPECT_EQ(enclosure().status_reads(), 7u);
}

} // namespace
