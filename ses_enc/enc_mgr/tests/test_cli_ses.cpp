/*
 * The CLI-over-SES transport against the virtual enclosure, under each
 * program's exchange profile: the request pages as sent, the answers as
 * assembled, the sleeps before each read and the reads made (taken from the
 * enclosure's command log), the page checks, the page-code choice and the
 * check-result wrapper's three runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "cli_test_util.h"
#include "sleep_probe.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"

namespace {

using namespace cli_test;

/* Whether an exchange already ran in this process (the sequence number then
 * no longer starts at 0). */
bool g_exchanged = false;

class SesCli : public venc::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // A fatal failure in the base SetUp does not stop this function by itself, and the handle
        // below needs a running node.
        if (HasFatalFailure())
            return;
        cli_ = venc::install_cli(enclosure(), config());
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
        // Fixes the page to 10h, the default of sends() and reads(). The sesfwup settings ignore
        // this value and go by the enclosure type, which is why tests under them set type 4, also
        // 10h.
        kaSeaSetCliPageNo(enc_, 0x10);
        host().clear_log();
    }
    void TearDown() override
    {
        // The selection is not tied to enc_ and would outlast this test, while some tests select
        // no settings of their own.
        kaSeaSettingsSelect(nullptr);
        if (answer_.data)
            kaSeaRelDataBuf(&answer_);
        if (enc_)
            kaSeaEncDestroy(enc_);
        HostTest::TearDown();
    }
    static venc::CliConfig config()
    {
        venc::CliConfig c;
        c.pages = {0x10, 0x83, 0xB0};
        c.buffer_id.reset();
        c.segment = 1024;
        // Pages are padded beyond their data. With pad 0 a page is only as long as its content,
        // and the sesshell settings take a page length of up to 1024 as the end of the answer.
        c.pad = 1100;
        c.commands["about"] = {bytes("PMC expander\r\n"), {}, {}};
        // Three pages at 1024 bytes each: 1024 + 1024 + 452.
        c.commands["fru get"] = {bytes(pattern(2500)), {}, {}};
        c.commands["log get"] = {bytes(pattern(100)), {}, {}};
        c.commands["reset"] = {{}, {}, {}};
        c.unknown = bytes("Command not found\r\n");
        return c;
    }

    uint32_t exchange(const char *cmd, std::string *out = nullptr, kaSeaDataBuf *answer = nullptr)
    {
        kaSeaDataBuf *a = answer ? answer : &answer_;
        if (a->data)
            kaSeaRelDataBuf(a);
        sleep_probe::start([this] { return log().size(); });
        testing::internal::CaptureStdout();
        const uint32_t rc = kaSeaExcCliSesCmdEnd(enc_, cmd, a, &end_);
        const std::string shown = testing::internal::GetCapturedStdout();
        sleeps_ = sleep_probe::stop();
        if (out)
            *out = shown;
        g_exchanged = true;
        return rc;
    }
    std::string answer() const { return text_of(answer_); }
    std::vector<venc::LogEntry> sends(uint8_t code = 0x10) const
    {
        char m[16];
        snprintf(m, sizeof m, "sd/%02x", code);
        return venc::filter_log(log(), m);
    }
    std::vector<venc::LogEntry> reads(uint8_t code = 0x10) const
    {
        char m[16];
        snprintf(m, sizeof m, "rdr/%02x", code);
        return venc::filter_log(log(), m);
    }
    /* The sleeps in ms, each checked to come right before a RECEIVE
     * DIAGNOSTIC RESULTS (and nothing else). */
    std::vector<uint64_t> sleeps_before_reads() const
    {
        const auto all = log();
        std::vector<uint64_t> ms;
        for (const auto &s : sleeps_) {
            EXPECT_LT(s.mark, all.size()) << "a sleep after the last command";
            if (s.mark < all.size()) {
                EXPECT_EQ(all[s.mark].cdb[0], 0x1C) << "the command after a sleep";
            }
            ms.push_back(s.ms);
        }
        return ms;
    }

    std::shared_ptr<venc::CliEmulator> cli_;
    kaSeaEnc *enc_ = nullptr;
    kaSeaDataBuf answer_ = {};
    kaSeaCliAnswerEnd end_ = KA_CLI_ANSWER_WHOLE;
    std::vector<sleep_probe::Sleep> sleeps_;
};

TEST_F(SesCli, SequencedRequestAndOneAnswerPage)
{
    const bool first = !g_exchanged;
    ASSERT_EQ(exchange("about"), 0u);
    EXPECT_EQ(answer(), "PMC expander\r\n");
    EXPECT_EQ(end_, KA_CLI_ANSWER_WHOLE);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].cdb, (Bytes{0x1D, 0x10, 0x00, 0x00, 0x0C, 0x00}));
    const uint16_t seq = static_cast<uint16_t>(be16(s[0].data_out, 4));
    if (first) {
        EXPECT_EQ(seq, 0) << "the first command of a program carries sequence number 0";
    }
    EXPECT_EQ(s[0].data_out, (Bytes{0x10, 0x00, 0x00, 0x08, static_cast<uint8_t>(seq >> 8),
                                    static_cast<uint8_t>(seq), 'a', 'b', 'o', 'u', 't', 0x00}));
    const auto r = reads();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cdb[1], 0x01) << "PCV";
    EXPECT_EQ(sleeps_before_reads(), (std::vector<uint64_t>{1000}));

    /* Every command takes the next number, a refused send included. */
    std::string err;
    ASSERT_TRUE(enclosure().add_fault("sd/10=check:5/26/00", &err)) << err;
    EXPECT_NE(exchange("about"), 0u);
    ASSERT_EQ(exchange("about"), 0u);
    const auto all = sends();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(be16(all[1].data_out, 4), static_cast<uint16_t>(seq + 1));
    EXPECT_EQ(be16(all[2].data_out, 4), static_cast<uint16_t>(seq + 2));
}

TEST_F(SesCli, SesdiagReadsEverySecondAndAssemblesTheSegments)
{
    kaSeaSettingsSelect(&g_settings_sesdiag);
    std::string shown;
    ASSERT_EQ(exchange("fru get", &shown), 0u);
    EXPECT_EQ(answer(), pattern(2500));
    EXPECT_EQ(answer_.len, 2500u);
    EXPECT_EQ(end_, KA_CLI_ANSWER_WHOLE);
    EXPECT_EQ(reads().size(), 3u);
    EXPECT_EQ(sleeps_before_reads(), (std::vector<uint64_t>{1000, 1000, 1000}));
    EXPECT_EQ(shown, "[INFO] fetch next segment...\n[INFO] fetch next segment...\n");
}

TEST_F(SesCli, SesdiagGivesUpAfterFiveReads)
{
    kaSeaSettingsSelect(&g_settings_sesdiag);
    ASSERT_TRUE(cli_->add_fault("never-last", nullptr));
    cli_->set_answer("fru get", {bytes(pattern(10 * 1024)), {}, {}});
    std::string shown;
    ASSERT_EQ(exchange("fru get", &shown), 0u);
    EXPECT_EQ(reads().size(), 5u);
    EXPECT_EQ(answer(), pattern(5 * 1024));
    EXPECT_EQ(end_, KA_CLI_ANSWER_CUT) << "the reads ran out, the answer did not end";
    std::string want;
    for (int i = 0; i < 5; i++)
        want += "[INFO] fetch next segment...\n";
    EXPECT_EQ(shown, want);
    EXPECT_EQ(sleeps_before_reads(), std::vector<uint64_t>(5, 1000));
}

TEST_F(SesCli, SesshellPollsEveryFifthOfASecondUpTo901Reads)
{
    kaSeaSettingsSelect(&g_settings_sesshell);
    struct Case {
        uint32_t idle_reads;
        size_t reads;
        std::string answer;
    } cases[] = {{900, 901, "PMC expander\r\n"}, {901, 901, ""}};
    for (const Case &c : cases) {
        cli_->set_answer("about", {bytes("PMC expander\r\n"), c.idle_reads, {}});
        host().clear_log();
        std::string shown;
        ASSERT_EQ(exchange("about", &shown), 0u) << c.idle_reads;
        EXPECT_EQ(reads().size(), c.reads) << c.idle_reads;
        EXPECT_EQ(answer(), c.answer) << c.idle_reads;
        EXPECT_EQ(end_, c.idle_reads < 901 ? KA_CLI_ANSWER_WHOLE : KA_CLI_ANSWER_CUT) << c.idle_reads;
        EXPECT_EQ(sleeps_before_reads(), std::vector<uint64_t>(c.reads, 200)) << c.idle_reads;
        /* "wait for responding..." at the third page asking for more, "..." at
         * the sixth, ninth and so on. */
        std::string want = "[INFO] wait for responding...\n";
        for (uint32_t n = 6; n <= 900; n += 3)
            want += "[INFO] ...\n";
        EXPECT_EQ(shown, want) << c.idle_reads;
    }
}

TEST_F(SesCli, SesshellTakesAShortPageAsTheLast)
{
    kaSeaSettingsSelect(&g_settings_sesshell);
    venc::CliConfig c = config();
    c.pad = 0; /* pages as long as their data: 1024 + 10 bytes follow the header */
    c.segment = 1014;
    cli_ = venc::install_cli(enclosure(), c);
    ASSERT_EQ(exchange("fru get"), 0u);
    EXPECT_EQ(reads().size(), 1u) << "a page length of 1024 does not ask for more";
    EXPECT_EQ(answer(), pattern(1014));
    EXPECT_EQ(end_, KA_CLI_ANSWER_WHOLE);

    c.segment = 1015;
    cli_ = venc::install_cli(enclosure(), c);
    host().clear_log();
    ASSERT_EQ(exchange("fru get"), 0u);
    EXPECT_EQ(reads().size(), 3u) << "a page length of 1025 asks for more";
    EXPECT_EQ(answer(), pattern(2500));
}

TEST_F(SesCli, SesfwupPagesByOffsetAndSendsTheRequestAgain)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    kaSeaSetEncType(enc_, 4);
    ASSERT_EQ(exchange("fru get"), 0u);
    EXPECT_EQ(answer(), pattern(2500));
    EXPECT_EQ(end_, KA_CLI_ANSWER_WHOLE);
    const auto s = sends();
    ASSERT_EQ(s.size(), 3u);
    const std::vector<unsigned> offsets = {0, 1024, 2048};
    for (size_t i = 0; i < s.size(); i++) {
        Bytes want = {0x10, 0x00, 0x00, 0x0C, 0x04, 0x00, static_cast<uint8_t>(offsets[i] >> 8),
                      static_cast<uint8_t>(offsets[i])};
        for (char ch : std::string("fru get"))
            want.push_back(static_cast<uint8_t>(ch));
        want.push_back(0);
        EXPECT_EQ(s[i].data_out, want) << "request " << i;
    }
    EXPECT_EQ(reads().size(), 3u);
    EXPECT_EQ(sleeps_before_reads(), (std::vector<uint64_t>{2000, 1000, 1000}));

    host().clear_log();
    ASSERT_EQ(exchange("log get"), 0u);
    EXPECT_EQ(answer(), pattern(100));
    EXPECT_EQ(sleeps_before_reads(), (std::vector<uint64_t>{10000}));
}

TEST_F(SesCli, SesfwupGivesUpAfterElevenReads)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    kaSeaSetEncType(enc_, 4);
    cli_->set_answer("fru get", {bytes(pattern(3000)), 20, {}});
    ASSERT_EQ(exchange("fru get"), 0u);
    EXPECT_EQ(reads().size(), 11u);
    EXPECT_EQ(sends().size(), 11u);
    EXPECT_EQ(answer_.len, 0u);
    EXPECT_EQ(end_, KA_CLI_ANSWER_CUT);
    EXPECT_EQ(sleeps_before_reads(), std::vector<uint64_t>(11, 2000))
        << "no data yet: the offset stays 0";
}

TEST_F(SesCli, PageCodeComesFromTheHandleOrTheEnclosureType)
{
    // In the sesdiag and sesshell rows the handle's code is used, except that 00h and FFh count as
    // unset. Then, and always in the sesfwup rows, the type decides: 4 and 6 give 10h, 5 gives
    // 83h, and 0, 2 and 7 give B0h. The row with B0h and type 6 shows the handle winning, as the
    // type would give 10h.
    struct Case {
        const kaSeaSettings *prog;
        uint32_t handle_code;
        uint8_t type;
        uint8_t used;
    } cases[] = {
        {&g_settings_sesdiag, 0x83, 4, 0x83},  {&g_settings_sesshell, 0xB0, 6, 0xB0},
        {&g_settings_sesdiag, 0xFF, 4, 0x10},  {&g_settings_sesdiag, 0xFF, 5, 0x83},
        {&g_settings_sesdiag, 0xFF, 2, 0xB0},  {&g_settings_sesdiag, 0x00, 6, 0x10},
        {&g_settings_sesdiag, 0x00, 7, 0xB0},  {&g_settings_sesfwup, 0x83, 6, 0x10},
        {&g_settings_sesfwup, 0x10, 5, 0x83},  {&g_settings_sesfwup, 0x10, 0, 0xB0},
    };
    for (const Case &c : cases) {
        kaSeaSettingsSelect(c.prog);
        kaSeaSetCliPageNo(enc_, c.handle_code);
        kaSeaSetEncType(enc_, c.type);
        EXPECT_EQ(kaSeaGetCliOverSesPageCode(enc_), c.used)
            << c.prog->program << " code " << c.handle_code << " type " << int{c.type};
        // The code is checked again on the wire, in both directions, since the query alone would
        // not show that the command uses it.
        host().clear_log();
        ASSERT_EQ(exchange("about"), 0u);
        EXPECT_EQ(sends(c.used).size(), 1u) << c.prog->program;
        EXPECT_EQ(reads(c.used).size(), 1u) << c.prog->program;
        EXPECT_TRUE(venc::filter_log(log(), "sd/00").empty()) << "never on page 00h";
    }
}

/* ... and tell that the answer broke off: result 0, the segments before,
 * and KA_CLI_ANSWER_BROKEN. */
TEST_F(SesCli, UntrustedPagesEndThePagingWithWhatCameBefore)
{
    struct Case {
        const kaSeaSettings *prog;
        const char *cli_fault;
        const char *scsi_fault;
    } cases[] = {
        {&g_settings_sesdiag, "seq@2", nullptr},
        {&g_settings_sesdiag, "overrun@2", nullptr},
        {&g_settings_sesdiag, "datalen@2", nullptr},
        {&g_settings_sesdiag, nullptr, "rdr/10@2=lie:-100"},
        {&g_settings_sesshell, "seq@2", nullptr},
        {&g_settings_sesshell, "datalen@2", nullptr},
        {&g_settings_sesfwup, "offset@2", nullptr},
        {&g_settings_sesfwup, "datalen@2", nullptr},
        {&g_settings_sesfwup, nullptr, "rdr/10@2=lie:-8"},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.prog->program) + " " +
                                 (c.cli_fault ? c.cli_fault : c.scsi_fault);
        kaSeaSettingsSelect(c.prog);
        kaSeaSetEncType(enc_, 4);
        cli_->clear_faults();
        enclosure().clear_faults();
        if (c.cli_fault) {
            ASSERT_TRUE(cli_->add_fault(c.cli_fault, nullptr)) << what;
        }
        std::string err;
        if (c.scsi_fault) {
            ASSERT_TRUE(enclosure().add_fault(c.scsi_fault, &err)) << what << ": " << err;
        }
        host().clear_log();
        ASSERT_EQ(exchange("fru get"), 0u) << what;
        EXPECT_EQ(reads().size(), 2u) << what;
        EXPECT_EQ(answer(), pattern(1024)) << what;
        EXPECT_EQ(end_, KA_CLI_ANSWER_BROKEN) << what;
    }
}

/* The offset frame's status byte: pages that call the request wrong
 * (status 1, a segment longer than the enclosure serves) below the total
 * are paged on, and the answer that never came is not whole. */
TEST_F(SesCli, SesfwupNeverTakesARefusedSegmentAsTheEnd)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    kaSeaSetEncType(enc_, 4);
    venc::CliConfig c = config();
    c.offset_max = 512;
    cli_ = venc::install_cli(enclosure(), c);
    ASSERT_EQ(exchange("fru get"), 0u);
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(reads().size(), 11u);
    EXPECT_EQ(end_, KA_CLI_ANSWER_CUT);
}

TEST_F(SesCli, FailedReadsFailTheCommandAndReleaseTheAnswer)
{
    // Unlike a page with wrong content, a read that fails discards the first page's 1024 bytes as
    // well. A length 8 too large fails with 10, while the lengths made too small in the test above
    // only end the paging. Busy pages and transport errors give 0xFFFFFFFF.
    struct Case {
        const kaSeaSettings *prog;
        const char *fault;
        uint32_t rc;
    } cases[] = {
        /* A page only as long as the bytes that arrived: a length field that
         * claims more is a short page. */
        {&g_settings_sesdiag, "rdr/10@2=lie:+8", 10},
        {&g_settings_sesfwup, "rdr/10@2=lie:+8", 10},
        {&g_settings_sesdiag, "rdr/10@2=busypage", 0xFFFFFFFFu},
        {&g_settings_sesshell, "rdr/10@2=busypage", 0xFFFFFFFFu},
        {&g_settings_sesfwup, "rdr/10@2=busypage", 0xFFFFFFFFu},
        {&g_settings_sesdiag, "rdr/10@2=errno:EIO", 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        kaSeaSettingsSelect(c.prog);
        kaSeaSetEncType(enc_, 4);
        enclosure().clear_faults();
        std::string err;
        ASSERT_TRUE(enclosure().add_fault(c.fault, &err)) << err;
        host().clear_log();
        // A record of its own lets the test see it empty afterwards; as it starts with null data,
        // exchange() has nothing to release in it.
        kaSeaDataBuf answer = {};
        EXPECT_EQ(exchange("fru get", nullptr, &answer), c.rc) << c.prog->program << " " << c.fault;
        EXPECT_EQ(answer.data, nullptr) << c.fault;
        EXPECT_EQ(answer.len, 0u) << c.fault;
        EXPECT_EQ(reads().size(), 2u) << c.fault;
    }
}

TEST_F(SesCli, RefusedSendReadsNothing)
{
    for (const kaSeaSettings *prog : {&g_settings_sesdiag, &g_settings_sesfwup}) {
        kaSeaSettingsSelect(prog);
        kaSeaSetEncType(enc_, 4);
        // The enclosure serves both rounds, so faults are cleared before the next one is added.
        enclosure().clear_faults();
        std::string err;
        ASSERT_TRUE(enclosure().add_fault("sd/10=check:5/26/00", &err)) << err;
        host().clear_log();
        EXPECT_EQ(exchange("about"), 2u) << prog->program << ": CHECK CONDITION";
        EXPECT_EQ(answer_.len, 0u);
        EXPECT_TRUE(reads().empty());
        // The wait belongs to the read, not the send, so a refused command returns without any
        // pause.
        EXPECT_TRUE(sleeps_.empty());
    }
}

TEST_F(SesCli, CommandTooLongForThePageIsNotSent)
{
    ASSERT_EQ(exchange("about"), 0u);
    // The page length field has 16 bits, at most 65535. With the 2-byte sequence number and the
    // NUL this command would need 65538.
    const std::string huge(65535, 'x');
    EXPECT_EQ(exchange(huge.c_str()), 10u);
    ASSERT_EQ(exchange("about"), 0u);
    const auto s = sends();
    ASSERT_EQ(s.size(), 2u) << "the long command was not sent";
    // The difference is 2, not 1, because the number is taken before the length is refused.
    EXPECT_EQ(be16(s[1].data_out, 4), static_cast<uint16_t>(be16(s[0].data_out, 4) + 2))
        << "it still used up a sequence number";
}

TEST_F(SesCli, WithoutAnAnswerRecordTheCommandStillRuns)
{
    kaSeaSettingsSelect(&g_settings_sesdiag);
    // Sleeps are recorded without a position callback, as this test does not look at them. The
    // command is called directly because exchange() would replace a null record with the
    // fixture's.
    sleep_probe::start();
    testing::internal::CaptureStdout();
    EXPECT_EQ(kaSeaExcCliSesCmd(enc_, "fru get", nullptr), 0u);
    testing::internal::GetCapturedStdout();
    sleep_probe::stop();
    // The pages are still read to the end although nobody takes the data.
    EXPECT_EQ(reads().size(), 3u);
}

TEST_F(SesCli, CheckResultWrapperRunsThreeTimes)
{
    kaSeaSettingsSelect(&g_settings_sesdiag);
    // An empty answer passes even when text was asked for. Otherwise the wrapper gives 17 when the
    // text never turns up, or the command's own code, 2 for a refused send, after three runs in
    // all.
    struct Case {
        const char *what;
        const char *cmd;
        const char *expected;
        const char *fault;
        uint32_t rc;
        size_t runs;
    } cases[] = {
        {"text found", "about", "expander", nullptr, 0, 1},
        {"no text asked for", "about", nullptr, nullptr, 0, 1},
        {"empty answer counts as success", "reset", "success", nullptr, 0, 1},
        {"text never found", "about", "success", nullptr, 17, 3},
        {"send refused every time", "about", nullptr, "sd/10@*=check:5/26/00", 2, 3},
    };
    for (const Case &c : cases) {
        // The last case refuses every send through @*, and a fault kept from one case would spoil
        // the count of the next.
        enclosure().clear_faults();
        std::string err;
        if (c.fault) {
            ASSERT_TRUE(enclosure().add_fault(c.fault, &err)) << err;
        }
        host().clear_log();
        sleep_probe::start();
        testing::internal::CaptureStdout();
        const uint32_t rc = kaSeaExcCliSesCmdAndCheckResult(enc_, c.cmd, c.expected);
        const std::string out = testing::internal::GetCapturedStdout();
        // Expected totals by example: text never found takes 3 reads and 3 failed runs, so 6
        // sleeps; a send refused every time has no reads, so 3.
        const auto sleeps = sleep_probe::stop();
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(sends().size(), c.runs) << c.what;
        std::string want;
        if (c.rc == 0) {
            want = std::string("execute cli cmd <") + c.cmd + "> ok !\n";
        } else {
            // The third failed run prints the retry line too, so the number of lines equals the
            // number of runs.
            for (size_t i = 0; i < c.runs; i++)
                want += std::string("execute cli cmd <") + c.cmd + "> fail, retry... !\n";
        }
        EXPECT_EQ(out, want) << c.what;
        /* A second before each read, and a second after each failed run. */
        EXPECT_EQ(sleeps.size(), reads().size() + (c.rc ? c.runs : 0)) << c.what;
        for (const auto &s : sleeps)
            EXPECT_EQ(s.ms, 1000u) << c.what;
    }
}

} // namespace
