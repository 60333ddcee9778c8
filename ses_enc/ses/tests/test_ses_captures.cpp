/*
 * The page decoders on pages captured from real shelves, checked against
 * the decoding sg_ses printed for the same bytes (stored beside each
 * capture): element counts, types, type texts, status codes, temperatures,
 * fan speeds, voltages, thresholds and descriptor texts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/ka_settings.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_sg_compare.h"
#include "ses_test_util.h"
#include "testbed/case_name.h"

namespace {

using namespace sestest;

// One captured shelf, the parameter of the suites below. A decoded text file is expected next to
// each page file named in pages.
struct Capture {
    const char *dir;
    const char *prefix;   /* "" or "repaired/" */
    const char *pages;    /* page codes present, e.g. "01 02" */
    int threshold_result; /* expected result of the threshold walk */
};

// gtest finds this by argument lookup and prints the directory for a failing parameter instead of
// the raw bytes of the struct.
void PrintTo(const Capture &c, std::ostream *os)
{
    *os << c.dir;
}

// The first capture alone carries page 05h, and that page ends before its last descriptors, hence
// the short-page result. The 0 in the other rows is not used, as the threshold suite doesn't run
// on them.
const Capture kCaptures[] = {
    {"areca-arc8028-24slot", "", "00 01 02 05 07", KA_SEA_SHORT_PAGE},
    {"emc-derringer-lcc-eses", "", "01", 0},
    {"newisys-nds4600-60slot", "repaired/", "00 01 02 07", 0},
    {"newisys-nds4600-60slot-fw0509", "repaired/", "00 01 02 07", 0},
    {"quanta-jbe-isim7-18slot", "", "01 02", 0},
};

// Shared by the five suites through aliases, so that each suite can be instantiated with just the
// captures that have its page.
class CaptureAgreement : public ::testing::TestWithParam<Capture> {
protected:
    void SetUp() override
    {
        kaSeaSettingsSelect(&g_settings_sesdiag);
    }
    std::string path(const std::string &name) const
    {
        return captures_dir() + "/" + GetParam().dir + "/" + GetParam().prefix + name;
    }
    // A missing file is recorded as a failure and yields an empty page, so the test goes on to the
    // decoder instead of dereferencing an empty optional.
    Bytes page(const char *code) const
    {
        auto b = read_hex(path(std::string("page-") + code + ".hex"));
        EXPECT_TRUE(b.has_value()) << path(std::string("page-") + code + ".hex");
        return b.value_or(Bytes{});
    }
    SgPage sg(const char *code) const
    {
        const std::string p = path(std::string("decoded-") + code + "-sg_ses-local.txt");
        auto t = read_text(p);
        EXPECT_TRUE(t.has_value()) << p;
        return parse_sg_ses(t.value_or(""));
    }
    /* Decodes page 01h into the handle; false on failure. */
    bool load_config(kaSeaEnc *enc)
    {
        // The status, threshold and descriptor walks need both the model built here and the
        // configuration page kept in the handle, so this has to come before any of them.
        put_page(enc, KA_SEA_PAGE_CONFIG, page("01"));
        return ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc) == 0;
    }
};

using SupportedPages = CaptureAgreement;
TEST_P(SupportedPages, AgreeWithSgSes)
{
    BareEnc enc;
    const Bytes p = page("00");
    ASSERT_EQ(ses_decode_supported_page(p.data(), static_cast<uint32_t>(p.size()), enc), 0);
    check_supported(enc, sg("00"));
    EXPECT_EQ(enc->cli_page, 0xB0) << "no CLI page listed: the default";
}

using Configuration = CaptureAgreement;
TEST_P(Configuration, AgreesWithSgSes)
{
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    check_config(enc, sg("01"));
}

using EnclosureStatus = CaptureAgreement;
TEST_P(EnclosureStatus, AgreesWithSgSes)
{
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    put_page(enc, KA_SEA_PAGE_ENC_STAT, page("02"));
    ASSERT_EQ(ses_decode_enc_status_page(&enc->pages[KA_SEA_PAGE_ENC_STAT], enc), 0);
    // The counters show that values were really compared. Without them a text in which no
    // temperature was recognised would pass unnoticed.
    int checked_temp = 0, checked_fan = 0;
    check_status(enc, sg("02"), &checked_temp, &checked_fan);
    /* Every capture with page 02h reports temperatures. */
    EXPECT_GT(checked_temp, 0);
    // The quanta capture is exempt from the fan check, so a count of 0 is accepted for it.
    if (std::string(GetParam().dir).rfind("quanta", 0) != 0) {
        EXPECT_GT(checked_fan, 0);
    }
}

using ThresholdIn = CaptureAgreement;
TEST_P(ThresholdIn, AgreesWithSgSes)
{
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    put_page(enc, KA_SEA_PAGE_ENC_STAT, page("02"));
    ASSERT_EQ(ses_decode_enc_status_page(&enc->pages[KA_SEA_PAGE_ENC_STAT], enc), 0);
    put_page(enc, KA_SEA_PAGE_THRESH_IN, page("05"));
    EXPECT_EQ(ses_decode_threshold_status_page(&enc->pages[KA_SEA_PAGE_THRESH_IN], enc),
              GetParam().threshold_result);
    const SgPage s = sg("05");
    // sg_ses must call the page too short exactly when the decoder does.
    EXPECT_EQ(s.too_short, GetParam().threshold_result == KA_SEA_SHORT_PAGE);

    const size_t end = enc->pages[KA_SEA_PAGE_THRESH_IN].len;
    // The elements come from the page 02h text, which covers the whole shelf. Page 05h uses the
    // same layout, so an element's offset in the status page is also its offset in the threshold
    // page.
    for_each_sg_element(enc, sg("02"), [&](const SgType &, const SgElem &, kaSeaElem *elem) {
        if (!elem)
            return;
        /* A view exactly where the page still holds the descriptor. */
        const size_t off = elem->elem_stat.data - enc->pages[KA_SEA_PAGE_ENC_STAT].data;
        // A descriptor takes 4 bytes and may end exactly at the page end: with 100 bytes, offset
        // 96 has a view and offset 100 has none.
        if (off + 4 <= end) {
            // Inside a lambda a failed ASSERT leaves this one callback, and the remaining elements
            // are still checked.
            ASSERT_TRUE(ka_sea_view_set(elem->threshold_stat));
            EXPECT_EQ(elem->threshold_stat.data - enc->pages[KA_SEA_PAGE_THRESH_IN].data,
                      static_cast<ptrdiff_t>(off));
        } else {
            EXPECT_FALSE(ka_sea_view_set(elem->threshold_stat)) << "element past the page end";
        }
    });
    EXPECT_GT(check_thresholds(enc, s), 0);
}

using ElementDescriptors = CaptureAgreement;
TEST_P(ElementDescriptors, AgreeWithSgSes)
{
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    put_page(enc, KA_SEA_PAGE_ELEM_DESC, page("07"));
    ASSERT_EQ(ses_decode_desc_page(&enc->pages[KA_SEA_PAGE_ELEM_DESC], enc), 0);
    EXPECT_GT(check_descs(enc, sg("07")), 0);
}

/* The captures that carry the page. */
std::vector<Capture> with_page(const char *code)
{
    // The codes are two digits parted by blanks, so a plain substring search can't match across
    // two of them.
    std::vector<Capture> out;
    for (const Capture &c : kCaptures)
        if (std::string(c.pages).find(code) != std::string::npos)
            out.push_back(c);
    return out;
}

// The filter gives three captures for page 00h, five for 01h, four for 02h, one for 05h and three
// for 07h.
INSTANTIATE_TEST_SUITE_P(Captures, SupportedPages, ::testing::ValuesIn(with_page("00")), venc_test::CaseName());
INSTANTIATE_TEST_SUITE_P(Captures, Configuration, ::testing::ValuesIn(with_page("01")), venc_test::CaseName());
INSTANTIATE_TEST_SUITE_P(Captures, EnclosureStatus, ::testing::ValuesIn(with_page("02")), venc_test::CaseName());
INSTANTIATE_TEST_SUITE_P(Captures, ThresholdIn, ::testing::ValuesIn(with_page("05")), venc_test::CaseName());
INSTANTIATE_TEST_SUITE_P(Captures, ElementDescriptors, ::testing::ValuesIn(with_page("07")), venc_test::CaseName());

} // namespace
