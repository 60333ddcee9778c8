/*
 * The CLI frames byte for byte: request pages and buffers as built, answer
 * pages and buffer segments as decoded, under each program's settings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_cli_lsi.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"

#include "cli_test_util.h"

namespace {

using namespace cli_test;

/* A sequenced answer page; page_len, when given, replaces the true length. */
Bytes seq_page(uint8_t flags, uint16_t seq, const Bytes &data, int page_len = -1,
               int data_len = -1, size_t pad_to = 0)
{
    // The header takes 14 bytes: page code at 0, page length at 2, flags at 4, sequence at 6, data
    // length at 12. The two-byte fields are big-endian and the data starts at 14.
    Bytes p(14 + data.size(), 0);
    p[0] = 0x10;
    p[4] = flags;
    p[6] = static_cast<uint8_t>(seq >> 8);
    p[7] = static_cast<uint8_t>(seq);
    // Only the field changes, not the data, so a case can claim 6 bytes where 5 are present.
    const size_t d = data_len >= 0 ? static_cast<size_t>(data_len) : data.size();
    p[12] = static_cast<uint8_t>(d >> 8);
    p[13] = static_cast<uint8_t>(d);
    std::copy(data.begin(), data.end(), p.begin() + 14);
    // Padding lies behind the stated data length: it makes the page longer without adding to the
    // answer.
    if (p.size() < pad_to)
        p.resize(pad_to, 0);
    // The page length leaves out the first 4 bytes and is taken after padding. A page with "hello"
    // has 19 bytes and gives 15; one padded to 1028 gives 1024.
    const size_t l = page_len >= 0 ? static_cast<size_t>(page_len) : p.size() - 4;
    p[2] = static_cast<uint8_t>(l >> 8);
    p[3] = static_cast<uint8_t>(l);
    return p;
}

// Builds an offset-style answer with an 11-byte header: total length at 4, this segment's offset
// at 6, its length at 8, the status byte at 10. seg_len replaces the true segment length; the page
// length is always the true one, so a test that needs a wrong one edits the bytes afterwards.
Bytes off_page(uint16_t total, uint16_t offset, const Bytes &data, uint8_t status,
               int seg_len = -1)
{
    Bytes p(11 + data.size(), 0);
    p[0] = 0xB0;
    const size_t l = p.size() - 4;
    p[2] = static_cast<uint8_t>(l >> 8);
    p[3] = static_cast<uint8_t>(l);
    p[4] = static_cast<uint8_t>(total >> 8);
    p[5] = static_cast<uint8_t>(total);
    p[6] = static_cast<uint8_t>(offset >> 8);
    p[7] = static_cast<uint8_t>(offset);
    const size_t s = seg_len >= 0 ? static_cast<size_t>(seg_len) : data.size();
    p[8] = static_cast<uint8_t>(s >> 8);
    p[9] = static_cast<uint8_t>(s);
    p[10] = status;
    std::copy(data.begin(), data.end(), p.begin() + 11);
    return p;
}

/* Installs a program's settings for one test and restores the default. */
class Settings : public ::testing::Test {
protected:
    void use(const kaSeaSettings &s) { kaSeaSettingsSelect(&s); }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so one program's settings do not reach the
        // next test.
        kaSeaSettingsSelect(nullptr);
        if (answer_.data)
            kaSeaRelDataBuf(&answer_);
    }
    // Kept across the calls of one test so that segments can append to it; TearDown releases it.
    kaSeaDataBuf answer_ = {};
};

// SesFrame and LsiFrame add nothing to the fixture; they only give the two transports separate
// suite names.
class SesFrame : public Settings {};
class LsiFrame : public Settings {};

// Copies the whole buffer, so a comparison covers its length as well as its bytes.
Bytes built(const kaSeaDataBuf &b)
{
    return Bytes(b.data, b.data + b.len);
}

TEST(PageHeader, WritesCodeZeroAndBigEndianLength)
{
    // Filled with FFh so that the zero in byte 1 must really be written and cannot be left over.
    uint8_t page[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ses_fill_page_header(page, 0x13, 3);
    EXPECT_EQ(Bytes(page, page + 4), (Bytes{0x13, 0x00, 0x00, 0x03}));
    ses_fill_page_header(page, 0xB0, 0x1234);
    EXPECT_EQ(Bytes(page, page + 4), (Bytes{0xB0, 0x00, 0x12, 0x34}));
}

TEST_F(SesFrame, SequencedRequestCarriesSequenceAndTerminatedText)
{
    // Both programs must build the same frame, so one expected page serves for both.
    for (const kaSeaSettings *s : {&g_settings_sesdiag, &g_settings_sesshell}) {
        use(*s);
        // 4 bytes of page header, 2 of sequence, 5 of text and the terminator make 12; the page
        // length field then holds 8.
        ASSERT_EQ(s_cacl_cli_over_ses_ctl_len("about"), 12) << s->program;
        kaSeaDataBuf req = {};
        ASSERT_EQ(kaSeaGetDataBuf(&req, 12), 0);
        // The two bytes of 0102h differ, so a swapped sequence would show.
        ASSERT_EQ(s_fill_cli_over_ses_ctl(0x0102, "about", 0x10, &req), 0);
        EXPECT_EQ(built(req), (Bytes{0x10, 0x00, 0x00, 0x08, 0x01, 0x02, 'a', 'b', 'o', 'u', 't',
                                     0x00}))
            << s->program;
        kaSeaRelDataBuf(&req);
    }
}

TEST_F(SesFrame, OffsetRequestCarriesSegmentLengthAndOffset)
{
    use(g_settings_sesfwup);
    // 4 bytes of header, 2 of segment length, 2 of offset, 7 of text and the terminator make 16,
    // hence 0Ch in the length field.
    ASSERT_EQ(s_cacl_cli_over_ses_ctl_len("fru get"), 16);
    kaSeaDataBuf req = {};
    ASSERT_EQ(kaSeaGetDataBuf(&req, 16), 0);
    ASSERT_EQ(s_fill_cli_over_ses_offset_ctl(1024, 0x03F6, "fru get", 0xB0, &req), 0);
    EXPECT_EQ(built(req), (Bytes{0xB0, 0x00, 0x00, 0x0C, 0x04, 0x00, 0x03, 0xF6, 'f', 'r', 'u',
                                 ' ', 'g', 'e', 't', 0x00}));
    kaSeaRelDataBuf(&req);
}

TEST_F(SesFrame, CommandTooLongForThePageIsRefused)
{
    /* The whole page must fit SEND DIAGNOSTIC's 16-bit parameter list length. */
    struct Case {
        const kaSeaSettings *s;
        // The longest command text that still fits. The sequenced page adds 7 bytes to the text
        // (header 4, sequence 2, terminator 1), the offset page 9, because it carries two 16-bit
        // fields.
        size_t fits;
    } cases[] = {{&g_settings_sesdiag, 65535 - 7}, {&g_settings_sesfwup, 65535 - 9}};
    for (const Case &c : cases) {
        use(*c.s);
        std::string cmd(c.fits, 'x');
        EXPECT_EQ(s_cacl_cli_over_ses_ctl_len(cmd.c_str()), 65535) << c.s->program;
        // One more character would make a page of 65536 bytes, and the length function answers -1
        // instead of a size.
        cmd += 'x';
        EXPECT_EQ(s_cacl_cli_over_ses_ctl_len(cmd.c_str()), -1) << c.s->program;
    }
    // "about" needs 12 bytes; the fill function compares the buffer with that and returns 10 for
    // one of 8.
    kaSeaDataBuf small = {};
    ASSERT_EQ(kaSeaGetDataBuf(&small, 8), 0);
    use(g_settings_sesdiag);
    EXPECT_EQ(s_fill_cli_over_ses_ctl(0, "about", 0x10, &small), 10) << "page of the wrong size";
    kaSeaRelDataBuf(&small);
}

// Flag bit 0 marks the last segment and bit 1 an overrun; FDh sets every bit except bit 1 and so
// reads as a plain last segment. The page length must match exactly: "hello" gives 15, and both 16
// and 14 are refused. The data length may fall short of the page, as 3 does, but not run past it,
// as 6 does.
TEST_F(SesFrame, SequencedAnswerChecks)
{
    use(g_settings_sesdiag);
    struct Case {
        const char *what;
        Bytes page;
        // 0 is a complete answer, 3 means another segment follows, 4 is a rejected page, which
        // must leave the answer empty.
        int result;
        std::string answer;
    } cases[] = {
        {"last segment", seq_page(0x01, 7, bytes("hello")), 0, "hello"},
        {"more follows", seq_page(0x00, 7, bytes("hello")), 3, "hello"},
        {"other flag bits ignored", seq_page(0xFD, 7, bytes("hi")), 0, "hi"},
        {"empty last segment", seq_page(0x01, 7, {}), 0, ""},
        {"data shorter than the page", seq_page(0x01, 7, bytes("hello"), -1, 3), 0, "hel"},
        {"sequence mismatch", seq_page(0x01, 8, bytes("hello")), 4, ""},
        {"overrun", seq_page(0x03, 7, bytes("hello")), 4, ""},
        {"length field claims more", seq_page(0x01, 7, bytes("hello"), 16), 4, ""},
        {"length field claims less", seq_page(0x01, 7, bytes("hello"), 14), 4, ""},
        {"data length past the page end", seq_page(0x01, 7, bytes("hello"), -1, 6), 4, ""},
        {"data length far past the end", seq_page(0x01, 7, bytes("hello"), -1, 0xFFFF), 4, ""},
        {"shorter than the header", Bytes{0x10, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00, 0x07, 0, 0},
         4, ""},
        {"four bytes", Bytes{0x10, 0x00, 0x00, 0x00}, 4, ""},
        {"nothing", Bytes{}, 4, ""},
    };
    for (const Case &c : cases) {
        kaSeaDataBuf answer = {};
        testing::internal::CaptureStdout();
        const int rc = s_decode_cli_over_ses_status(7, c.page.data(),
                                                    static_cast<uint32_t>(c.page.size()), &answer);
        // The capture ends before the checks, so a failure message still reaches the test's own
        // output.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.result) << c.what;
        EXPECT_EQ(text_of(answer), c.answer) << c.what;
        EXPECT_EQ(answer.len, c.answer.size()) << c.what;
        if (answer.data)
            kaSeaRelDataBuf(&answer);
    }
}

TEST_F(SesFrame, SegmentsAppendToExactlyTheirTotal)
{
    use(g_settings_sesdiag);
    const Bytes first = seq_page(0x00, 1, bytes("abc"));
    const Bytes second = seq_page(0x01, 1, bytes("defg"));
    testing::internal::CaptureStdout();
    // The same record goes into both calls without being cleared: 3 bytes after the first, 3 + 4 =
    // 7 after the second.
    EXPECT_EQ(s_decode_cli_over_ses_status(1, first.data(), first.size(), &answer_), 3);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_decode_cli_over_ses_status(1, second.data(), second.size(), &answer_), 0);
    EXPECT_EQ(answer_.len, 7u);
    EXPECT_EQ(text_of(answer_), "abcdefg");
    /* No answer record: checked, nothing kept. */
    EXPECT_EQ(s_decode_cli_over_ses_status(1, second.data(), second.size(), nullptr), 0);
}

TEST_F(SesFrame, SesdiagShowsProgressOnEveryPageThatAsksForMore)
{
    use(g_settings_sesdiag);
    const Bytes more = seq_page(0x00, 1, bytes("x"));
    testing::internal::CaptureStdout();
    // Progress does not depend on an answer record being given: two pages asking for more print
    // two lines, and the last page adds none.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(s_decode_cli_over_ses_status(1, more.data(), more.size(), nullptr), 3);
    const Bytes last = seq_page(0x01, 1, bytes("x"));
    EXPECT_EQ(s_decode_cli_over_ses_status(1, last.data(), last.size(), nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[INFO] fetch next segment...\n[INFO] fetch next segment...\n");
}

TEST_F(SesFrame, SesshellAsksForMoreOnlyOnPagesLongerThan1024)
{
    use(g_settings_sesshell);
    /* Page length field 1024: last, even with bit 0 clear. */
    const Bytes at_limit = seq_page(0x00, 2, bytes("x"), -1, -1, 1028);
    // One byte longer than the limit page: the length field is 1025, so the clear bit 0 now counts
    // as a request for more.
    const Bytes above = seq_page(0x00, 2, bytes("x"), -1, -1, 1029);
    EXPECT_EQ(s_decode_cli_over_ses_status(2, at_limit.data(), at_limit.size(), nullptr), 0);
    EXPECT_EQ(s_decode_cli_over_ses_status(2, above.data(), above.size(), nullptr), 3);
    // Bit 0 ends the answer even on a page above the limit.
    const Bytes last = seq_page(0x01, 2, bytes("x"), -1, -1, 1029);
    EXPECT_EQ(s_decode_cli_over_ses_status(2, last.data(), last.size(), nullptr), 0);
}

TEST_F(SesFrame, SesshellProgressCountsConsecutiveMorePages)
{
    use(g_settings_sesshell);
    // Padded to 1100 bytes, the length field is 1096, above the 1024 from which this program asks
    // for more.
    const Bytes more = seq_page(0x00, 3, {}, -1, -1, 1100);
    const Bytes last = seq_page(0x01, 3, {});
    /* Start from a page that ends the count. */
    ASSERT_EQ(s_decode_cli_over_ses_status(3, last.data(), last.size(), nullptr), 0);
    std::vector<std::string> shown;
    // The third page in a row prints the first text, and from then on every third page, here 6 and
    // 9, prints the short one. Each page is captured by itself to show which one printed.
    for (int page = 1; page <= 10; page++) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(s_decode_cli_over_ses_status(3, more.data(), more.size(), nullptr), 3);
        shown.push_back(testing::internal::GetCapturedStdout());
    }
    const std::vector<std::string> want = {
        "", "", "[INFO] wait for responding...\n", "", "", "[INFO] ...\n", "", "",
        "[INFO] ...\n", ""};
    EXPECT_EQ(shown, want);

    /* A last page resets the count: the third "more" page after it shows the
     * first text again. A rejected page leaves the count alone. */
    ASSERT_EQ(s_decode_cli_over_ses_status(3, last.data(), last.size(), nullptr), 0);
    // Flag bit 1 alone: the overrun is refused before the page is counted, so the sequence more,
    // overrun, more, more reaches three only at its end.
    const Bytes overrun = seq_page(0x02, 3, {}, -1, -1, 1100);
    testing::internal::CaptureStdout();
    EXPECT_EQ(s_decode_cli_over_ses_status(3, more.data(), more.size(), nullptr), 3);
    EXPECT_EQ(s_decode_cli_over_ses_status(3, overrun.data(), overrun.size(), nullptr), 4);
    EXPECT_EQ(s_decode_cli_over_ses_status(3, more.data(), more.size(), nullptr), 3);
    EXPECT_EQ(s_decode_cli_over_ses_status(3, more.data(), more.size(), nullptr), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] wait for responding...\n");
    /* A page of another command still counts before its sequence is checked. */
    testing::internal::CaptureStdout();
    // The count stands at 3 from the pages above, so these are 4, 5 and 6, and the sixth prints.
    // All three are still refused, since they carry sequence 3 and 9 is asked for.
    for (int page = 4; page <= 6; page++)
        EXPECT_EQ(s_decode_cli_over_ses_status(9, more.data(), more.size(), nullptr), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] ...\n");
    // The count outlives the test, so a last page puts it back for whatever runs next.
    ASSERT_EQ(s_decode_cli_over_ses_status(3, last.data(), last.size(), nullptr), 0);
}

// With status 0 the result follows from the lengths: offset 0 plus 5 of 9 bytes gives 3, offset 5
// plus 4 reaches 9 and gives 0. A non-zero status is returned as it stands, even when the segment
// reaches the total or the code is unknown, such as 9. A malformed page, or one for another offset
// than asked, gives 4.
TEST_F(SesFrame, OffsetAnswerChecks)
{
    use(g_settings_sesfwup);
    struct Case {
        const char *what;
        uint16_t asked;
        Bytes page;
        int result;
        std::string answer;
        // The length reported back for this segment alone; 0 for a rejected page.
        uint16_t seg_len;
    } cases[] = {
        {"whole answer", 0, off_page(5, 0, bytes("hello"), 0), 0, "hello", 5},
        {"first of two", 0, off_page(9, 0, bytes("hello"), 0), 3, "hello", 5},
        {"second of two", 5, off_page(9, 5, bytes("abcd"), 0), 0, "abcd", 4},
        {"status says more", 0, off_page(5, 0, bytes("hello"), 3), 3, "hello", 5},
        {"no data yet", 0, off_page(0, 0, {}, 3), 3, "", 0},
        {"length too big", 0, off_page(0, 0, {}, 1), 1, "", 0},
        {"offset out of range", 700, off_page(5, 700, {}, 2), 2, "", 0},
        {"unknown status byte", 0, off_page(2, 0, bytes("ok"), 9), 9, "ok", 2},
        {"offset not the one asked for", 5, off_page(9, 6, bytes("abc"), 0), 4, "", 0},
        {"segment past the page end", 0, off_page(9, 0, bytes("abc"), 0, 4), 4, "", 0},
        {"shorter than the header", 0, Bytes{0xB0, 0, 0, 5, 0, 1, 0, 0, 0}, 4, "", 0},
    };
    for (const Case &c : cases) {
        kaSeaDataBuf answer = {};
        // A start value no case expects, so the decoder must write the length every time, on
        // rejection too.
        uint16_t seg_len = 0xEEEE;
        const int rc = s_decode_cli_over_ses_offset_status(
            c.asked, c.page.data(), static_cast<uint32_t>(c.page.size()), &answer, &seg_len);
        EXPECT_EQ(rc, c.result) << c.what;
        EXPECT_EQ(text_of(answer), c.answer) << c.what;
        EXPECT_EQ(seg_len, c.seg_len) << c.what;
        if (answer.data)
            kaSeaRelDataBuf(&answer);
    }
    Bytes lying = off_page(5, 0, bytes("hello"), 0);
    // The 16-byte page states 12; 13 claims a byte that is not there. The call also passes no
    // place for the segment length, which the decoder accepts.
    lying[3] += 1;
    EXPECT_EQ(s_decode_cli_over_ses_offset_status(0, lying.data(), lying.size(), &answer_,
                                                  nullptr),
              4);
    EXPECT_EQ(answer_.len, 0u);
}

TEST(SesStatusText, TableAndUnknown)
{
    EXPECT_STREQ(cli_over_ses_page_stat2str(0), "OK");
    EXPECT_STREQ(cli_over_ses_page_stat2str(1), "Request length is too big");
    EXPECT_STREQ(cli_over_ses_page_stat2str(2), "Request offset is out of range");
    EXPECT_STREQ(cli_over_ses_page_stat2str(3), "Need read more data");
    // 4 is the decoders' own code for a rejected page; it has no text of its own and gets the
    // fallback, whose spelling is compared as it stands.
    EXPECT_STREQ(cli_over_ses_page_stat2str(4), "unknow cli over ses page status");
}

TEST_F(LsiFrame, RequestIsFlagsZeroSequenceZeroAndText)
{
    // 4 header bytes, 5 of text and the terminator.
    ASSERT_EQ(s_cacl_lsi_cli_wb_cmd_ctl_len("about"), 10);
    kaSeaDataBuf req = {};
    ASSERT_EQ(kaSeaGetDataBuf(&req, 10), 0);
    // Filled with FFh so that the zero header and the terminator must come from the fill function.
    std::memset(req.data, 0xFF, req.len);
    ASSERT_EQ(s_fill_lsi_cli_wb_cmd_ctl("about", &req), 0);
    EXPECT_EQ(built(req), (Bytes{0x00, 0x00, 0x00, 0x00, 'a', 'b', 'o', 'u', 't', 0x00}));
    // "abou" needs 9 bytes and the buffer has 10: one that is too large is refused as well, the
    // size must be exact.
    EXPECT_EQ(s_fill_lsi_cli_wb_cmd_ctl("abou", &req), 10) << "buffer of the wrong size";
    kaSeaRelDataBuf(&req);
}

// The header takes 6 bytes, flags at 0 and data length at 4. The length is little-endian, unlike
// that of the SES pages above.
Bytes lsi_seg(uint8_t flags, const Bytes &data, int data_len = -1)
{
    Bytes s(6 + data.size(), 0);
    s[0] = flags;
    const size_t d = data_len >= 0 ? static_cast<size_t>(data_len) : data.size();
    s[4] = static_cast<uint8_t>(d);
    s[5] = static_cast<uint8_t>(d >> 8);
    std::copy(data.begin(), data.end(), s.begin() + 6);
    return s;
}

// Flag bit 3 marks the last segment and bit 4 an error, which wins when both are set and drops the
// data. E7h sets every bit but these two and so reads as more to come.
TEST_F(LsiFrame, SegmentChecks)
{
    struct Case {
        const char *what;
        Bytes seg;
        // 0 is the last segment, 1 means more follow, 255 is the error flag, 254 a segment shorter
        // than its header or its stated data.
        int result;
        std::string answer;
    } cases[] = {
        {"last", lsi_seg(0x08, bytes("hello")), 0, "hello"},
        {"more", lsi_seg(0x00, bytes("hello")), 1, "hello"},
        {"other bits ignored", lsi_seg(0xE7, bytes("hi")), 1, "hi"},
        {"error flag", lsi_seg(0x10, bytes("oops")), 255, ""},
        {"error and last", lsi_seg(0x18, bytes("oops")), 255, ""},
        {"empty last", lsi_seg(0x08, {}), 0, ""},
        {"data length past the segment", lsi_seg(0x08, bytes("abc"), 4), 254, ""},
        {"shorter than its header", Bytes{0x08, 0, 0, 0, 0}, 254, ""},
        {"nothing", Bytes{}, 254, ""},
    };
    for (const Case &c : cases) {
        // Borrows the case's bytes, and the cast is there only because the buffer type holds a
        // non-const pointer. The vector still owns them, so only answer is released.
        kaSeaDataBuf seg = {const_cast<uint8_t *>(c.seg.data()),
                            static_cast<uint32_t>(c.seg.size())};
        kaSeaDataBuf answer = {};
        EXPECT_EQ(s_decode_lis_cli_wb_status(&seg, &answer), c.result) << c.what;
        EXPECT_EQ(text_of(answer), c.answer) << c.what;
        if (answer.data)
            kaSeaRelDataBuf(&answer);
    }
}

} // namespace
