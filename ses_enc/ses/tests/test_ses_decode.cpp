/*
 * The page decoders fed bytes: supported pages, configuration, the status,
 * threshold and descriptor walks, the unit serial number page, and the
 * bounds every decoder keeps on short and malformed pages.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/ka_settings.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_page_builder.h"
#include "ses_test_util.h"

namespace {

using namespace sestest;

// Builds a page 00h: four header bytes, then the codes. Bytes 2 and 3 hold the number of codes,
// high byte first, so five codes give 00 00 00 05 and 256 codes give 00 00 01 00.
Bytes supported(const Bytes &codes)
{
    // Sized once and filled: g++ 12 at -O2 misreads an insert that grows a
    // four-byte vector as an overflow (-Warray-bounds).
    Bytes p(4 + codes.size(), 0);
    p[2] = static_cast<uint8_t>(codes.size() >> 8);
    p[3] = static_cast<uint8_t>(codes.size());
    std::copy(codes.begin(), codes.end(), p.begin() + 4);
    return p;
}

// The selected settings are global to the program. Resetting them after each test keeps the
// firmware-update selection of one test from reaching the next.
class Settings : public ::testing::Test {
protected:
    void TearDown() override { kaSeaSettingsSelect(nullptr); }
};

using SupportedPage = Settings;

// Order in the list decides, not the code's value: {00h, 10h, B0h} gives 10h because it comes
// before B0h. A list with no CLI page, or with no codes at all, falls back to B0h.
TEST_F(SupportedPage, CliPageIsTheFirstListedOrB0)
{
    struct Case {
        Bytes codes;
        uint8_t cli;
    } cases[] = {
        {{0x00, 0x01, 0x02, 0xB0, 0x10}, 0xB0},
        {{0x00, 0x10, 0xB0}, 0x10},
        {{0x00, 0x83}, 0x83},
        {{0x00, 0x01, 0x02, 0x05, 0x07}, 0xB0},
        {{}, 0xB0},
    };
    for (const auto &c : cases) {
        BareEnc enc;
        const Bytes p = supported(c.codes);
        ASSERT_EQ(ses_decode_supported_page(p.data(), static_cast<uint32_t>(p.size()), enc), 0);
        EXPECT_EQ(enc->cli_page, c.cli);
    }
}

TEST_F(SupportedPage, BitmapFollowsTheList)
{
    BareEnc enc;
    const Bytes p = supported({0x00, 0x01, 0x02, 0x05, 0x07, 0x13});
    ASSERT_EQ(ses_decode_supported_page(p.data(), static_cast<uint32_t>(p.size()), enc), 0);
    EXPECT_EQ(kaSeaIsSesPageSupport(enc, 0x13), 1);
    EXPECT_EQ(kaSeaIsSesPageSupport(enc, 0x0A), 0);
    // 113h is cut down to 13h, which is in the list.
    EXPECT_EQ(kaSeaIsSesPageSupport(enc, 0x113), 1) << "only the low byte counts";
    // A null handle has its own answer, 2, so callers must not treat every nonzero result as
    // "supported".
    EXPECT_EQ(kaSeaIsSesPageSupport(nullptr, 0x13), 2);
}

// With these settings cli_page keeps the 0 of the fresh handle although 10h and 83h are both
// listed, while the bitmap is filled as usual.
TEST_F(SupportedPage, FwupTakesOnlyTheBitmap)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    BareEnc enc;
    const Bytes p = supported({0x00, 0x10, 0x83});
    ASSERT_EQ(ses_decode_supported_page(p.data(), static_cast<uint32_t>(p.size()), enc), 0);
    EXPECT_EQ(enc->cli_page, 0);
    EXPECT_EQ(kaSeaIsSesPageSupport(enc, 0x10), 1);
}

// A refused page must leave the handle as it was. Result 2 marks content that is not accepted, 10
// a page with fewer bytes than its header needs or claims.
TEST_F(SupportedPage, MalformedPagesChangeNothing)
{
    Bytes all(256);
    for (size_t i = 0; i < all.size(); i++)
        all[i] = static_cast<uint8_t>(i);
    // The one page here whose bytes and length agree: 257 codes are really present, so the refusal
    // comes from the limit of 256 and not from a missing byte.
    Bytes too_many = supported(all);
    too_many.push_back(0x10);
    too_many[2] = 0x01;
    too_many[3] = 0x01; /* 257 codes */
    Bytes wrong_code = supported({0x10});
    wrong_code[0] = 0x01;
    Bytes lying = supported({0x00, 0x10});
    lying[3] = 3; /* one code more than given */
    struct Case {
        const char *what;
        Bytes page;
        int rc;
    } cases[] = {
        {"257 codes", too_many, 2},
        {"page code 01h", wrong_code, 2},
        {"length beyond the bytes", lying, 10},
        {"no header", {0x00, 0x00}, 10},
        {"nothing", {}, 10},
    };
    for (const auto &c : cases) {
        BareEnc enc;
        // Marker values that a fresh handle doesn't have. Had the decoder cleared or filled either
        // field before refusing the page, the checks below would see it.
        enc->cli_page = 0x42;
        enc->page_sup[0] = 0xA5;
        ExactPage p(c.page);
        EXPECT_EQ(ses_decode_supported_page(p.buf.data, static_cast<uint32_t>(p.buf.len), enc), c.rc)
            << c.what;
        EXPECT_EQ(enc->cli_page, 0x42) << c.what;
        EXPECT_EQ(enc->page_sup[0], 0xA5) << c.what;
    }
    // The other side of the limit: 256 codes, one for each possible byte value, still decode, and
    // the last bit of the bitmap gets set.
    BareEnc enc;
    const Bytes full = supported(all);
    EXPECT_EQ(ses_decode_supported_page(full.data(), static_cast<uint32_t>(full.size()), enc), 0)
        << "256 codes are accepted";
    EXPECT_EQ(kaSeaIsSesPageSupport(enc, 0xFF), 1);
}

TEST(PageHelpers, BitmapAdditionalStatusAndSasAddress)
{
    // 32 bytes give one bit for each of the 256 page codes. Page 0Fh is byte 1, bit 7 (80h), and
    // page 10h is byte 2, bit 0 (01h), so the pair tests the step from one byte to the next.
    uint8_t bm[32];
    ses_zero_page_sup_capa(bm);
    ses_set_page_op_sup_capa(0x0F, bm);
    ses_set_page_op_sup_capa(0x10, bm);
    EXPECT_EQ(bm[1], 0x80);
    EXPECT_EQ(bm[2], 0x01);
    // Clearing 0Fh must leave its neighbour 10h set.
    ses_clr_page_op_sup_capa(0x0F, bm);
    EXPECT_EQ(ses_is_page_op_sup(0x0F, bm), 0);
    EXPECT_EQ(ses_is_page_op_sup(0x10, bm), 1);
    for (int t : {0x01, 0x07, 0x14, 0x15, 0x17, 0x18})
        EXPECT_EQ(active_et_aesp(t), 1) << t;
    // 40, -1 and 300 lie outside the standard type codes and must give 0 like any type without
    // additional status.
    for (int t : {0x00, 0x02, 0x19, 40, -1, 300})
        EXPECT_EQ(active_et_aesp(t), 0) << t;
    // Only the final byte differs from zero, so a check that stopped before the eighth byte would
    // fail here.
    const uint8_t zero[8] = {}, last[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(saddr_non_zero(zero), 0);
    EXPECT_EQ(saddr_non_zero(last), 1);
}

/* The worked configuration: one descriptor, headers (17h, 12, 9 bytes of
 * text), (02h, 2, 3), (03h, 0, 4), (04h, 3, 5). */
const std::vector<HdrSpec> kWorked = {
    {0x17, 12, "ArraySlot"}, {0x02, 2, "PSU"}, {0x03, 0, "Fans"}, {0x04, 3, "Temps"}};

// Holds one handle for the length of a test. load builds the model and keeps the configuration
// page in the handle; the walks then attach views to the model's elements, so load, or an
// equivalent decode, has to come first.
class Decoded : public ::testing::Test {
protected:
    // The ASSERT leaves load but not the calling test, which carries on with whatever the handle
    // then holds.
    void load(const std::vector<HdrSpec> &hdrs)
    {
        hdrs_ = hdrs;
        put_page(enc, KA_SEA_PAGE_CONFIG, config_page(hdrs));
        ASSERT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
    }
    // Storing the new page frees the one before, and the walk that follows replaces the views into
    // it. Keep both steps together.
    int walk_status(const Bytes &p)
    {
        put_page(enc, KA_SEA_PAGE_ENC_STAT, p);
        return ses_decode_enc_status_page(&enc->pages[KA_SEA_PAGE_ENC_STAT], enc);
    }
    // Takes type before index, the reverse of s_get_enc_elem. When the lookup fails the test is
    // marked failed and null comes back, so use it only for elements that should exist.
    kaSeaElem *elem(uint32_t type, uint32_t index)
    {
        kaSeaElem *e = nullptr;
        EXPECT_EQ(s_get_enc_elem(enc, index, type, &e), 0);
        return e;
    }
    // Meaningful only while the element's view is set and points into the status page now stored
    // in the handle.
    ptrdiff_t stat_off(kaSeaElem *e) { return e->elem_stat.data - enc->pages[KA_SEA_PAGE_ENC_STAT].data; }

    BareEnc enc;
    std::vector<HdrSpec> hdrs_;
};

TEST_F(Decoded, WorkedConfiguration)
{
    load(kWorked);
    // 8 bytes of page header, 40 of enclosure descriptor and 4 headers of 4 bytes put the first
    // text at 64.
    EXPECT_EQ(enc->type_text_offset, 64);
    EXPECT_EQ(enc->type_hdr_num, 4);
    // Run numbers count elements over all headers: slots 0 to 11, power supplies 12 and 13,
    // temperature sensors from 14. Text offsets count from the first text: 9 for "ArraySlot" and 3
    // for "PSU" make 12, and the 4 of "Fans", a header without elements, move "Temps" to 16.
    struct Group {
        uint32_t type, count, first_run, text_off;
        const char *text;
    } groups[] = {{0x17, 12, 0, 0, "ArraySlot"}, {0x02, 2, 12, 9, "PSU"}, {0x04, 3, 14, 16, "Temps"}};
    for (const auto &g : groups) {
        ASSERT_EQ(kaSeaGetElemCount(enc, g.type), g.count);
        EXPECT_EQ(enc->groups[g.type].type_text_offset, g.text_off);
        uint32_t len = 0;
        const char *t = ses_get_type_text(enc, g.type, &len);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t, len), g.text);
        for (uint32_t j = 0; j < g.count; j++) {
            EXPECT_EQ(elem(g.type, j)->run_num, g.first_run + j);
            EXPECT_EQ(elem(g.type, j)->index, j);
        }
    }
    EXPECT_EQ(kaSeaGetElemCount(enc, 0x03), 0u);
    EXPECT_EQ(enc->groups[0x03].elems, nullptr);
    EXPECT_EQ(index2type(enc, 12), 0x02);
    EXPECT_EQ(index2type(enc, 13), -1);

    ASSERT_EQ(walk_status(status_page(0x02, kWorked)), 0);
    // Each header starts with an overall descriptor: slots have it at 8, so slot 0 is at 12 and
    // slot 11 at 12 + 44 = 56. Power supplies have theirs at 60, fans at 72 with nothing after it,
    // temperature sensors at 76. Sensor 2 is thus at 88 and the page ends at 92.
    EXPECT_EQ(stat_off(elem(0x17, 0)), 12);
    EXPECT_EQ(stat_off(elem(0x17, 11)), 56);
    EXPECT_EQ(stat_off(elem(0x02, 0)), 64);
    EXPECT_EQ(stat_off(elem(0x02, 1)), 68);
    EXPECT_EQ(stat_off(elem(0x04, 0)), 80);
    EXPECT_EQ(stat_off(elem(0x04, 2)), 88);
    EXPECT_EQ(elem(0x04, 2)->elem_stat.len, 4u);
    EXPECT_EQ(elem(0x04, 2)->elem_stat.cap, 0u) << "a view owns nothing";

    /* The other walks point at the same offsets of their buffers. */
    ASSERT_EQ(ses_alloc_control_page(enc, 0x02, static_cast<uint32_t>(enc->pages[KA_SEA_PAGE_ENC_STAT].len)), 0);
    // The control page must have its storage before the views are set. It was given the length of
    // the status page, so the same layout fits.
    ASSERT_EQ(ses_init_enc_ctrl_page(&enc->pages[KA_SEA_PAGE_ENC_CTRL], enc), 0);
    EXPECT_EQ(elem(0x04, 2)->elem_ctrl.data - enc->pages[KA_SEA_PAGE_ENC_CTRL].data, 88);
    put_page(enc, KA_SEA_PAGE_THRESH_IN, status_page(0x05, kWorked));
    ASSERT_EQ(ses_decode_threshold_status_page(&enc->pages[KA_SEA_PAGE_THRESH_IN], enc), 0);
    // Power supply 1 has the offset it had in the status page, because both pages are laid out
    // from the same headers.
    EXPECT_EQ(elem(0x02, 1)->threshold_stat.data - enc->pages[KA_SEA_PAGE_THRESH_IN].data, 68);
}

// With two descriptors the fields come from different ones: std_enc_desc copies the first, while
// the process numbers and the logic_id view are left from the last. The fill bytes AAh and BBh
// tell them apart.
TEST_F(Decoded, ProcessNumbersFromTheLastDescriptorAndTheCopyFromTheFirst)
{
    DescSpec primary{1, 2, 1, 36, 0xAA}, secondary{2, 3, 1, 36, 0xBB};
    const std::vector<HdrSpec> hdrs = {{0x17, 2, "A"}, {0x17, 1, "B", 1}};
    put_page(enc, KA_SEA_PAGE_CONFIG, config_page({primary, secondary}, hdrs));
    ASSERT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
    EXPECT_EQ(enc->rel_es_proc_id, 2);
    EXPECT_EQ(enc->es_proc_num, 3);
    // Relative id 1 in the high half and 2 processes in the low half make 12h, the first
    // descriptor's byte 0.
    EXPECT_EQ(enc->std_enc_desc[0], 0x12);
    EXPECT_EQ(enc->std_enc_desc[39], 0xAA);
    // The second descriptor starts at 48, after the 8-byte page header and the first descriptor's
    // 40 bytes. Its own first 4 bytes are skipped, so the view begins at 52 and covers the 36
    // bytes its length byte gives.
    EXPECT_EQ(enc->logic_id.data, enc->pages[KA_SEA_PAGE_CONFIG].data + 8 + 40 + 4);
    EXPECT_EQ(enc->logic_id.len, 36u);
    EXPECT_EQ(enc->type_hdr_num, 2);
    /* Both headers of 17h append to one group with the first one's text. */
    EXPECT_EQ(kaSeaGetElemCount(enc, 0x17), 3u);
    // The second header names subenclosure 1, but the group keeps the value of the first.
    EXPECT_EQ(enc->groups[0x17].subenc_id, 0);
    uint32_t len = 0;
    const char *t = ses_get_type_text(enc, 0x17, &len);
    EXPECT_EQ(std::string(t, len), "A");
}

TEST_F(Decoded, ShortEnclosureDescriptorCopiesOnlyItsBytes)
{
    DescSpec d{1, 1, 1, 8, 0x77}; /* 12 bytes: logical identifier only */
    put_page(enc, KA_SEA_PAGE_CONFIG, config_page({d}, {{0x02, 1, "P"}}));
    // Decodes from a copy that ends with the page's last byte, so a copy of a full 40-byte
    // descriptor from this short page would run past the storage and be reported.
    ExactPage cfg(Bytes(enc->pages[KA_SEA_PAGE_CONFIG].data,
                        enc->pages[KA_SEA_PAGE_CONFIG].data + enc->pages[KA_SEA_PAGE_CONFIG].len));
    ASSERT_EQ(ses_decode_configuration_page(&cfg.buf, enc), 0);
    // A length byte of 8 makes a descriptor of 4 + 8 = 12 bytes, so index 11 is its last byte.
    EXPECT_EQ(enc->std_enc_desc[11], 0x77);
    EXPECT_EQ(enc->std_enc_desc[12], 0) << "nothing past the descriptor is copied";
    char eli[16];
    ASSERT_EQ(ses_enclosure_get_info(enc, eli), 0);
    // Eight bytes of 77h become sixteen hex digits, with the last digit given as f. The array has
    // room for just these digits, so the length is passed explicitly and no NUL is relied on.
    EXPECT_EQ(std::string(eli, 16), "777777777777777f");
    /* A descriptor without a whole logical identifier has none. */
    BareEnc other;
    // A length byte of 4 leaves 4 identifier bytes where 8 are needed. The page itself still
    // decodes; the request for the identifier is what fails.
    DescSpec tiny{1, 1, 1, 4, 0x77};
    put_page(other, KA_SEA_PAGE_CONFIG, config_page({tiny}, {{0x02, 1, "P"}}));
    ASSERT_EQ(ses_decode_configuration_page(&other->pages[KA_SEA_PAGE_CONFIG], other), 0);
    EXPECT_EQ(ses_enclosure_get_info(other, eli), -17);
}

TEST_F(Decoded, HeaderWithoutElementsOwnsItsOverallDescriptorOnly)
{
    const std::vector<HdrSpec> hdrs = {{0x02, 1, "P"}, {0x03, 0, "FIVE5"}, {0x04, 1, "T"}};
    load(hdrs);
    // 1 byte for "P" and 5 for "FIVE5".
    EXPECT_EQ(enc->groups[0x04].type_text_offset, 6) << "moved by the 5 text bytes";
    ASSERT_EQ(walk_status(status_page(0x02, hdrs)), 0);
    // Page header, then the overall descriptor of 02h, its one element, the overall descriptor of
    // 03h and that of 04h: 24.
    EXPECT_EQ(stat_off(elem(0x04, 0)), 8 + 4 + 4 + 4 + 4);
    put_page(enc, KA_SEA_PAGE_ELEM_DESC, desc_page(hdrs));
    ASSERT_EQ(ses_decode_desc_page(&enc->pages[KA_SEA_PAGE_ELEM_DESC], enc), 0);
    char text[3];
    ASSERT_EQ(ses_get_element_desc(enc, 0, text, 3, 0x04), 0);
    // desc_page names elements by header and index, so "2.0" shows that the walk stepped over
    // header 1's overall text. Being off by one descriptor would give "O2".
    EXPECT_EQ(std::string(text, 3), "2.0");
}

TEST_F(Decoded, VendorTypesAreCountedAndRepeatedTypesAppend)
{
    // Long texts push the offset of "PSU" to 312, more than one byte can hold.
    const std::string long_a(200, 'a'), long_b(100, 'b');
    const std::vector<HdrSpec> hdrs = {
        {0x17, 2, long_a}, {0x81, 3, long_b}, {0x17, 1, "second slots", 1}, {0x02, 1, "PSU"}};
    load(hdrs);
    EXPECT_EQ(kaSeaGetElemCount(enc, 0x17), 3u);
    // The first two slots have run numbers 0 and 1 and the vendor elements 2 to 4, so the third
    // slot gets 5 and the power supply 6. Skipping the vendor type would shift both.
    EXPECT_EQ(elem(0x17, 2)->run_num, 5u) << "after the three vendor elements";
    EXPECT_EQ(elem(0x02, 0)->run_num, 6u);
    EXPECT_EQ(enc->groups[0x02].type_text_offset, 200 + 100 + 12) << "past an 8-bit offset";
    uint32_t len = 0;
    const char *t = ses_get_type_text(enc, 0x02, &len);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, len), "PSU");
    // The second 17h header adds elements but doesn't rename the group, so "second slots" is not
    // returned.
    t = ses_get_type_text(enc, 0x17, &len);
    EXPECT_EQ(std::string(t, len), long_a);

    ASSERT_EQ(walk_status(status_page(0x02, hdrs)), 0);
    // Slots at 12 and 16, the vendor header from 20 to 36, the second slot header's overall at 36
    // and its element at 40, the power supply's overall at 44 and its element at 48.
    EXPECT_EQ(stat_off(elem(0x17, 1)), 16);
    EXPECT_EQ(stat_off(elem(0x17, 2)), 40) << "second header: overall at 36";
    EXPECT_EQ(stat_off(elem(0x02, 0)), 48);
    // status_page writes each descriptor's position into its byte 2. Offset 48 is position (48 -
    // 8) / 4 = 10, so the view is confirmed by content as well as by address.
    EXPECT_EQ(elem(0x02, 0)->elem_stat.data[2], 10) << "descriptor number 10 of the page";

    put_page(enc, KA_SEA_PAGE_ELEM_DESC, desc_page(hdrs));
    ASSERT_EQ(ses_decode_desc_page(&enc->pages[KA_SEA_PAGE_ELEM_DESC], enc), 0);
    char text[3];
    ASSERT_EQ(ses_get_element_desc(enc, 2, text, 3, 0x17), 0);
    // Slot 2 of the group is element 0 of the third header, so its text is "2.0" and not "0.2".
    EXPECT_EQ(std::string(text, 3), "2.0");
    ASSERT_EQ(ses_get_element_desc(enc, 0, text, 3, 0x02), 0);
    EXPECT_EQ(std::string(text, 3), "3.0");
}

TEST_F(Decoded, RepeatedTypeIsNamedByItsFirstHeaderWithElements)
{
    // The first 02h header has no elements, so the group takes its text and subenclosure id from
    // the third header: "PSU" and 1, not "none" and 3.
    const std::vector<HdrSpec> hdrs = {{0x02, 0, "none", 3}, {0x04, 1, "T"}, {0x02, 2, "PSU", 1}};
    load(hdrs);
    EXPECT_EQ(kaSeaGetElemCount(enc, 0x02), 2u);
    EXPECT_EQ(enc->groups[0x02].subenc_id, 1);
    uint32_t len = 0;
    const char *t = ses_get_type_text(enc, 0x02, &len);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, len), "PSU");
    // The one temperature sensor comes before it and holds run number 0.
    EXPECT_EQ(elem(0x02, 0)->run_num, 1u);
    ASSERT_EQ(walk_status(status_page(0x02, hdrs)), 0);
    EXPECT_EQ(stat_off(elem(0x02, 1)), 28) << "overall 02h, overall 04h, T, overall 02h, PSU 0";
}

TEST_F(Decoded, ShortPageSetsTheViewsThatFitAndUnsetsTheRest)
{
    load(kWorked);
    ASSERT_EQ(walk_status(status_page(0x02, kWorked)), 0);
    // Kept across the second walk on purpose: a walk changes an element's views, not the elements,
    // so this pointer stays valid and shows whether the old view was dropped.
    kaSeaElem *last = elem(0x04, 2);
    ASSERT_TRUE(ka_sea_view_set(last->elem_stat));

    Bytes short_page = status_page(0x02, kWorked);
    // Leaves 84 of 92 bytes while the header still claims the full length. Sensor 0 takes 80 to 84
    // and just fits; sensor 1 would start at 84.
    short_page.erase(short_page.end() - 8, short_page.end()); /* loses temperature sensors 1 and 2 */
    ASSERT_EQ(walk_status(short_page), KA_SEA_SHORT_PAGE);
    EXPECT_TRUE(ka_sea_view_set(elem(0x04, 0)->elem_stat));
    EXPECT_FALSE(ka_sea_view_set(elem(0x04, 1)->elem_stat));
    EXPECT_FALSE(ka_sea_view_set(last->elem_stat)) << "no view into the page read before";
    kaSeaTempInfo info{};
    // An element whose status view is unset can't be read, and the getter answers with an error.
    EXPECT_EQ(ses_get_temp_info(enc, &info, last), -17);
}

// A walk takes the layout from the headers in the stored configuration page but the elements from
// the model. The two must come from the same page; if a header counts an element the model lacks,
// the walk stops with an error.
TEST_F(Decoded, WalkWithoutTheElementsAHeaderCarriesFails)
{
    load(kWorked);
    /* The configuration buffer now carries one more header than the model. */
    const std::vector<HdrSpec> more = {
        {0x17, 12, "ArraySlot"}, {0x02, 2, "PSU"}, {0x03, 1, "Fans"}, {0x04, 3, "Temps"}};
    put_page(enc, KA_SEA_PAGE_CONFIG, config_page(more));
    EXPECT_EQ(walk_status(status_page(0x02, more)), KA_SEA_ELEM_MISSING);
}

TEST_F(Decoded, DescriptorViews)
{
    load(kWorked);
    Bytes p = desc_page(kWorked);
    put_page(enc, KA_SEA_PAGE_ELEM_DESC, p);
    ASSERT_EQ(ses_decode_desc_page(&enc->pages[KA_SEA_PAGE_ELEM_DESC], enc), 0);
    // The view covers the 4-byte descriptor header as well as the four characters of "0.11".
    EXPECT_EQ(elem(0x17, 11)->desc.len, 4u + 4);
    char text[48];
    ASSERT_EQ(ses_get_element_desc(enc, 11, text, sizeof text, 0x17), 0);
    EXPECT_EQ(std::string(text, 4), "0.11");
    EXPECT_EQ(std::string(text + 4, 44), std::string(44, ' ')) << "blank padded, no NUL";
    // A target shorter than the text gets as many characters as fit, again without a NUL.
    ASSERT_EQ(ses_get_element_desc(enc, 11, text, 2, 0x17), 0);
    EXPECT_EQ(std::string(text, 2), "0.");
    // Valid slot indexes are 0 to 11. An index past the end, a type with no elements and a type
    // outside the groups give the same error.
    EXPECT_EQ(ses_get_element_desc(enc, 12, text, 2, 0x17), -2);
    EXPECT_EQ(ses_get_element_desc(enc, 0, text, 2, 0x03), -2);
    EXPECT_EQ(ses_get_element_desc(enc, 0, text, 2, 0x9E), -2) << "type outside the groups";

    /* A text of length 0 gives a view of 4 bytes. */
    const std::vector<HdrSpec> one = {{0x02, 1, "P"}};
    BareEnc e2;
    put_page(e2, KA_SEA_PAGE_CONFIG, config_page(one));
    ASSERT_EQ(ses_decode_configuration_page(&e2->pages[KA_SEA_PAGE_CONFIG], e2), 0);
    // An overall descriptor and one element descriptor, both with text length 0. The page length
    // of 12 counts the bytes after the first 4: 4 more of page header and two descriptors of 4.
    put_page(e2, KA_SEA_PAGE_ELEM_DESC, {0x07, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(ses_decode_desc_page(&e2->pages[KA_SEA_PAGE_ELEM_DESC], e2), 0);
    kaSeaElem *pe = nullptr;
    ASSERT_EQ(s_get_enc_elem(e2, 0, 0x02, &pe), 0);
    EXPECT_EQ(pe->desc.len, 4u);
    ASSERT_EQ(ses_get_element_desc(e2, 0, text, 5, 0x02), 0);
    // An empty text still fills the whole target with blanks.
    EXPECT_EQ(std::string(text, 5), "     ");
}

TEST_F(Decoded, ControlBufferStorageUnsetsItsViews)
{
    load(kWorked);
    ASSERT_EQ(ses_alloc_control_page(enc, 0x05, 80), 0);
    // The last slot ends at byte 60 and sensor 0 starts at 80, so the slot views are set before
    // the walk reports the short page.
    ASSERT_EQ(ses_init_threshold_ctrl_page(&enc->pages[KA_SEA_PAGE_THRESH_OUT], enc),
              KA_SEA_SHORT_PAGE) << "80 bytes hold the temperature sensors only in part";
    EXPECT_TRUE(ka_sea_view_set(elem(0x17, 0)->threshold_ctrl));
    ASSERT_EQ(ses_alloc_control_page(enc, 0x05, 92), 0);
    // The new storage replaces the buffer the slot view pointed into, so the view must be gone
    // until the init walk is run again.
    EXPECT_FALSE(ka_sea_view_set(elem(0x17, 0)->threshold_ctrl));
    EXPECT_EQ(enc->pages[KA_SEA_PAGE_THRESH_OUT].len, 92u);
    EXPECT_EQ(enc->pages[KA_SEA_PAGE_THRESH_OUT].data[91], 0);
    // 07h has no control buffer to allocate, unlike 02h and 05h.
    EXPECT_EQ(ses_alloc_control_page(enc, 0x07, 92), KA_SEA_PAGE_UNSUPPORTED);
}

TEST(ConfigurationPage, MalformedPagesLeaveTheModel)
{
    BareEnc enc;
    put_page(enc, KA_SEA_PAGE_CONFIG, config_page(kWorked));
    ASSERT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
    Bytes wrong = config_page(kWorked);
    wrong[0] = 0x02;
    ExactPage w(wrong);
    EXPECT_EQ(ses_decode_configuration_page(&w.buf, enc), 2);
    Bytes texts_cut = config_page(kWorked);
    // The length field and the last text header still count the removed byte, so the decoder has
    // to compare them with the bytes really given.
    texts_cut.pop_back();
    ExactPage t(texts_cut);
    EXPECT_EQ(ses_decode_configuration_page(&t.buf, enc), KA_SEA_SHORT_PAGE);
    // Both refused pages came after a good decode. The old model surviving shows that a new one
    // doesn't take its place until the whole page has been accepted.
    EXPECT_EQ(kaSeaGetElemCount(enc, 0x17), 12u) << "the model decoded before stays";
    EXPECT_EQ(enc->type_text_offset, 64);
}

TEST(ConfigurationPage, NoMoreElementsThanAStatusPageCanCarry)
{
    /* A page 02h of 65535 bytes holds 16381 descriptors after its header. */
    auto page_with = [](uint8_t last_count) {
        // 63 headers of 255 elements and a last one that tips the balance. The 81h elements belong
        // to no group, but they count toward the limit because the status page carries them too.
        std::vector<HdrSpec> hdrs(63, HdrSpec{0x17, 255, ""});
        hdrs.push_back({0x81, last_count, ""});
        return config_page(hdrs);
    };
    BareEnc fits;
    put_page(fits, KA_SEA_PAGE_CONFIG, page_with(252)); /* 64 + 63 x 255 + 252 = 16381 */
    ASSERT_EQ(ses_decode_configuration_page(&fits->pages[KA_SEA_PAGE_CONFIG], fits), 0);
    EXPECT_EQ(kaSeaGetElemCount(fits, 0x17), 63u * 255);

    BareEnc enc;
    put_page(enc, KA_SEA_PAGE_CONFIG, config_page(kWorked));
    ASSERT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
    // One element more makes 16382 descriptors, and 8 + 4 x 16382 = 65536 bytes is one more than
    // the page can have.
    ExactPage over(page_with(253));
    EXPECT_EQ(ses_decode_configuration_page(&over.buf, enc), KA_SEA_SHORT_PAGE);
    EXPECT_EQ(kaSeaGetElemCount(enc, 0x17), 12u) << "the model decoded before stays";
    EXPECT_EQ(enc->type_hdr_num, 4);
}

/* Every page of the synthetic configurations and of every capture, cut at
 * every length: a clear code, and nothing read past the cut (the buffers
 * end exactly at the cut). */
class Truncation : public ::testing::Test {
protected:
    // Takes a fresh handle for each cut, so a header count of 0 afterwards shows that no part of
    // the cut page reached the model. The whole page is not among the lengths tried.
    static void sweep_config(const Bytes &cfg)
    {
        for (size_t n = 0; n < cfg.size(); n++) {
            BareEnc enc;
            ExactPage p(cfg, n);
            const int rc = ses_decode_configuration_page(&p.buf, enc);
            EXPECT_TRUE(rc == KA_SEA_SHORT_PAGE || rc == 2) << "cut at " << n << ": " << rc;
            EXPECT_EQ(enc->type_hdr_num, 0);
        }
    }
    // Builds the model once and reuses it for every cut, so views from the previous length are
    // still present when the next walk starts. The walk has to replace or unset each of them.
    static void sweep_walks(const Bytes &cfg, const Bytes &page, uint8_t code)
    {
        BareEnc enc;
        put_page(enc, KA_SEA_PAGE_CONFIG, cfg);
        ASSERT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
        // The code picks the walk here and the matching view in the loop below; a new page code
        // needs an entry in both.
        int (*walk)(kaSeaPageBuf *, kaSeaEnc *) = code == 0x07   ? ses_decode_desc_page
                                                  : code == 0x05 ? ses_decode_threshold_status_page
                                                                 : ses_decode_enc_status_page;
        {
            // The whole page must decode first, or a short-page result for the cuts would prove
            // nothing. Its buffer is freed at the end of this block, so views into it are stale
            // when the sweep starts.
            ExactPage whole(page);
            ASSERT_EQ(walk(&whole.buf, enc), 0) << "whole page";
        }
        for (size_t n = 0; n < page.size(); n++) {
            ExactPage p(page, n);
            const int rc = walk(&p.buf, enc);
            ASSERT_EQ(rc, KA_SEA_SHORT_PAGE) << "page " << int(code) << " cut at " << n;
            /* Every view that is set lies inside the cut page. */
            for (auto &g : enc->groups)
                for (uint32_t j = 0; j < g.count; j++) {
                    const kaSeaPageBuf &v = code == 0x07   ? g.elems[j].desc
                                            : code == 0x05 ? g.elems[j].threshold_stat
                                                           : g.elems[j].elem_stat;
                    if (v.data) {
                        // Ending exactly at n is allowed: a view at offset 80 with 4 bytes needs a
                        // cut of at least 84.
                        ASSERT_LE(static_cast<size_t>(v.data - p.buf.data) + v.len, n);
                    }
                }
        }
    }
    // The header's length field still counts all the codes, so each shorter length, 0 included,
    // must be reported as a short page.
    static void sweep_supported(const Bytes &page)
    {
        for (size_t n = 0; n < page.size(); n++) {
            BareEnc enc;
            ExactPage p(page, n);
            EXPECT_EQ(ses_decode_supported_page(p.buf.data, static_cast<uint32_t>(n), enc),
                      KA_SEA_SHORT_PAGE) << "cut at " << n;
        }
    }
};

TEST_F(Truncation, SyntheticPages)
{
    // Brings the awkward cases together: a vendor type, a type without elements or text, and a
    // type that returns in a second subenclosure.
    const std::vector<HdrSpec> hdrs = {
        {0x17, 2, "slots"}, {0x81, 2, "vendor"}, {0x03, 0, ""}, {0x17, 1, "more", 1}, {0x04, 1, "t"}};
    // The descriptors claim 3 and 2 headers, which add up to the 5 in the list, and differ in
    // size: 40 and 16 bytes.
    const Bytes cfg = config_page({DescSpec{1, 1, 3, 36, 0}, DescSpec{2, 1, 2, 12, 0}}, hdrs);
    sweep_config(cfg);
    sweep_walks(cfg, status_page(0x02, hdrs), 0x02);
    sweep_walks(cfg, status_page(0x05, hdrs), 0x05);
    sweep_walks(cfg, desc_page(hdrs), 0x07);
    sweep_supported(supported({0x00, 0x01, 0x02, 0x10}));
}

TEST_F(Truncation, CapturedPages)
{
    // Lists the pages to cut besides page 01h, which is swept for each set. The areca page 05h is
    // not listed, since it is already short when whole and sweep_walks requires a whole page that
    // decodes.
    struct Set {
        const char *dir;
        const char *pages;
    } sets[] = {
        {"areca-arc8028-24slot", "00 02 07"},
        {"emc-derringer-lcc-eses", ""},
        {"newisys-nds4600-60slot/repaired", "00 02 07"},
        {"newisys-nds4600-60slot-fw0509/repaired", "00 02 07"},
        {"quanta-jbe-isim7-18slot", "02"},
    };
    for (const auto &s : sets) {
        SCOPED_TRACE(s.dir);
        const std::string base = captures_dir() + "/" + s.dir + "/page-";
        auto page = [&](const std::string &code) {
            auto b = read_hex(base + code + ".hex");
            EXPECT_TRUE(b) << base << code << ".hex";
            return b.value_or(Bytes{});
        };
        const Bytes cfg = page("01");
        // Without a configuration there is no model for the walks, so the test stops here.
        ASSERT_FALSE(cfg.empty());
        sweep_config(cfg);
        const std::string pages = s.pages;
        if (pages.find("00") != std::string::npos)
            sweep_supported(page("00"));
        for (uint8_t code : {0x02, 0x07}) {
            char name[8];
            // Two hex digits with a leading zero, the form used both in the pages list and in the
            // file names.
            snprintf(name, sizeof name, "%02x", code);
            if (pages.find(name) != std::string::npos)
                sweep_walks(cfg, page(name), code);
        }
    }
}

// The length in bytes 2 and 3 must equal the number of bytes after the 4-byte header. Too large
// and too small are both refused, so a claim of 2 with 4 characters present doesn't give a
// shortened serial number.
TEST(UnitSerialPage, DecodeChecksTheLengths)
{
    struct Case {
        const char *what;
        Bytes page;
        int rc;
        std::string sn;
    } cases[] = {
        {"good", {0x00, 0x80, 0x00, 0x04, 'S', 'N', '4', '2'}, 0, "SN42"},
        {"header only", {0x00, 0x80, 0x00, 0x00}, 2, ""},
        {"length disagrees", {0x00, 0x80, 0x00, 0x05, 'S', 'N', '4', '2'}, 2, ""},
        {"length short", {0x00, 0x80, 0x00, 0x02, 'S', 'N', '4', '2'}, 2, ""},
        {"two bytes", {0x00, 0x80}, 2, ""},
    };
    for (const auto &c : cases) {
        BareEnc enc;
        ExactPage p(c.page);
        EXPECT_EQ(ses_decode_sn_vpd_page(&p.buf, enc), c.rc) << c.what;
        // A refused page must leave the serial number empty, so the length is checked through the
        // string as well.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(enc->unit_sn.data), enc->unit_sn.len), c.sn)
            << c.what;
    }
    // A buffer that was never filled has null data and length 0, and must be refused without being
    // read.
    BareEnc enc;
    kaSeaPageBuf none{};
    EXPECT_EQ(ses_decode_sn_vpd_page(&none, enc), 2);
}

// The two lookups treat unknown codes differently: the type table returns a fixed text, compared
// here letter for letter, while the page table returns null, which a caller has to check before
// printing.
TEST(NameTables, ElementTypesAndPages)
{
    EXPECT_STREQ(om_ses_find_elem_type_desc(0x17), "Array device slot");
    EXPECT_STREQ(om_ses_find_elem_type_desc(0x05), "NOT SUPPORTTED");
    EXPECT_STREQ(om_ses_find_elem_type_desc(0x9E), "NOT SUPPORTTED");
    EXPECT_STREQ(om_ses_find_diag_page_desc(0x3F), "Protocol specific (SAS transport)");
    EXPECT_STREQ(om_ses_find_diag_page_desc(0xC1), "VNRA Vendor Right CLI Over SES Page Code");
    EXPECT_EQ(om_ses_find_diag_page_desc(0x10), nullptr);
    EXPECT_EQ(om_ses_find_diag_page_desc(0xFF), nullptr);
}

} // namespace
