/*
 * The shell's text handling without an enclosure: prompts, the LSI input
 * filter, the one-shot "##" conversion and the line reader's refusal of a
 * line that does not fit the line buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/utility/ka_cli_shell.h"
#include "tools/utility/ka_ses_platform.h"

namespace {

class PlatformGuard : public ::testing::Test {
protected:
    void TearDown() override { kaSetSesPlatform(KA_SES_PLATFORM_PMC); }
};

using Prompt = PlatformGuard;

TEST_F(Prompt, FollowsPlatformAndFoldedCanister)
{
    kaSetSesPlatform(KA_SES_PLATFORM_PMC);
    const std::vector<std::pair<int, std::string>> pmc = {
        {1, "ESCE A $"}, {2, "ESCE B $"}, {3, "ESCE A $"}, {4, "ESCE B $"},
        {0, "ESCE ? $"}, {5, "ESCE ? $"}, {6, "ESCE ? $"}, {-1, "ESCE ? $"},
    };
    for (const auto &[canister, text] : pmc)
        EXPECT_EQ(kaSesGetCliOverSesPrompt(canister), text) << "canister " << canister;

    kaSetSesPlatform(KA_SES_PLATFORM_UNKNOWN);
    EXPECT_STREQ(kaSesGetCliOverSesPrompt(2), "ESCE B $");

    kaSetSesPlatform(KA_SES_PLATFORM_LSI);
    for (int canister : {0, 1, 2, 3})
        EXPECT_STREQ(kaSesGetCliOverSesPrompt(canister), "CLI Shell $");
}

TEST(FilterInput, DropsQuotesControlAndNonPrintable)
{
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"about\n", "about"},
        {"\"'\" '' \"", "  "},
        {"\"'\"''", ""},
        {"log\tget\r\n", "logget"},
        {std::string("fru\x7f get\x1b[A"), "fru get[A"},
        {std::string("ab\xc3\xa9" "cd\xff"), "abcd"}, /* bytes above 7Fh, passed as unsigned char */
        {"vpd get -c 0 0 256", "vpd get -c 0 0 256"},
    };
    for (const auto &c : cases) {
        char buf[64] = {};
        kaSeaFilterInputCmd(buf, c.in.c_str());
        EXPECT_EQ(std::string(buf), c.out) << "input: " << c.in;

        /* In place gives the same. */
        std::vector<char> same(c.in.begin(), c.in.end());
        same.push_back('\0');
        kaSeaFilterInputCmd(same.data(), same.data());
        EXPECT_EQ(std::string(same.data()), c.out);
    }
}

TEST(OneShotConvert, PairsOfNumberSignsBecomeBlanks)
{
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"vpd##get##-c##0##0##256", "vpd get -c 0 0 256"},
        {"a###b", "a #b"},
        {"a####b", "a  b"},
        {"#", "#"},
        {"##", " "},
        {"", ""},
        {"about", "about"},
    };
    for (const auto &c : cases) {
        char buf[1280];
        EXPECT_EQ(kaSesCliOneShotConvert(buf, sizeof buf, c.in.c_str()), static_cast<long>(c.out.size()));
        EXPECT_EQ(std::string(buf), c.out) << "input: " << c.in;
    }
}

TEST(OneShotConvert, RefusesWhatDoesNotFit)
{
    char buf[8];
    EXPECT_EQ(kaSesCliOneShotConvert(buf, sizeof buf, "1234567"), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(kaSesCliOneShotConvert(buf, sizeof buf, "12345678"), -1);
    EXPECT_STREQ(buf, "");
    /* Measured after conversion: eight pairs make eight blanks, too many;
     * seven pairs fit. */
    EXPECT_EQ(kaSesCliOneShotConvert(buf, sizeof buf, "##############"), 7);
    EXPECT_EQ(kaSesCliOneShotConvert(buf, sizeof buf, "################"), -1);
}

/* Reads every line of text through the shell's reader with a buffer of cap
 * bytes; each result is {code, line}. */
std::vector<std::pair<int, std::string>> read_all(const std::string &text, size_t cap)
{
    std::vector<std::pair<int, std::string>> out;
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!in)
        return out;
    std::vector<char> buf(cap);
    for (;;) {
        std::memset(buf.data(), 'x', cap);
        const int rc = kaSesCliReadLine(in, buf.data(), cap);
        out.emplace_back(rc, std::string(buf.data()));
        if (rc == 0)
            break;
    }
    std::fclose(in);
    return out;
}

TEST(ReadLine, KeepsLineEndAndReportsEndOfInput)
{
    using R = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(read_all("about\n\nquit\n", 1280), (R{{1, "about\n"}, {1, "\n"}, {1, "quit\n"}, {0, ""}}));
    /* A last line without its line end is still a line. */
    EXPECT_EQ(read_all("about", 1280), (R{{1, "about"}, {0, ""}}));
    EXPECT_EQ(read_all("", 1280), (R{{0, ""}}));
}

TEST(ReadLine, LineThatDoesNotFitIsDroppedWhole)
{
    using R = std::vector<std::pair<int, std::string>>;
    /* Buffer of 8: seven characters at most, line end included. */
    EXPECT_EQ(read_all("123456\n", 8), (R{{1, "123456\n"}, {0, ""}}));
    EXPECT_EQ(read_all("1234567\nabout\n", 8), (R{{-1, ""}, {1, "about\n"}, {0, ""}}));
    EXPECT_EQ(read_all("123456789012345678901234\nok\n", 8), (R{{-1, ""}, {1, "ok\n"}, {0, ""}}));
    /* Seven characters and the end of input: it fits, having no line end. */
    EXPECT_EQ(read_all("1234567", 8), (R{{1, "1234567"}, {0, ""}}));
    EXPECT_EQ(read_all("12345678", 8), (R{{-1, ""}, {0, ""}}));
}

TEST(ReadLine, ShellBufferHoldsAtMost1278CharactersAndTheLineEnd)
{
    const std::string fits(KA_SES_CLI_LINE_MAX - 1, 'a');
    const std::string too_long(KA_SES_CLI_LINE_MAX, 'b');
    const auto r = read_all(fits + "\n" + too_long + "\nquit\n", KA_SES_CLI_LINE_MAX + 1);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], std::make_pair(1, fits + "\n"));
    EXPECT_EQ(r[1], std::make_pair(-1, std::string()));
    EXPECT_EQ(r[2], std::make_pair(1, std::string("quit\n")));
    EXPECT_EQ(r[3].first, 0);
}

} // namespace
