/*
 * The serial number refresh from "fru get": line splitting, the rebuild of
 * the serial number, the private scratch directory, and the refresh against
 * the virtual enclosure (answer lengths, exchange failures, the temp file).
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "cli_test_util.h"
#include "sleep_probe.h"
#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"

namespace {

namespace fs = std::filesystem;

// An empty value and a null value are different outcomes: "" means the separator was found with
// nothing behind it, null means there was none.
struct KvCase {
    const char *line;
    const char *key;
    const char *value; /* null: no separator */
};

TEST(FruLineSplit, KeyAndValue)
{
    // Leading blanks go, and one blank or tab behind the separator goes. So "  Key : value with
    // blanks  \n" gives "Key " and "value with blanks  ", and "Key:a:b" splits at the first colon
    // only. The line end is cut from a value but stays on a key without a separator.
    const KvCase cases[] = {
        {"Midplane Board MFG Serial Number: X1\r\n", "Midplane Board MFG Serial Number", "X1"},
        {"  Key : value with blanks  \n", "Key ", "value with blanks  "},
        {"Key:\tTabbed\r", "Key", "Tabbed"},
        {"Key:  two blanks", "Key", " two blanks"},
        {"Key:a:b", "Key", "a:b"},
        /* Empty values stay empty, whatever ends the line. */
        {"Key: \r\n", "Key", ""},
        {"Key:\r\n", "Key", ""},
        {"Key: ", "Key", ""},
        {"Key:", "Key", ""},
        /* The separator is looked for after the key's first character. */
        {":Key: v", ":Key", "v"},
        {"no separator\n", "no separator\n", nullptr},
        {"   ", "", nullptr},
        {"", "", nullptr},
    };
    for (const auto &c : cases) {
        std::vector<char> line(c.line, c.line + std::strlen(c.line) + 1);
        // value starts as a non-null junk address, so the null check below passes only if the
        // splitter itself stores null.
        char *key = nullptr, *value = reinterpret_cast<char *>(1);
        s_parse_response_line_kv(line.data(), ':', &key, &value);
        ASSERT_NE(key, nullptr) << c.line;
        EXPECT_STREQ(key, c.key) << c.line;
        if (c.value) {
            ASSERT_NE(value, nullptr) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(value, nullptr) << c.line;
        }
    }
}

// The strings that hold a NUL are built with an explicit length, since a plain literal would end
// at the first NUL.
struct SnCase {
    const char *name;
    std::string before; /* 20 bytes */
    const char *line;
    std::string after;  /* 20 bytes */
};

TEST(FruSerialRebuild, PrefixZeroZeroMidplane)
{
    const std::string zero(20, '\0');
    // The new number is up to six old characters, ending early at a NUL, then "00", the value, a
    // NUL and blanks up to 20 bytes. In made_up, "K22606" + "00" + "2260250B11" makes 18
    // characters, so one NUL and one blank follow. In fills_exactly, 6 + 2 + 12 = 20 leaves no
    // room for a NUL. An empty value still rewrites the field; a missing separator leaves it
    // alone.
    const SnCase cases[] = {
        {"made_up", std::string("K226067305968001") + std::string(4, '\0'),
         "Midplane Board MFG Serial Number: 2260250B11\r\n", std::string("K22606002260250B11\0 ", 20)},
        {"all_zero", zero, "Midplane Board MFG Serial Number: 573059680A1\r\n",
         std::string("00573059680A1\0      ", 20)},
        {"fills_exactly", "ABCDEFGHIJKLMNOPQRST", "Midplane Board MFG Serial Number: 123456789012\n",
         "ABCDEF00123456789012"},
        {"cut_at_twenty", "ABCDEFGHIJKLMNOPQRST", "Midplane Board MFG Serial Number: 1234567890123456\n",
         "ABCDEF00123456789012"},
        {"eighteen_behind_zero", zero, "Midplane Board MFG Serial Number: 123456789012345678XY\n",
         "00123456789012345678"},
        {"short_prefix", std::string("K2\0", 3) + std::string(17, 'z'), "Midplane Board MFG Serial Number: 9\n",
         std::string("K2009\0", 6) + std::string(14, ' ')},
        {"empty_value", "K22606XXXXXXXXXXXXXX", "Midplane Board MFG Serial Number: \r\n",
         std::string("K2260600\0", 9) + std::string(11, ' ')},
        {"no_separator", "K22606XXXXXXXXXXXXXX", "Midplane Board MFG Serial Number\r\n", "K22606XXXXXXXXXXXXXX"},
    };
    for (const auto &c : cases) {
        kaSeaEnc enc = {};
        std::memcpy(enc.sn, c.before.data(), 20);
        std::vector<char> line(c.line, c.line + std::strlen(c.line) + 1);
        fru_parse_enc_mp_sn(line.data(), &enc);
        // The field may fill all 20 bytes without a NUL, so it is compared by length; that also
        // checks the bytes behind a NUL.
        EXPECT_EQ(std::string(enc.sn, 20), c.after) << c.name;
    }
}

/* A fresh directory of its own per test. */
class PrivateDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X, so the template must be a writable array
        // and is copied to root_ only after the call.
        char tmpl[] = "/tmp/sesenc-fru-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string root_;
};

TEST_F(PrivateDir, CreatesMissingComponentsPrivately)
{
    const int fd = ses_open_private_dir(root_.c_str(), "a/b");
    ASSERT_GE(fd, 0);
    close(fd);
    for (const char *d : {"/a", "/a/b"}) {
        // lstat does not follow links, so a symlink in place of the directory would fail the
        // S_ISDIR check.
        struct stat st;
        ASSERT_EQ(lstat((root_ + d).c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // 0077 masks the group and other bits: 0700 passes, 0750 would not.
        EXPECT_EQ(st.st_mode & 0077, 0u) << d;
    }
    /* Existing directories are taken as they are. */
    const int again = ses_open_private_dir(root_.c_str(), "a/b");
    EXPECT_GE(again, 0);
    close(again);
}

TEST_F(PrivateDir, RefusesSymlinksFilesAndDotDot)
{
    fs::create_directory(root_ + "/elsewhere");
    fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/link");
    EXPECT_EQ(ses_open_private_dir(root_.c_str(), "link/ses"), -1);
    EXPECT_FALSE(fs::exists(root_ + "/elsewhere/ses")) << "nothing made through the link";
    { std::FILE *f = std::fopen((root_ + "/file").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_EQ(ses_open_private_dir(root_.c_str(), "file/ses"), -1);
    EXPECT_EQ(ses_open_private_dir(root_.c_str(), "../x"), -1);
    // Only the components of the second argument are created; the base directory has to exist
    // already.
    EXPECT_EQ(ses_open_private_dir((root_ + "/missing").c_str(), "x"), -1);
}

/* A directory owned by someone else is refused (needs the right to give it
 * away, so only where the test runs as root). */
TEST_F(PrivateDir, RefusesAnotherOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a directory to another user";
    fs::create_directory(root_ + "/theirs");
    ASSERT_EQ(chown((root_ + "/theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(ses_open_private_dir(root_.c_str(), "theirs"), -1);
    // The owner matters for a component on the way as well as for the last one.
    EXPECT_EQ(ses_open_private_dir(root_.c_str(), "theirs/ses"), -1);
}

/* The refresh against the virtual enclosure, with the scratch directory in
 * a directory of the test's own. */
class FruRefresh : public venc::HostTest {
protected:
    // No initialisation runs here, so the handle gets by hand what the refresh needs: the CLI
    // page, which sends() also filters for, and a serial number whose first six characters
    // "K66305" reappear in the expected results. The log is cleared last but one, so that only
    // commands of the refresh are counted.
    void SetUp() override
    {
        HostTest::SetUp();
        // An ASSERT in the base SetUp returns only from that function, so its failure has to be
        // checked here.
        if (HasFatalFailure())
            return;
        char tmpl[] = "/tmp/sesenc-fru-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        kaSeaSettingsSelect(&g_settings_sesdiag);
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
        kaSeaSetCliPageNo(enc_, 0x10);
        cli_ = venc::find_cli(enclosure());
        ASSERT_NE(cli_, nullptr);
        std::memcpy(enc_->sn, "K66305730596800", 15);
        host().clear_log();
        sleep_probe::start();
    }
    // This also runs after a SetUp that stopped halfway, hence the checks on enc_ and root_. The
    // handle goes before the base fixture it was opened on.
    void TearDown() override
    {
        sleep_probe::stop();
        kaSeaSettingsSelect(nullptr);
        if (enc_)
            kaSeaEncDestroy(enc_);
        if (!root_.empty())
            fs::remove_all(root_);
        HostTest::TearDown();
    }
    void answer(const std::string &text) { cli_->set_answer("fru get", {cli_test::bytes(text), 0u, {}}); }
    int refresh() { return ses_update_sn_from_fru_in(enc_, root_.c_str(), "RVK_QNB/ses"); }
    size_t sends() const { return venc::filter_log(log(), "sd/10").size(); }
    // A missing scratch directory gives an empty list too, so an empty list alone does not show
    // that the directory was made.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        if (fs::exists(root_ + "/RVK_QNB/ses"))
            for (const auto &e : fs::directory_iterator(root_ + "/RVK_QNB/ses"))
                out.push_back(e.path().filename());
        return out;
    }
    std::string sn() const { return std::string(enc_->sn, 20); }

    std::string root_;
    kaSeaEnc *enc_ = nullptr;
    std::shared_ptr<venc::CliEmulator> cli_;
};

/* A line of the answer padded to an exact total length. */
std::string fru_answer(size_t total, const std::string &serial_line)
{
    std::string s = "FRU Information\r\n" + serial_line;
    // resize pads with dots but would also cut, so total must exceed the text. For 501 bytes, the
    // 17-byte heading and a 47-byte serial line leave 437 dots, which form a last line that
    // matches nothing.
    s.resize(total, '.');
    return s;
}

TEST_F(FruRefresh, AnswerOfFiveHundredOneBytesIsTaken)
{
    answer(fru_answer(501, "Midplane Board MFG Serial Number: 573059680A1\r\n"));
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(sends(), 1u);
    EXPECT_EQ(sn(), std::string("K6630500573059680A1\0", 20));
    EXPECT_TRUE(files().empty()) << "the temp file is removed";
    struct stat st;
    ASSERT_EQ(lstat((root_ + "/RVK_QNB/ses").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FruRefresh, FiveShortAnswersLeaveTheSerialNumber)
{
    // One byte less than in the test above, and the valid serial line in the answer is ignored.
    // The result is still 0, so a return of 0 does not mean that the serial number was renewed.
    answer(fru_answer(500, "Midplane Board MFG Serial Number: 573059680A1\r\n"));
    const std::string before = sn();
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(sends(), 5u);
    EXPECT_EQ(sn(), before);
    EXPECT_TRUE(files().empty());
}

TEST_F(FruRefresh, LastMatchingLineWinsAndIndentedLinesDoNot)
{
    // FIRST turns the number into "K6630500FIRST", whose first six characters are still "K66305",
    // so SECOND replaces the value instead of being appended to it.
    answer(fru_answer(700,
                      "Midplane Board MFG Serial Number: FIRST\r\n"
                      "  Midplane Board MFG Serial Number: INDENTED\r\n"
                      "Midplane Board MFG Serial Number: SECOND\r\n"));
    EXPECT_EQ(refresh(), 0);
    /* Each line rebuilds from the serial number as it then stands. */
    EXPECT_EQ(sn(), std::string("K6630500SECOND\0     ", 20));
}

TEST_F(FruRefresh, LongLineIsReadInPieces)
{
    /* The key line behind a piece of exactly 255 characters still starts a
     * line; a value longer than the piece is cut by the rebuild anyway. */
    const std::string filler(255, 'x');
    // The heading ends with a line break, so the filler starts a line and fills one piece exactly.
    // One x more or less would move the key away from the start of a piece.
    answer(fru_answer(800, filler + "Midplane Board MFG Serial Number: PIECE\r\n"));
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(sn(), std::string("K6630500PIECE\0      ", 20));
}

TEST_F(FruRefresh, NoMidplaneLine)
{
    answer(fru_answer(900, "Canister A Board Serial Number: ESA1\r\n"));
    const std::string before = sn();
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(sn(), before);
}

TEST_F(FruRefresh, ExchangeFailureEndsTheStep)
{
    answer(fru_answer(900, "Midplane Board MFG Serial Number: X\r\n"));
    ASSERT_TRUE(enclosure().add_fault("sd/10=check:5/26/00", nullptr));
    const std::string before = sn();
    EXPECT_NE(refresh(), 0);
    // Unlike a short answer, which is asked for again up to five times, a failed exchange is not
    // repeated.
    EXPECT_EQ(sends(), 1u);
    EXPECT_EQ(sn(), before);
    EXPECT_TRUE(files().empty());
}

/* A serial number is taken only from an answer that arrived whole: a cut
 * line would give a wrong one. One cut at sesdiag's five reads would be
 * cut again and ends the step; one whose segment failed is tried again. */
TEST_F(FruRefresh, OnlyAWholeAnswerGivesTheSerialNumber)
{
    const std::string before = sn();
    answer(fru_answer(6000, "Midplane Board MFG Serial Number: 573059680A1\r\n"));
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(sends(), 1u);
    EXPECT_EQ(venc::filter_log(log(), "rdr/10").size(), 5u) << "cut at the fifth read";
    EXPECT_EQ(sn(), before) << "the serial number stays";
    EXPECT_TRUE(files().empty());

    host().clear_log();
    answer(fru_answer(900, "Midplane Board MFG Serial Number: 573059680A1\r\n"));
    ASSERT_TRUE(enclosure().add_fault("rdr/10@1=lie:-4", nullptr));
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(sends(), 2u) << "the answer that broke off, then a whole one";
    EXPECT_EQ(sn(), std::string("K6630500573059680A1\0", 20));

    host().clear_log();
    std::memcpy(enc_->sn, before.data(), before.size());
    ASSERT_TRUE(enclosure().add_fault("rdr/10@1+=lie:-4", nullptr));
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(sends(), 5u) << "five tries, each broke off";
    EXPECT_EQ(sn(), before);
}

TEST_F(FruRefresh, UnusableScratchDirectorySendsNothing)
{
    fs::create_directory(root_ + "/elsewhere");
    fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/RVK_QNB");
    // The scratch directory is opened before the first command, so a refusal there leaves the
    // enclosure untouched.
    EXPECT_EQ(refresh(), -1);
    EXPECT_EQ(sends(), 0u);
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
}

} // namespace
