/*
 * Replay profiles serve the pages captured from real shelves byte for byte,
 * quirks included, and say so clearly when their capture is missing.
 */
#include "testbed/case_name.h"
#include "testbed/model/tests/venc_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace venc::test {
namespace {

namespace fs = std::filesystem;

// Parses whitespace-separated hex tokens, one byte each, from a path relative to captures_dir(). A
// file that cannot be opened records a non-fatal failure and gives an empty vector, so a caller
// that needs real bytes has to check for emptiness itself, as PageIsByteExact does.
std::vector<uint8_t> capture_bytes(const fs::path &file)
{
    const fs::path path = fs::path(captures_dir()) / file;
    std::ifstream f(path);
    if (!f)
        ADD_FAILURE() << "cannot read " << path;
    std::vector<uint8_t> out;
    // The tokens carry no 0x prefix, so base 16 is given explicitly: "0a" becomes 10. A token that
    // is not hex makes std::stoul throw, which ends the test as a failure instead of dropping a
    // byte.
    for (std::string tok; f >> tok;)
        out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

// The pointers refer to string literals, which outlive the parameter storage. The file path is
// kept apart from profile and page because some expected pages sit in a repaired/ subdirectory, so
// no single rule would derive it.
struct Replayed {
    const char *profile;
    uint8_t page;
    const char *file;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing case, for example "areca-arc8028-24slot page 0Ah". It must stay in the namespace of
// Replayed to be found.
void PrintTo(const Replayed &c, std::ostream *os)
{
    char page[8];
    std::snprintf(page, sizeof page, "%02Xh", c.page);
    *os << c.profile << " page " << page;
}

class Replay : public ::testing::TestWithParam<Replayed> {};

TEST_P(Replay, PageIsByteExact)
{
    const Replayed &c = GetParam();
    auto e = profile(c.profile);
    ASSERT_TRUE(e);
    const auto want = capture_bytes(c.file);
    // Stops here when the capture was unreadable or empty, so that the comparison below never runs
    // against an empty expectation.
    ASSERT_FALSE(want.empty());
    auto r = e->execute(rdr(c.page));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data_in, want);
    // The residual is counted from a 65535-byte transfer: a 16-byte page must leave 65519.
    EXPECT_EQ(r.resid, int32_t(0xFFFF - want.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Captures, Replay,
    ::testing::Values(Replayed{"areca-arc8028-24slot", 0x00, "areca-arc8028-24slot/page-00.hex"},
                      Replayed{"areca-arc8028-24slot", 0x01, "areca-arc8028-24slot/page-01.hex"},
                      Replayed{"areca-arc8028-24slot", 0x02, "areca-arc8028-24slot/page-02.hex"},
                      Replayed{"areca-arc8028-24slot", 0x05, "areca-arc8028-24slot/page-05.hex"},
                      Replayed{"areca-arc8028-24slot", 0x07, "areca-arc8028-24slot/page-07.hex"},
                      Replayed{"areca-arc8028-24slot", 0x0A, "areca-arc8028-24slot/page-0a.hex"},
                      Replayed{"areca-arc8028-24slot", 0x0F, "areca-arc8028-24slot/page-0f.hex"},
                      Replayed{"quanta-jbe-isim7-18slot", 0x01, "quanta-jbe-isim7-18slot/page-01.hex"},
                      Replayed{"quanta-jbe-isim7-18slot", 0x02, "quanta-jbe-isim7-18slot/page-02.hex"},
                      Replayed{"newisys-nds4600-60slot", 0x01, "newisys-nds4600-60slot/repaired/page-01.hex"},
                      Replayed{"newisys-nds4600-60slot", 0x07, "newisys-nds4600-60slot/repaired/page-07.hex"},
                      Replayed{"newisys-nds4600-60slot-fw0509", 0x02,
                               "newisys-nds4600-60slot-fw0509/repaired/page-02.hex"},
                      Replayed{"newisys-nds4600-60slot-fw0509", 0x80, "newisys-nds4600-60slot-fw0509/page-80.hex"},
                      Replayed{"emc-derringer-lcc-eses", 0x01, "emc-derringer-lcc-eses/page-01.hex"},
                      Replayed{"emc-eses-pmc-inquiry", 0x00, "emc-eses-pmc-inquiry/page-00.hex"}),
    venc_test::CaseName());

TEST(ReplayQuirks, InquiryReplayAndNoVpdAtAll)
{
    auto e = profile("lsi-sasx28-misnamed-inquiry");
    ASSERT_TRUE(e);
    auto r = e->execute(inquiry(false, 0, 255, 255));
    EXPECT_EQ(r.data_in, capture_bytes("lsi-sasx28-misnamed-inquiry/inquiry-std.hex"));
    // The vendor is compared with its trailing spaces, since the INQUIRY field is eight characters
    // wide and space padded.
    EXPECT_EQ(e->identity().vendor, "SAS E   ") << "sysfs shows what the device says";
    auto vpd = e->execute(inquiry(true, 0x00, 0xFC, 0xFC));
    // Status 02h is CHECK CONDITION, and sense 5/24h/00h is ILLEGAL REQUEST, invalid field in CDB.
    // Even VPD page 00h, the list of pages, has to be refused for this profile.
    EXPECT_EQ(vpd.status, 0x02);
    EXPECT_EQ(codes(vpd), (SenseCodes{5, 0x24, 0x00}));

    auto emc = profile("emc-eses-pmc-inquiry");
    ASSERT_TRUE(emc);
    EXPECT_EQ(emc->execute(inquiry(true, 0xC0, 255, 255)).data_in, capture_bytes("emc-eses-pmc-inquiry/vpd-c0.hex"));
    auto list = emc->execute(inquiry(true, 0x00, 255, 255)).data_in;
    // The first four bytes are the VPD header, so the comparison starts at the list of page codes.
    EXPECT_EQ(std::vector<uint8_t>(list.begin() + 4, list.end()), (std::vector<uint8_t>{0x00, 0x80, 0x83, 0xC0}));
}

TEST(ReplayQuirks, SupportedPagesListWhatIsReplayed)
{
    auto e = profile("quanta-jbe-isim7-18slot");
    ASSERT_TRUE(e);
    // Page 00h counts itself: the length field is 3 for the codes 00h, 01h and 02h.
    EXPECT_EQ(e->execute(rdr(0x00)).data_in, (std::vector<uint8_t>{0x00, 0, 0, 3, 0x00, 0x01, 0x02}));
    EXPECT_EQ(e->execute(rdr(0x05)).status, 0x02) << "nothing captured, nothing served";
}

TEST(ReplayQuirks, GenerationBumpOnlyTouchesTheCodeField)
{
    auto e = profile("areca-arc8028-24slot");
    ASSERT_TRUE(e);
    // Taken through page() before the fault is added, so it holds the old generation code for both
    // comparisons below.
    const auto before = e->page(0x02).value();
    std::string err;
    ASSERT_TRUE(e->add_fault("rdr/02=bump", &err)) << err;
    auto after = e->execute(rdr(0x02)).data_in;
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(be32(after, 4), be32(before, 4) + 1);
    // Putting the four generation bytes back lets one whole-page comparison prove that no other
    // byte moved.
    after[4] = before[4], after[5] = before[5], after[6] = before[6], after[7] = before[7];
    EXPECT_EQ(after, before);
    // The control page must now carry the new code.
    auto c = before;
    // Byte 1 holds status flags in the page that was read, so it is cleared before the page goes
    // back as control. The page still carries the old generation code and is refused with
    // 5/26h/00h, invalid field in parameter list.
    c[1] = 0;
    EXPECT_EQ(codes(e->execute(send_page(c))), (SenseCodes{5, 0x26, 0x00}));
    // The code is big-endian at bytes 4 to 7, so raising byte 7 by one makes it match the bumped
    // code.
    c[7] += 1;
    EXPECT_EQ(e->execute(send_page(c)).status, 0);
}

TEST(ReplayProfiles, MissingCaptureFailsToLoadSayingSo)
{
    const char *old = std::getenv("VENC_CAPTURES_DIR");
    // Copied before setenv(), which may invalidate the pointer that getenv() returned. From here
    // on, old only tells whether the variable was set.
    std::string saved = old ? old : "";
    ::setenv("VENC_CAPTURES_DIR", "/nonexistent/captures", 1);
    std::string err;
    auto e = load_profile("areca-arc8028-24slot", &err);
    // The environment belongs to the whole process, so it is restored before the checks. An unset
    // variable is removed again, not left as an empty string.
    if (old)
        ::setenv("VENC_CAPTURES_DIR", saved.c_str(), 1);
    else
        ::unsetenv("VENC_CAPTURES_DIR");
    EXPECT_FALSE(e);
    EXPECT_NE(err.find("absent"), std::string::npos) << err;
    EXPECT_NE(err.find("/nonexistent/captures"), std::string::npos) << err;
}

TEST(Profiles, ListAndRejectBrokenOnes)
{
    auto names = list_profiles();
    for (const char *n : {"pmc-jbod", "lsi-enclosure", "areca-arc8028-24slot", "quanta-jbe-isim7-18slot",
                          "newisys-nds4600-60slot", "newisys-nds4600-60slot-fw0509", "emc-derringer-lcc-eses",
                          "emc-eses-pmc-inquiry", "lsi-sasx28-misnamed-inquiry"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

    std::string err;
    EXPECT_FALSE(load_profile("no-such-profile", &err));
    EXPECT_FALSE(err.empty());
    // Each text breaks one rule, and those without a note fail on a count of 300, a subenclosure
    // that does not exist, a two-byte status, a page key or page data that is not hex, an unknown
    // plugin, or a number as SAS address. In the last case 255 + 1 elements come first, which puts
    // the slot at index 256.
    for (const char *bad : {
             "{",                                                           // not JSON
             R"({"types": [{"type": 23, "count": 2}]})",                    // no subenclosure
             R"({"subenclosures": [{}], "types": [{"type": 23, "count": 300}]})",
             R"({"subenclosures": [{}], "types": [{"count": 1}]})",         // no type code
             R"({"subenclosures": [{}], "types": [{"type": 4, "subenclosure": 3}]})",
             R"({"subenclosures": [{}], "types": [{"type": 4, "elements": [{"status": "01 00"}]}]})",
             R"({"pages": {"zz": {"hex": "00"}}})",
             R"({"pages": {"04": {"hex": "0g"}}})",
             R"({"plugins": [{"name": "not-registered"}]})",
             R"({"identity": {"sas_address": 5}})",
             // A device slot with 9 phys: its descriptor is too long for its length byte.
             R"({"subenclosures": [{}], "types": [{"type": 1, "count": 1, "element": {"aes": true,
                 "phys": [{}, {}, {}, {}, {}, {}, {}, {}, {}]}}]})",
             // A slot past element index 255.
             R"({"subenclosures": [{}], "types": [{"type": 18, "count": 255}, {"type": 4, "count": 1},
                 {"type": 1, "count": 1, "element": {"aes": true, "phys": [{}]}}]})",
         }) {
        // Cleared so that the message of the preceding case cannot satisfy the check for this one.
        err.clear();
        EXPECT_FALSE(load_profile_text(bad, &err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

} // namespace
} // namespace venc::test
