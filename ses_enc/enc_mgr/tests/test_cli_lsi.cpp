/*
 * The LSI CLI transport against the virtual enclosure: the WRITE BUFFER and
 * READ BUFFER commands as the enclosure logged them, the one-second sleep
 * before every read, the read budget, segment checks and the check-result
 * wrapper's six runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scsi/om_scsi.h"
#include "ses_enc/enc_mgr/ka_cli_lsi.h"
#include "cli_test_util.h"
#include "sleep_probe.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"
#include "testbed/proc/venc_proc.h"

namespace {

using namespace cli_test;

// Shared setup for the LSI CLI tests: an emulator with four known commands is installed on the
// enclosure, and fd_ is open on its node. A test sends a command through fd_, then judges it by
// answer_ and by what reads() and writes() pick from the enclosure's log. Both filter the log as
// it stands at the call, so a test running several cases clears the log between them.
class LsiCli : public venc::HostTest {
protected:
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.profile = "lsi-enclosure";
        return o;
    }
    void SetUp() override
    {
        HostTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the enclosure is used.
        if (HasFatalFailure())
            return;
        venc::CliConfig c;
        c.pages.clear();
        c.commands["about"] = {bytes("LSI expander\r\n"), {}, {}};
        // At 1018 data bytes a segment this takes three reads (1018, 1018, 464), so a fault on
        // read 2 hits a full segment with one good segment before it.
        c.commands["fru get"] = {bytes(pattern(2500)), {}, {}};
        c.commands["reset"] = {{}, {}, {}};
        // The 3 makes the emulator give three empty segments before the text.
        c.commands["slow"] = {bytes("done\r\n"), 3, {}};
        c.unknown = bytes("Command not found\r\n");
        cli_ = venc::install_cli(enclosure(), c);
        fd_ = om_scsi_open_device(node().c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        // Tests count log entries and use their positions, so the log has to start empty.
        host().clear_log();
    }
    void TearDown() override
    {
        // Tests that leave an answer in answer_ rely on this release; they don't free it
        // themselves.
        if (answer_.data)
            kaSeaRelDataBuf(&answer_);
        // Descriptor 0 is valid, so -1 alone stands for "not open", as after a SetUp that stopped
        // early. The close comes before the base class takes the host down.
        if (fd_ >= 0)
            close(fd_);
        HostTest::TearDown();
    }

    /* Runs fn while recording sleeps against the enclosure's log. */
    template <typename Fn>
    std::vector<sleep_probe::Sleep> recording(Fn fn)
    {
        // The mark is the log size when a sleep begins, which is also the index the next logged
        // command will get.
        sleep_probe::start([this] { return log().size(); });
        fn();
        return sleep_probe::stop();
    }
    std::vector<venc::LogEntry> reads() const { return venc::filter_log(log(), "rb/c4"); }
    std::vector<venc::LogEntry> writes() const { return venc::filter_log(log(), "wb/c4"); }
    std::string answer() const { return text_of(answer_); }
    static uint32_t read_offset(const venc::LogEntry &e)
    {
        // Bytes 3 to 5 of the command hold the buffer offset, high byte first: 00 00 6A is 106.
        return static_cast<uint32_t>(e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5]);
    }
    /* Each READ BUFFER is preceded by exactly one one-second sleep. */
    void expect_second_before_each_read(const std::vector<sleep_probe::Sleep> &sleeps)
    {
        const auto all = log();
        std::vector<size_t> read_at;
        for (size_t i = 0; i < all.size(); i++)
            if (all[i].cdb[0] == 0x3C)
                read_at.push_back(i);
        // Fatal on purpose: the loop below indexes both vectors with one counter. For "about" the
        // log is write, read, so the single sleep has mark 1 and the read has index 1.
        ASSERT_EQ(sleeps.size(), read_at.size());
        for (size_t i = 0; i < sleeps.size(); i++) {
            EXPECT_EQ(sleeps[i].ms, 1000u) << "sleep " << i;
            EXPECT_EQ(sleeps[i].mark, read_at[i]) << "sleep " << i << " comes right before its read";
        }
    }

    std::shared_ptr<venc::CliEmulator> cli_;
    int fd_ = -1;
    kaSeaDataBuf answer_ = {};
};

TEST_F(LsiCli, CommandIsOneWriteBufferThenReadsAtTheRunningOffset)
{
    // Starts at a value the call is not expected to give, so a result never assigned can't pass as
    // 0.
    uint32_t rc = 99;
    const auto sleeps = recording([&] { rc = kaSeaExcLsiCliCmd(fd_, "about", &answer_); });
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(answer(), "LSI expander\r\n");

    const auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    // Bytes 6 to 8 give the parameter length, 0x0A: four zero bytes, the five letters of "about"
    // and the closing NUL.
    EXPECT_EQ(w[0].cdb, (Bytes{0x3B, 0x01, 0xC4, 0, 0, 0, 0, 0, 0x0A, 0}));
    EXPECT_EQ(w[0].data_out, (Bytes{0x00, 0x00, 0x00, 0x00, 'a', 'b', 'o', 'u', 't', 0x00}));
    const auto r = reads();
    ASSERT_EQ(r.size(), 1u);
    // The allocation length 0x000400 is 1024: a 6-byte header and up to 1018 data bytes.
    EXPECT_EQ(r[0].cdb, (Bytes{0x3C, 0x01, 0xC4, 0, 0, 0, 0, 0x04, 0x00, 0}));
    expect_second_before_each_read(sleeps);
}

TEST_F(LsiCli, LongAnswerIsReadSegmentBySegment)
{
    venc::CliConfig c;
    c.pages.clear();
    // Small segments make 250 bytes arrive as 100, 100 and 50.
    c.lsi_segment = 100;
    c.commands["fru get"] = {bytes(pattern(250)), {}, {}};
    cli_ = venc::install_cli(enclosure(), c);
    // Set to another value than the expected one, so the check below proves that the call wrote
    // it.
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_BROKEN;
    const auto sleeps = recording([&] { EXPECT_EQ(kaSeaExcLsiCliCmdEnd(fd_, "fru get", &answer_, &end), 0u); });
    EXPECT_EQ(answer(), pattern(250));
    EXPECT_EQ(answer_.len, 250u);
    EXPECT_EQ(end, KA_CLI_ANSWER_WHOLE);
    std::vector<uint32_t> offsets;
    for (const auto &e : reads())
        offsets.push_back(read_offset(e));
    // The offset counts the headers too: each full segment moves it by 100 + 6.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 106, 212}));
    expect_second_before_each_read(sleeps);
}

TEST_F(LsiCli, SlowAnswerReadsThroughEmptySegments)
{
    EXPECT_EQ(kaSeaExcLsiCliCmd(fd_, "slow", &answer_), 0u);
    EXPECT_EQ(answer(), "done\r\n");
    std::vector<uint32_t> offsets;
    for (const auto &e : reads())
        offsets.push_back(read_offset(e));
    // An empty segment still moves the offset by its 6 header bytes, so the text comes with the
    // fourth read, at 18. Sleeps aren't recorded here, so the waits are real.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 6, 12, 18}));
}

TEST_F(LsiCli, ElevenReadsAtMostThenWhatArrived)
{
    ASSERT_TRUE(cli_->add_fault("never-last", nullptr));
    // Longer than eleven segments can carry (11 * 1018 = 11198), so every read returns a full one
    // and the read budget ends the command.
    cli_->set_answer("fru get", {bytes(pattern(20000)), {}, {}});
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    const auto sleeps = recording([&] { EXPECT_EQ(kaSeaExcLsiCliCmdEnd(fd_, "fru get", &answer_, &end), 0u); });
    EXPECT_EQ(reads().size(), 11u);
    EXPECT_EQ(answer(), pattern(11 * 1018));
    // The result is 0 although text is missing; only the end value tells a caller that the answer
    // was cut.
    EXPECT_EQ(end, KA_CLI_ANSWER_CUT);
    expect_second_before_each_read(sleeps);
}

TEST_F(LsiCli, ErrorFlagEndsWithTheSegmentsBeforeIt)
{
    ASSERT_TRUE(cli_->add_fault("lsi-error@2", nullptr));
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    EXPECT_EQ(kaSeaExcLsiCliCmdEnd(fd_, "fru get", &answer_, &end), 0u);
    EXPECT_EQ(reads().size(), 2u);
    EXPECT_EQ(answer(), pattern(1018)) << "the flagged segment's data is not kept";
    // As with a cut answer, the result stays 0 and the end value carries the failure.
    EXPECT_EQ(end, KA_CLI_ANSWER_BROKEN);
}

TEST_F(LsiCli, UntrustedSegmentsFailTheCommandAndReleaseTheAnswer)
{
    // Each row sets one kind of fault, in the emulator's segment or in the SCSI transfer, and
    // always on the second read, when one good segment is already held.
    struct Case {
        const char *what;
        const char *cli_fault;
        const char *scsi_fault;
    } cases[] = {
        {"data length 1019", "datalen@2", nullptr},
        {"data length past the bytes that arrived", nullptr, "rb/c4@2=short:500"},
        {"shorter than the header", nullptr, "rb/c4@2=short:5"},
        {"nothing arrived", nullptr, "rb/c4@2=short:0"},
        {"read refused", nullptr, "rb/c4@2=check:5/24/00"},
        {"transport failure", nullptr, "rb/c4@2=errno:EIO"},
    };
    for (const Case &c : cases) {
        // Both fault lists are emptied, since the previous row may have used either.
        cli_->clear_faults();
        enclosure().clear_faults();
        if (c.cli_fault) {
            ASSERT_TRUE(cli_->add_fault(c.cli_fault, nullptr)) << c.what;
        }
        std::string err;
        if (c.scsi_fault) {
            ASSERT_TRUE(enclosure().add_fault(c.scsi_fault, &err)) << c.what << ": " << err;
        }
        host().clear_log();
        // A local buffer: after a failure it must come back empty, so there is nothing to release.
        kaSeaDataBuf answer = {};
        EXPECT_EQ(kaSeaExcLsiCliCmd(fd_, "fru get", &answer), 254u) << c.what;
        EXPECT_EQ(answer.data, nullptr) << c.what;
        EXPECT_EQ(answer.len, 0u) << c.what;
        // Two reads mean the command stops at the bad segment and does not read it again.
        EXPECT_EQ(reads().size(), 2u) << c.what;
    }
}

TEST_F(LsiCli, RefusedWriteIsReportedAndNothingIsRead)
{
    std::string err;
    ASSERT_TRUE(enclosure().add_fault("wb/c4=check:5/24/00", &err)) << err;
    testing::internal::CaptureStdout();
    const uint32_t rc = kaSeaExcLsiCliCmd(fd_, "about", &answer_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nExecute CLI command(write buffer) failed");
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(answer_.len, 0u);
    EXPECT_TRUE(reads().empty());
}

TEST_F(LsiCli, DescriptorZeroIsADescriptor)
{
    /* The host's threads own descriptors of this process, so descriptor 0 is
     * freed and taken in a process of its own, where nothing can race for it. */
    const auto r = venc::proc::run({LSI_CLI_FD0_PROBE, node(), "about"});
    ASSERT_FALSE(r.timed_out);
    // Status 2 would fail the next check as well; this one tells a failed setup from a failed
    // command.
    EXPECT_NE(r.status, 2) << "the node did not open as descriptor 0";
    EXPECT_EQ(r.status, 0) << "the command on descriptor 0 failed";
    EXPECT_EQ(r.out, "LSI expander\r\n");
}

TEST_F(LsiCli, CheckResultWrapperRunsSixTimes)
{
    // The last two rows ask for the same text: the empty answer passes at once, while a non-empty
    // answer without it uses up all six runs and gives 17.
    struct Case {
        const char *what;
        const char *cmd;
        const char *expected;
        uint32_t rc;
        size_t runs;
    } cases[] = {
        {"text found", "about", "expander", 0, 1},
        {"no text asked for", "about", nullptr, 0, 1},
        {"empty answer counts as success", "reset", "success", 0, 1},
        {"text never found", "about", "success", 17, 6},
    };
    for (const Case &c : cases) {
        host().clear_log();
        testing::internal::CaptureStdout();
        uint32_t rc = 99;
        const auto sleeps = recording(
            [&] { rc = kaSeaExcLsiCliCmdAndCheckResult(fd_, c.cmd, c.expected); });
        // Ends the capture before the checks, so that their messages reach the real output.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(writes().size(), c.runs) << c.what;
        std::string want;
        if (c.rc == 0) {
            want = std::string("execute cli cmd <") + c.cmd + "> ok !\n";
        } else {
            for (size_t i = 0; i < c.runs; i++)
                want += std::string("execute cli cmd <") + c.cmd + "> retry... !\n";
        }
        EXPECT_EQ(out, want) << c.what;
        /* One second before each read, and one after each failed run. */
        size_t pauses = 0;
        for (const auto &s : sleeps)
            pauses += s.ms == 1000;
        EXPECT_EQ(pauses, sleeps.size()) << c.what;
        // The failing row gives 12 sleeps: six runs with one read each, plus six pauses. The pause
        // follows the last failed run too.
        EXPECT_EQ(sleeps.size(), reads().size() + (c.rc ? c.runs : 0)) << c.what;
    }
}

TEST_F(LsiCli, WrapperGivesTheLastFailure)
{
    std::string err;
    // The fault hits every read, so no run gets an answer to search.
    ASSERT_TRUE(enclosure().add_fault("rb/c4@*=errno:EIO", &err)) << err;
    testing::internal::CaptureStdout();
    // 254 is the transport's own code; 17 is kept for answers that arrived without the text.
    EXPECT_EQ(kaSeaExcLsiCliCmdAndCheckResult(fd_, "about", "LSI"), 254u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(writes().size(), 6u);
}

} // namespace
