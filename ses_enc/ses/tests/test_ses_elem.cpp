/*
 * Element status decoding, the identity getters and the status-to-control
 * converters, on descriptors given as bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <utility>

#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_test_util.h"

namespace {

using namespace sestest;
using D4 = std::array<uint8_t, 4>;

/* An element whose status and threshold views show the given bytes. */
struct ViewedElem {
    D4 stat{}, thresh{};
    kaSeaElem e{};
    // The views point into this object's own stat and thresh, so a copy would still show the
    // original's bytes. Leaving out t gives a present threshold view of four zero bytes, which is
    // a different case from a view without data.
    ViewedElem(D4 s, D4 t = {}) : stat(s), thresh(t)
    {
        e.elem_stat = {stat.data(), 4, 0};
        e.threshold_stat = {thresh.data(), 4, 0};
    }
};

TEST(StatusDecoders, Cooling)
{
    // Speed is the low three bits of byte 1 followed by byte 2, in units of ten: 0x81 & 7 = 1, so
    // 0x12C = 300 and 300 * 10 = 3000 rpm.
    ViewedElem v({0x01, 0x81, 0x2C, 0x02});
    kaSeaCoolingInfo c{};
    EXPECT_EQ(ses_get_cooling_info(nullptr, &c, &v.e), 0);
    EXPECT_EQ(c.rpm, 3000u) << "ident bit and bits above the 11-bit field dropped";
    EXPECT_EQ(c.speed_code, 2);
    // Code 5 is reported as -4, yet the fields are decoded all the same: 0xFF & 7 followed by 0xFF
    // gives 0x7FF, so rpm becomes 20470.
    ViewedElem absent({0x05, 0xFF, 0xFF, 0x07});
    EXPECT_EQ(ses_get_cooling_info(nullptr, &c, &absent.e), -4);
    EXPECT_EQ(c.rpm, 0x7FFu * 10) << "fields written whatever the code";
}

TEST(StatusDecoders, VoltageIsReadUnsigned)
{
    ViewedElem v({0x01, 0x00, 0x04, 0xB0}, {0x0A, 0x05, 0x06, 0x0C});
    kaSeaVoltageInfo info{};
    EXPECT_EQ(ses_get_voltage_info(nullptr, &info, &v.e), 0);
    EXPECT_EQ(info.millivolts, 12000u);
    EXPECT_EQ(info.high_critical, 0x0Au);
    EXPECT_EQ(info.low_critical, 0x0Cu);
    // 0xFFFF tells the two readings apart: unsigned it is 65535 * 10 = 655350, while a signed
    // 16-bit read would give -10.
    ViewedElem max({0x02, 0x00, 0xFF, 0xFF}, {1, 1, 1, 1});
    EXPECT_EQ(ses_get_voltage_info(nullptr, &info, &max.e), 0);
    EXPECT_EQ(info.millivolts, 655350u);
}

TEST(StatusDecoders, TemperatureWithAndWithoutThresholds)
{
    ViewedElem v({0x01, 0x00, 0x2D, 0x00}, {0x5A, 0x55, 0x14, 0x0F});
    kaSeaTempInfo t{};
    EXPECT_EQ(ses_get_temp_info(nullptr, &t, &v.e), 0);
    EXPECT_EQ(t.high_critical, 70);
    EXPECT_EQ(t.high_warning, 65);
    EXPECT_EQ(t.low_warning, 0);
    EXPECT_EQ(t.low_critical, -5);
    EXPECT_EQ(t.temperature, 25);

    /* A threshold byte of 0 is no threshold; the reading still counts. */
    ViewedElem none({0x01, 0x00, 0x2D, 0x00}, {0x00, 0x55, 0x00, 0x00});
    kaSeaTempInfo u{};
    EXPECT_EQ(ses_get_temp_info(nullptr, &u, &none.e), 0);
    EXPECT_EQ(u.high_critical, KA_SEA_TEMP_NO_THRESHOLD);
    EXPECT_EQ(u.high_warning, 65);
    EXPECT_EQ(u.low_warning, KA_SEA_TEMP_NO_THRESHOLD);
    EXPECT_EQ(u.low_critical, KA_SEA_TEMP_NO_THRESHOLD);
    EXPECT_EQ(u.temperature, 25);
    /* ... with the status-code rule: not installed. */
    ViewedElem gone({0x05, 0x00, 0x2D, 0x00}, {0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(ses_get_temp_info(nullptr, &u, &gone.e), -4);

    /* A reading byte of 0 is no reading: 10, the temperature untouched. */
    ViewedElem noread({0x01, 0x00, 0x00, 0x00}, {0x5A, 0x55, 0x14, 0x0F});
    kaSeaTempInfo w{};
    w.temperature = 222;
    EXPECT_EQ(ses_get_temp_info(nullptr, &w, &noread.e), 10);
    EXPECT_EQ(w.low_critical, -5);
    EXPECT_EQ(w.temperature, 222);
    int32_t c = 7;
    EXPECT_EQ(om_ses_temp_decode(&c, 1), 0);
    EXPECT_EQ(c, -19);
    EXPECT_EQ(om_ses_temp_decode(&c, 0), 10);
    EXPECT_EQ(c, -19);
}

TEST(StatusDecoders, StatusCodeRulesPerDecoder)
{
    /* Enclosure: code 5 gives -17 with its flags written. */
    ViewedElem enc5({0x05, 0x80, 0x03, 0x00});
    kaSeaEnclosureStatus es{};
    EXPECT_EQ(ses_get_enclosure_status(nullptr, &es, &enc5.e), -17);
    EXPECT_EQ(es.ident, 1);
    EXPECT_EQ(es.warning, 1);
    EXPECT_EQ(es.failure, 1);
    /* Canister: code 5 gives -4 and leaves the record. */
    ViewedElem can5({0x05, 0xC0, 0x00, 0x00});
    // The 9s are markers. can5 has the ident bit set, so ident would turn to 1 if the decoder
    // wrote the flags before refusing code 5.
    kaSeaCanisterStatus cs{9, 9};
    EXPECT_EQ(ses_get_canister_status(nullptr, &cs, &can5.e), -4);
    EXPECT_EQ(cs.ident, 9);
    ViewedElem can1({0x01, 0x40, 0x00, 0x00});
    EXPECT_EQ(ses_get_canister_status(nullptr, &cs, &can1.e), 0);
    EXPECT_EQ(cs.ident, 0);
    EXPECT_EQ(cs.fail, 1);
    /* Power supply: code 5 gives -4 with the seven flags written. */
    ViewedElem psu5({0x05, 0x00, 0x0C, 0x4F});
    kaSeaPsuInfo ps{};
    EXPECT_EQ(ses_get_psu_info(nullptr, &ps, &psu5.e), -4);
    // 0x0C sets two flags and 0x4F five, so with each field at 0 or 1 the sum reaches 7 when none
    // is missed.
    EXPECT_EQ(ps.fail + ps.dc_over_voltage + ps.dc_under_voltage + ps.over_temp_fail +
                  ps.temp_warn + ps.ac_fail + ps.dc_fail, 7);
    /* Slot: fault requested alone is a fault. */
    ViewedElem slot({0x03, 0x02, 0x02, 0x20});
    kaSeaHddSlotStatus hs{};
    EXPECT_EQ(ses_get_hddslot_status(nullptr, &hs, &slot.e), 0);
    EXPECT_EQ(hs.fault, 1);
    EXPECT_EQ(hs.ident, 1);
    EXPECT_EQ(hs.rebuild_remap, 1);
    for (uint8_t code : {0x00, 0x04, 0x06, 0x07, 0x08, 0x0F}) {
        ViewedElem other({code, 0, 0, 0});
        EXPECT_EQ(ses_get_hddslot_status(nullptr, &hs, &other.e), -17) << int(code);
    }
}

TEST(StatusDecoders, MissingViewsAreRefused)
{
    kaSeaCoolingInfo c{};
    EXPECT_EQ(ses_get_cooling_info(nullptr, &c, nullptr), -17);
    kaSeaElem unset{};
    EXPECT_EQ(ses_get_cooling_info(nullptr, &c, &unset), -17);
    D4 s{0x01, 0, 0x2D, 0};
    unset.elem_stat = {s.data(), 4, 0};
    kaSeaTempInfo t{};
    EXPECT_EQ(ses_get_temp_info(nullptr, &t, &unset), -17) << "no threshold view";
    kaSeaElem tiny{};
    tiny.elem_stat = {s.data(), 2, 0};
    EXPECT_EQ(ses_get_cooling_info(nullptr, &c, &tiny), -17) << "a view shorter than 4 bytes";
}

TEST(Lookups, IndexAndTypeBounds)
{
    BareEnc enc;
    // elems is declared after enc and so is destroyed first. That is why the group entry is
    // cleared at the end: enc must not be torn down while it points here.
    kaSeaElem elems[3]{};
    enc->groups[0x17] = {3, elems, 0, 0, 0};
    kaSeaElem *e = nullptr;
    EXPECT_EQ(s_get_enc_elem(enc, 2, 0x17, &e), 0);
    EXPECT_EQ(e, &elems[2]);
    EXPECT_EQ(s_get_enc_elem(enc, 3, 0x17, &e), -2);
    EXPECT_EQ(s_get_enc_elem(enc, 0, 26, &e), -2);
    EXPECT_EQ(s_get_enc_elem(enc, 0, 0x9E, &e), -2);
    EXPECT_EQ(kaSeaGetElemCount(enc, 0x17), 3u);
    EXPECT_EQ(kaSeaGetElemCount(enc, 200), 0u);
    enc->groups[0x17] = {};
}

TEST(Identity, LogicalIdentifierAndFields)
{
    BareEnc enc;
    uint8_t desc[12] = {0x11, 0, 1, 36, 0x50, 0x06, 0x05, 0xB0, 0x00, 0xC7, 0x4A, 0x30};
    enc->logic_id = {desc + 4, 36, 0};
    char text[17];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(ses_enclosure_get_info(enc, text), 0);
    // Eight bytes give sixteen digits. The last one is expected as f although the byte is 0x30, so
    // the text is not a plain hex dump of the input. The # in the seventeenth place shows that
    // nothing was written past the digits.
    EXPECT_EQ(std::string(text, 17), "500605b000c74a3f#") << "16 characters, no terminator";
    enc->logic_id.len = 7;
    EXPECT_EQ(ses_enclosure_get_info(enc, text), -17);
    enc->logic_id = {};

    char hex[5];
    const uint8_t two[2] = {0xAB, 0x01};
    EXPECT_EQ(om_hexout(two, 2, 1, hex), hex);
    EXPECT_STREQ(hex, "ab01");
    /* Nothing to show writes no digits, only the terminator asked for. */
    std::memset(hex, '#', sizeof hex);
    om_hexout(nullptr, 2, 1, hex);
    EXPECT_EQ(std::string(hex, 2), std::string("\0#", 2));
    EXPECT_EQ(om_hexout(two, 2, 1, nullptr), nullptr);

    // One 20-byte copy fills two neighbouring fields: 16 characters of part number at offset 20
    // and 4 of revision at offset 36.
    std::memcpy(enc->std_enc_desc + 20, "PART-NUMBER-0016REV1", 20);
    std::memcpy(enc->sn, "SERIAL-NUMBER-0020XY", 20);
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    // len is the room offered, and the copy takes the smaller of it and the field: 20 yields the
    // 16 characters of the part number, 2 yields RE, 64 yields the 20 of the serial number. No
    // terminator is added, so the # follows directly, and len is not updated.
    uint32_t len = 20;
    ASSERT_EQ(ses_get_enc_pn(enc, buf, &len), 0);
    EXPECT_EQ(std::string(buf, 17), "PART-NUMBER-0016#");
    std::memset(buf, '#', sizeof buf);
    len = 2;
    ASSERT_EQ(ses_get_enc_revision(enc, buf, &len), 0);
    EXPECT_EQ(std::string(buf, 3), "RE#");
    std::memset(buf, '#', sizeof buf);
    len = 64;
    ASSERT_EQ(ses_get_enc_sn(enc, buf, &len), 0);
    EXPECT_EQ(std::string(buf, 21), "SERIAL-NUMBER-0020XY#");
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(ses_get_enc_sn(nullptr, buf, &len), -2);
    EXPECT_EQ(ses_get_std_enc_des(enc), enc->std_enc_desc);
}

TEST(Dumps, ElementAndModel)
{
    EXPECT_EQ(ses_dump_element(nullptr), -1);
    kaSeaElem e{};
    EXPECT_EQ(ses_dump_element(&e), 0) << "no descriptor: nothing to dump";
    /* A descriptor whose length field claims more than its view holds. */
    uint8_t desc[6] = {0, 0, 0x10, 0x00, 'A', 'B'};
    e.desc = {desc, sizeof desc, 0};
    EXPECT_EQ(ses_dump_element(&e), 0);
    BareEnc enc;
    enc->groups[0x02] = {1, &e, 0, 0, 0};
    EXPECT_EQ(ses_dumpSesEnc(enc), 0);
    enc->groups[0x02] = {};
    EXPECT_EQ(ses_dumpSesEnc(nullptr), 0);
}

TEST(Accessors, NullHandles)
{
    EXPECT_EQ(kaSeaGetEncType(nullptr), 7u);
    EXPECT_EQ(kaSeaSetEncType(nullptr, 3), 2u);
    EXPECT_EQ(kaSeaSetSesEncOwner(nullptr, nullptr), 2u);
    EXPECT_EQ(kaSeaGetCliPageNo(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(kaSeaSetCliPageNo(nullptr, 0x10), 2u);
    EXPECT_EQ(om_get_enc_global_index(nullptr), 2u);
    BareEnc enc;
    // Just the low byte of the page number is kept: 0x110 is accepted and reads back as 0x10.
    EXPECT_EQ(kaSeaSetCliPageNo(enc, 0x110), 0u);
    EXPECT_EQ(kaSeaGetCliPageNo(enc), 0x10u);
    EXPECT_EQ(kaSeaSetEncType(enc, 4), 0u);
    EXPECT_EQ(kaSeaGetEncType(enc), 4u);
}

TEST(Converters, RestateEveryReportedRequestWithoutSelecting)
{
    /* Control elements as SES lays them out, from the status elements
     * that report their requests. */
    struct Case {
        const char *what;
        uint32_t type;
        D4 stat, ctrl;
    } cases[] = {
        {"psu on", 0x02, {0x01, 0x00, 0x00, 0x20}, {0x10, 0x00, 0x00, 0x20}},
        {"psu off", 0x02, {0x01, 0x00, 0x00, 0x10}, {0x10, 0x00, 0x00, 0x00}},
        {"psu identify and fail", 0x02, {0x01, 0x80, 0x00, 0x60}, {0x10, 0x80, 0x00, 0x60}},
        {"psu condition bits", 0x02, {0x02, 0x00, 0x0E, 0x0F}, {0x10, 0x00, 0x00, 0x20}},
        {"fan on", 0x03, {0x01, 0x00, 0x00, 0x03}, {0x10, 0x00, 0x00, 0x13}},
        {"fan off", 0x03, {0x01, 0x00, 0x00, 0x13}, {0x10, 0x00, 0x00, 0x03}},
        {"fan identify fail requested on", 0x03, {0x01, 0x80, 0x00, 0x63}, {0x10, 0x80, 0x00, 0x73}},
        {"fan speed not a request", 0x03, {0x01, 0x87, 0xFF, 0x23}, {0x10, 0x80, 0x00, 0x33}},
        {"temperature identify fail", 0x04, {0x01, 0xC0, 0x2D, 0x0F}, {0x10, 0xC0, 0x00, 0x00}},
        {"esc", 0x07, {0x01, 0xFF, 0xFF, 0xFF}, {0x10, 0xEE, 0x01, 0x40}},
        {"ups", 0x0B, {0x01, 0xFF, 0xFF, 0xC0}, {0x10, 0x00, 0x00, 0xC0}},
        {"enclosure", 0x0E, {0x01, 0x80, 0x0A, 0x00}, {0x10, 0x80, 0x02, 0x02}},
        {"enclosure all", 0x0E, {0x01, 0xFF, 0xFF, 0xFF}, {0x10, 0x80, 0x3F, 0xFF}},
        {"voltage identify", 0x12, {0x01, 0x8F, 0x04, 0xB0}, {0x10, 0x80, 0x00, 0x00}},
        {"device slot", 0x01, {0x01, 0x05, 0x4E, 0x30}, {0x10, 0x00, 0x4E, 0x30}},
        {"slot", 0x17, {0x01, 0x80, 0x02, 0x00}, {0x10, 0x80, 0x02, 0x00}},
        {"slot cons check", 0x17, {0x01, 0x10, 0x00, 0x00}, {0x10, 0x10, 0x00, 0x00}},
        {"slot identify fault requested", 0x17, {0x01, 0x00, 0x02, 0x20}, {0x10, 0x00, 0x02, 0x20}},
        {"slot fault sensed only", 0x17, {0x01, 0x00, 0x00, 0x40}, {0x10, 0x00, 0x00, 0x00}},
        {"slot bypassed by the enclosure", 0x17, {0x01, 0x00, 0x30, 0x0F}, {0x10, 0x00, 0x00, 0x00}},
        {"slot bypassed for the client", 0x17, {0x01, 0x00, 0x80, 0x8C}, {0x10, 0x00, 0x00, 0x0C}},
        {"slot all", 0x17, {0x01, 0xFF, 0xFF, 0xFF}, {0x10, 0xFF, 0x4E, 0x3C}},
        {"sas connector", 0x19, {0x01, 0x85, 0x00, 0x40}, {0x10, 0x80, 0x00, 0x40}},
        {"prdfail disabled", 0x02, {0x61, 0x00, 0x00, 0x10}, {0x70, 0x00, 0x00, 0x00}},
        {"prdfail disabled esc", 0x07, {0xE1, 0, 0, 0}, {0x70, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        D4 out{0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(ses_status_to_control(c.type, c.stat.data(), out.data()), 0) << c.what;
        EXPECT_EQ(out, c.ctrl) << c.what;
    }
    /* The named converters are the same for their types. */
    const D4 stat{0x01, 0x80, 0x02, 0x63};
    D4 want{}, got{};
    for (const auto &[type, fn] : std::initializer_list<std::pair<uint32_t, void (*)(const uint8_t *, uint8_t *)>>{
             {0x02, psu_status_to_config}, {0x03, cooling_status_to_config}, {0x07, encsvrctl_status_to_config},
             {0x0E, enclosure_status_to_config}, {0x17, adslot_status_to_config}}) {
        ASSERT_EQ(ses_status_to_control(type, stat.data(), want.data()), 0);
        fn(stat.data(), got.data());
        EXPECT_EQ(got, want) << type;
    }
    /* No control element for type 00h or past 19h: nothing written. */
    for (const uint32_t type : {0x00u, 0x1Au}) {
        D4 out{0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(ses_status_to_control(type, stat.data(), out.data()), -1);
        EXPECT_EQ(out, (D4{0xAA, 0xAA, 0xAA, 0xAA}));
    }
}

} // namespace
