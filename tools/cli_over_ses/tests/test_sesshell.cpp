/*
 * sesshell end to end: the program runs as its own process against the
 * virtual enclosure, with its standard streams on pipes or on a
 * pseudo-terminal. Each case checks what the user sees byte for byte, the
 * exit status, and the CLI bytes that reached the enclosure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sesshell_process.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"

namespace {

using sesshell_test::Pty;
using sesshell_test::Result;
using sesshell_test::run;
using Bytes = std::vector<uint8_t>;

const std::string kUsage =
    "Usage: ./exe_binary -d /dev/sg_XXX [-o] -c 'xxx' \n"
    "    -d | --device=/dev/sgXXX SG device.\n"
    "    -o | --cli_over_ses.\n"
    "    -c | --cmd shell mode, without no interaction.\n"
    "    -V | --version, current svn build version\n"
    "    -h | --help, Print this help.\n";
const std::string kInvalid = "Invalid option or argument.\n";
const std::string kVersion = "version: r671 Fri Dec 18 15:35:53 CST 2015\n";
const std::string kInitFailed = "Erro: Initilize JBOD failed\n";
const std::string kNoPlatform = "Can't detect Ses Platform, LSI or PMC?\n";
/* What standard error says of a failed initialisation: the step and why. */
std::string init_failure(const std::string &node, const std::string &why)
{
    return "Error: cannot initialise " + node + ": " + why + "\n";
}
const std::string kNeverReady = "the enclosure was not ready after 60 TEST UNIT READY a second apart: CHECK CONDITION, "
                                "NOT READY, 04h/01h (LOGICAL UNIT IS IN PROCESS OF BECOMING READY)";
const std::string kNoModel =
    "the platform detection failed: page 00h names no platform and the product identification no known model";
const std::string kShellHead = "enter cli over ses shell\ninput 'quit' to exit\n";
const std::string kShellTail = "exit cli over ses shell\n";
const std::string kFailed = "Cli command process failed\n";
const std::string kWbFailed = "\nExecute CLI command(write buffer) failed";

/* The answers the profiles give (testbed/profiles). */
const std::string kPmcAbout =
    "PMC-Sierra SXP 24x6G expander\r\nFirmware Version: 0102\r\nBuild Date: Dec 18 2015\r\nCanister: A\r\n";
const std::string kLsiAbout = "LSI SAS2x36 expander\r\nFirmware Version: 0521\r\n";
const std::string kUnknown = "Command not found\r\n";
/* The initialisation's "fru get" on pmc-jbod pages through a long answer:
 * the exchange shows its progress line once. */
const std::string kPmcInit = "[INFO] wait for responding...\n";

std::string pmc_prompt()
{
    return "\nESCE A $ ";
}
std::string lsi_prompt()
{
    return "\nCLI Shell $ ";
}

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

class Sesshell : public venc::HostTest {
protected:
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.profile = profile_;
        o.faults = faults_;
        return o;
    }

    /* The CLI texts the enclosure received, in order. */
    std::vector<std::string> cli_texts() const
    {
        std::vector<std::string> out;
        if (auto cli = venc::find_cli(host_enclosure()))
            for (const auto &r : cli->requests())
                out.push_back(r.text);
        return out;
    }
    /* The same without the "fru get" that the initialisation of a PMC
     * enclosure sends before the program's own commands. */
    std::vector<std::string> program_cli_texts() const
    {
        auto all = cli_texts();
        const auto first = std::find_if(all.begin(), all.end(), [](const std::string &t) { return t != "fru get"; });
        return std::vector<std::string>(first, all.end());
    }
    /* Parameter data of every SEND DIAGNOSTIC of the CLI page, or of every
     * WRITE BUFFER to buffer C4h. */
    std::vector<Bytes> sent(const std::string &match) const
    {
        std::vector<Bytes> out;
        for (const auto &e : venc::filter_log(log(), match))
            out.push_back(e.data_out);
        return out;
    }
    size_t count(const std::string &match) const { return venc::filter_log(log(), match).size(); }

    venc::Enclosure &host_enclosure() const { return const_cast<Sesshell *>(this)->enclosure(); }

    std::string profile_ = "pmc-jbod";
    std::vector<std::string> faults_;
};

/* ------------------------------------------------------------ options */

using SesshellOptions = Sesshell;

TEST_F(SesshellOptions, HelpVersionAndUsageErrorsOpenNothing)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::string long_cmd(1280, 'a');
    const std::vector<Case> cases = {
        {{"-h"}, 1, kUsage},
        {{"--help"}, 1, kUsage},
        {{"-V"}, 0, kVersion},
        {{"--version", "-d", "/dev/sg0"}, 0, kVersion},
        {{"-V", "-h"}, 0, kVersion},
        {{"-h", "-V"}, 1, kUsage},
        {{}, 1, kUsage},
        {{"-c", "about"}, 1, kUsage},
        {{"-o"}, 1, kUsage},
        {{"-x", "-d", "/dev/sg0"}, 1, kInvalid + kUsage},
        {{"--bogus"}, 1, kInvalid + kUsage},
        {{"-d"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg0", "-c"}, 1, kInvalid + kUsage},
        {{"--cli_over_ses=1", "-d", "/dev/sg0"}, 1, kInvalid + kUsage},
        /* A command too long for the line buffer is refused up front. */
        {{"-d", "/dev/sg0", "-c", long_cmd}, 1,
         "Error: the command is longer than 1279 characters.\n" + kUsage},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += (a.size() > 20 ? a.substr(0, 20) + "..." : a) + " ";
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
    }
    EXPECT_TRUE(log().empty()) << "no command may reach the enclosure";
}

TEST_F(SesshellOptions, TheOptionParserNamesTheBadOptionOnStandardError)
{
    const Result r = run({"-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'x'"), std::string::npos) << r.err;
}

TEST_F(SesshellOptions, TheLongestCommandThatFitsIsSent)
{
    const std::string cmd(1279, 'a');
    const Result r = run({"-d", node(), "-c", cmd});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPmcInit + "cli_cmd = " + cmd + "\n" + kUnknown);
    EXPECT_EQ(program_cli_texts(), std::vector<std::string>{cmd});
}

/* ------------------------------------------------------------ one-shot */

TEST_F(Sesshell, OneShotOnPmcPrintsTheAnswerRaw)
{
    const Result r = run({"-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPmcInit + "cli_cmd = about\n" + kPmcAbout);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(program_cli_texts(), std::vector<std::string>{"about"});

    /* The request page: code 10h, length n + 3, the sequence number, the
     * text and its NUL; no line end is added. */
    const auto pages = sent("sd/10");
    ASSERT_FALSE(pages.empty());
    const Bytes &p = pages.back();
    ASSERT_EQ(p.size(), 12u);
    const Bytes head = {0x10, 0x00, 0x00, 0x08};
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), head);
    EXPECT_EQ(Bytes(p.begin() + 6, p.end()), bytes_of(std::string("about", 6)));
    /* One command after those of the initialisation: the last sequence. */
    EXPECT_EQ(p[4] * 256 + p[5], static_cast<int>(pages.size() - 1));
}

TEST_F(Sesshell, LongFormsOfTheOptionsWork)
{
    const Result r = run({"--device=" + node(), "--cli_over_ses", "--cmd", "about"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPmcInit + "cli_cmd = about\n" + kPmcAbout);
    EXPECT_EQ(program_cli_texts(), std::vector<std::string>{"about"});
}

TEST_F(Sesshell, NumberSignPairsBecomeBlanksAfterTheEcho)
{
    /* A command the profile does not know, so its answer is the unknown one
     * ("vpd get -c 0 0 256" itself answers: the dump's tables use it). */
    const Result r = run({"-d", node(), "-c", "vpd##get##-x##0##0##256"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPmcInit + "cli_cmd = vpd##get##-x##0##0##256\n" + kUnknown);
    EXPECT_EQ(program_cli_texts(), std::vector<std::string>{"vpd get -x 0 0 256"});

    const Result r2 = run({"-d", node(), "-c", "a###b"});
    EXPECT_EQ(r2.out, kPmcInit + "cli_cmd = a###b\n" + kUnknown);
    EXPECT_EQ(program_cli_texts().back(), "a #b");
}

TEST_F(Sesshell, RepeatedOptionTakesItsLastValue)
{
    const Result r = run({"-d", "/dev/sg7", "-c", "fru get", "-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPmcInit + "cli_cmd = about\n" + kPmcAbout);
}

class SesshellLsi : public Sesshell {
protected:
    SesshellLsi() { profile_ = "lsi-enclosure"; }
};

TEST_F(SesshellLsi, OneShotOnLsiPrintsTheAnswerRaw)
{
    const Result r = run({"-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "cli_cmd = about\n" + kLsiAbout);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cli_texts(), std::vector<std::string>{"about"});
    /* flags, 00h, sequence id 0 (LE), the text and its NUL */
    const Bytes req = {0x00, 0x00, 0x00, 0x00, 'a', 'b', 'o', 'u', 't', 0x00};
    EXPECT_EQ(sent("wb/c4"), std::vector<Bytes>{req});
    EXPECT_EQ(count("sd"), 0u) << "no CLI page on the LSI platform";
}

TEST_F(SesshellLsi, OneShotTextIsFilteredOnLsi)
{
    const Result r = run({"-d", node(), "-c", "'about'"});
    EXPECT_EQ(r.out, "cli_cmd = 'about'\n" + kLsiAbout);
    EXPECT_EQ(cli_texts(), std::vector<std::string>{"about"});

    /* Nothing is left to send: silence. */
    const Result r2 = run({"-d", node(), "-c", "\"''\""});
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.out, "cli_cmd = \"''\"\n");
    EXPECT_EQ(cli_texts().size(), 1u);
}

/* ----------------------------------------------------------- the shell */

TEST_F(Sesshell, ShellOnPmcEndsWithQuit)
{
    Pty pty({"-d", node(), "-o"});
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.wait_for(kPmcInit + kShellHead + pmc_prompt())) << "no first prompt";
    pty.type("about\n");
    ASSERT_TRUE(pty.wait_for(kPmcAbout + pmc_prompt()));
    pty.type("QUIT\n");
    ASSERT_TRUE(pty.wait_for(kUnknown + pmc_prompt()));
    pty.type("\n"); /* an empty answer: nothing but the next prompt */
    ASSERT_TRUE(pty.wait_for(kUnknown + pmc_prompt() + pmc_prompt()));
    pty.type("quit please\n");
    const Result r = pty.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPmcInit + kShellHead + pmc_prompt() + kPmcAbout + pmc_prompt() + kUnknown + pmc_prompt() + pmc_prompt() +
                         kShellTail);

    /* The raw lines, line ends included; "quit please" is not sent. */
    EXPECT_EQ(program_cli_texts(), (std::vector<std::string>{"about\n", "QUIT\n", "\n"}));
    const auto pages = sent("sd/10");
    ASSERT_GE(pages.size(), 3u);
    const Bytes &about = pages[pages.size() - 3];
    ASSERT_EQ(about.size(), 13u);
    EXPECT_EQ(Bytes(about.begin(), about.begin() + 4), (Bytes{0x10, 0x00, 0x00, 0x09}));
    EXPECT_EQ(Bytes(about.begin() + 6, about.end()), bytes_of(std::string("about\n", 7)));
    const Bytes &empty = pages.back();
    ASSERT_EQ(empty.size(), 8u);
    EXPECT_EQ(Bytes(empty.begin() + 6, empty.end()), (Bytes{'\n', 0x00}));
}

TEST_F(SesshellLsi, ShellOnLsiEndsWithEndOfInput)
{
    Pty pty({"-d", node()});
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.wait_for(kShellHead + lsi_prompt()));
    pty.type("\"'\"''\n"); /* nothing left after the filter: a new prompt */
    ASSERT_TRUE(pty.wait_for(lsi_prompt() + lsi_prompt()));
    pty.type("' about '\n");
    ASSERT_TRUE(pty.wait_for(kLsiAbout + lsi_prompt()));
    pty.end_of_input();
    const Result r = pty.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kShellHead + lsi_prompt() + lsi_prompt() + kLsiAbout + lsi_prompt() + kShellTail);
    EXPECT_EQ(cli_texts(), std::vector<std::string>{" about "});
}

TEST_F(Sesshell, ShellLineTooLongForTheBufferIsNotSent)
{
    /* 1279 characters and the line end need 1281 bytes: refused whole. */
    const std::string too_long(1279, 'x');
    const std::string fits(1278, 'y');
    const Result r = run({"-d", node()}, too_long + "\n" + fits + "\nabout\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPmcInit + kShellHead + pmc_prompt() + "Cli command line too long (more than 1278 characters), not sent\n" +
                         pmc_prompt() + kUnknown + pmc_prompt() + kPmcAbout + pmc_prompt() + kShellTail);
    EXPECT_EQ(program_cli_texts(), (std::vector<std::string>{fits + "\n", "about\n"}));
}

class SesshellLsiWriteFails : public SesshellLsi {
protected:
    SesshellLsiWriteFails() { faults_ = {"wb/c4@1=check:5/24/00"}; }
};

TEST_F(SesshellLsiWriteFails, FailedCommandIsReportedAndTheShellGoesOn)
{
    const Result r = run({"-d", node()}, "about\nabout\n");
    EXPECT_EQ(r.status, 0) << "the user quit the shell";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kShellHead + lsi_prompt() + kWbFailed + kFailed + lsi_prompt() + kLsiAbout + lsi_prompt() +
                         kShellTail);
    EXPECT_EQ(count("wb/c4"), 2u);
}

TEST_F(SesshellLsiWriteFails, FailedOneShotCommandIsToldOnStandardError)
{
    const Result r = run({"-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "cli_cmd = about\n" + kWbFailed);
    /* The write's result: CHECK CONDITION, ILLEGAL REQUEST, 24h/00h. */
    EXPECT_EQ(r.err, "Error: cli command failed (2360578)\n");
}

class SesshellPmcCliRefused : public Sesshell {
protected:
    SesshellPmcCliRefused() { faults_ = {"sd/10@*=check:5/26/00"}; }
};

TEST_F(SesshellPmcCliRefused, FailedOneShotOnPmcPrintsNoAnswer)
{
    /* The "fru get" of the initialisation fails too: the enclosure still
     * opens. */
    const Result r = run({"-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "cli_cmd = about\n");
    EXPECT_EQ(r.err, "Error: cli command failed (2)\n");
    EXPECT_EQ(count("rdr/10"), 0u) << "no answer is read after a refused request";
}

/* -------------------------------------- one-shot failures are failures */

/* The "fru get" of the pmc-jbod initialisation is one send of page 10h and
 * four reads of it; the program's command comes after them. The LSI light
 * initialisation sends no CLI command. */
constexpr int kPmcInitSends = 1;
constexpr int kPmcInitReads = 4;

std::string pmc_send(const std::string &action)
{
    return "sd/10@" + std::to_string(kPmcInitSends + 1) + "=" + action;
}
/* The k-th read (from 1) of the command's answer. */
std::string pmc_read(int k, const std::string &action)
{
    return "rdr/10@" + std::to_string(kPmcInitReads + k) + "=" + action;
}
std::string lsi_send(const std::string &action)
{
    return "wb/c4@1=" + action;
}
std::string lsi_read(int k, const std::string &action)
{
    return "rb/c4@" + std::to_string(k) + "=" + action;
}

/* The exchange's result as the program reports it. */
std::string cli_failed(const std::string &result)
{
    return "Error: cli command failed (" + result + ")\n";
}
/* An answer that broke off after the bytes kept. */
std::string incomplete(unsigned kept)
{
    return "Error: the answer is incomplete (a segment failed after " + std::to_string(kept) + " bytes)\n";
}
/* Results of the SCSI layer: the status byte, or the ioctl failing (-1) for
 * a device that is gone; the LSI write gives status, sense key, ASC and ASCQ
 * in one word; every failed LSI read is 254. */
const std::string kResBusy = "8", kResCheck = "2", kResGone = "4294967295";
const std::string kResWbNotReady = "17039874"; /* 02h 04h/01h */
const std::string kResWbUnitAttention = "2688514"; /* 06h 29h/00h */
const std::string kResLsiRead = "254";

/* The answer a profile's expander CLI gives to a command, when it has one
 * written as plain text. */
std::optional<std::string> cli_answer(const std::string &profile, const std::string &command)
{
    std::ifstream in(venc::profile_dir() + "/" + profile + ".json");
    const auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.contains("plugins"))
        return std::nullopt;
    for (const auto &plugin : j["plugins"]) {
        if (plugin.value("name", "") != "expander-cli" || !plugin.contains("commands"))
            continue;
        const auto &cmds = plugin["commands"];
        if (!cmds.contains(command))
            return std::nullopt;
        const auto &a = cmds[command];
        if (a.is_string())
            return a.get<std::string>();
        if (a.is_object() && a.contains("text") && !a.contains("repeat"))
            return a["text"].get<std::string>();
    }
    return std::nullopt;
}

struct FaultCase {
    std::string label;
    std::string profile;
    std::string cmd;     /* as given to -c */
    std::string fault;   /* one fault spec */
    std::string answer;  /* what follows the "cli_cmd = " line on standard output */
    std::string err;
    int status;
};

std::vector<FaultCase> fault_cases()
{
    /* pmc-jbod answers "fru get" with one "no data yet" page, then pages of
     * 1024 answer bytes. */
    const std::string fru_pmc_first_segment = cli_answer("pmc-jbod", "fru get").value_or("").substr(0, 1024);
    /* The third page in a row that asks for more shows the progress line. */
    const std::string third_more_page = "[INFO] wait for responding...\n";
    const std::string P = "pmc-jbod", L = "lsi-enclosure";
    /* A reset whose comeback lies past any test's end (a million virtual
     * seconds): however long the program is kept from running, it cannot
     * find the device back. */
    const std::string reset = "reset:1000000";
    return {
        {"pmc_no_fault", P, "about", "", kPmcAbout, "", 0},
        /* The command's own send refused. */
        {"pmc_send_busy", P, "about", pmc_send("busy"), "", cli_failed(kResBusy), 2},
        {"pmc_send_notready", P, "about", pmc_send("notready"), "", cli_failed(kResCheck), 2},
        {"pmc_send_unit_attention", P, "about", pmc_send("check:6/29/00"), "", cli_failed(kResCheck), 2},
        {"pmc_send_device_gone", P, "about", pmc_send("gone"), "", cli_failed(kResGone), 2},
        /* The send is taken, then the device resets before the answer is read. */
        {"pmc_reset_after_send", P, "about", pmc_send(reset), "", cli_failed(kResGone), 2},
        /* A read of the answer fails. */
        {"pmc_read_busy", P, "about", pmc_read(1, "busy"), "", cli_failed(kResBusy), 2},
        {"pmc_read_notready", P, "about", pmc_read(1, "notready"), "", cli_failed(kResCheck), 2},
        {"pmc_read_unit_attention", P, "about", pmc_read(1, "check:6/29/00"), "", cli_failed(kResCheck), 2},
        {"pmc_read_device_gone", P, "about", pmc_read(1, "gone"), "", cli_failed(kResGone), 2},
        {"pmc_read_busy_page_instead", P, "about", pmc_read(1, "busypage"), "", cli_failed(kResGone), 2},
        /* Mid-answer: the segment gathered before is not printed. */
        {"pmc_second_data_page_busy", P, "fru##get", pmc_read(3, "busy"), "", cli_failed(kResBusy), 2},
        {"pmc_reset_mid_answer", P, "fru##get", pmc_read(3, reset), third_more_page, cli_failed(kResGone), 2},
        /* The whole answer was read before the device reset: success. */
        {"pmc_reset_after_last_read", P, "about", pmc_read(1, reset), kPmcAbout, "", 0},
        /* A page the decoder rejects (sequence number, overrun flag) ends the
         * paging: what arrived before it is printed, the break is told and
         * the command failed. */
        {"pmc_rejected_page_sequence", P, "about", pmc_read(1, "change:7:01"), "", incomplete(0), 2},
        {"pmc_rejected_page_overrun", P, "about", pmc_read(1, "change:4:02"), "", incomplete(0), 2},
        {"pmc_rejected_second_data_page", P, "fru##get", pmc_read(3, "change:7:01"),
         third_more_page + fru_pmc_first_segment, incomplete(1024), 2},

        {"lsi_no_fault", L, "about", "", kLsiAbout, "", 0},
        /* The write of the command refused: the transport's own line, then
         * the program's. */
        {"lsi_send_busy", L, "about", lsi_send("busy"), kWbFailed, cli_failed(kResBusy), 2},
        {"lsi_send_notready", L, "about", lsi_send("notready"), kWbFailed, cli_failed(kResWbNotReady), 2},
        {"lsi_send_unit_attention", L, "about", lsi_send("check:6/29/00"), kWbFailed,
         cli_failed(kResWbUnitAttention), 2},
        {"lsi_send_device_gone", L, "about", lsi_send("gone"), kWbFailed, cli_failed(kResGone), 2},
        {"lsi_reset_after_send", L, "about", lsi_send(reset), "", cli_failed(kResLsiRead), 2},
        {"lsi_read_busy", L, "about", lsi_read(1, "busy"), "", cli_failed(kResLsiRead), 2},
        {"lsi_read_notready", L, "about", lsi_read(1, "notready"), "", cli_failed(kResLsiRead), 2},
        {"lsi_read_unit_attention", L, "about", lsi_read(1, "check:6/29/00"), "", cli_failed(kResLsiRead), 2},
        {"lsi_read_device_gone", L, "about", lsi_read(1, "gone"), "", cli_failed(kResLsiRead), 2},
        {"lsi_second_segment_busy", L, "fru##get", lsi_read(2, "busy"), "", cli_failed(kResLsiRead), 2},
        {"lsi_reset_after_last_read", L, "about", lsi_read(1, reset), kLsiAbout, "", 0},
        /* A segment with the error flag ends the answer before it. */
        {"lsi_error_segment", L, "about", lsi_read(1, "change:0:10"), "", incomplete(0), 2},
    };
}

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.label << " (" << (c.fault.empty() ? "no fault" : c.fault) << ")";
}

class SesshellOneShotFault : public Sesshell, public ::testing::WithParamInterface<FaultCase> {
protected:
    SesshellOneShotFault()
    {
        profile_ = GetParam().profile;
        if (!GetParam().fault.empty())
            faults_ = {GetParam().fault};
    }
};

TEST_P(SesshellOneShotFault, ExitStatusAndStreams)
{
    const FaultCase &c = GetParam();
    const Result r = run({"-d", node(), "-c", c.cmd});
    const std::string init = c.profile == "pmc-jbod" ? kPmcInit : "";
    EXPECT_EQ(r.out, init + "cli_cmd = " + c.cmd + "\n" + c.answer);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);

    /* The fault met a command of the run (the output says which). */
    const auto entries = log();
    const auto faulted = std::count_if(entries.begin(), entries.end(),
                                       [&](const venc::LogEntry &e) { return !e.fault.empty(); });
    const auto this_fault = std::count_if(entries.begin(), entries.end(),
                                          [&](const venc::LogEntry &e) { return e.fault == c.fault; });
    if (c.fault.empty())
        EXPECT_EQ(faulted, 0);
    else
        EXPECT_GE(this_fault, 1) << c.fault << " never applied";
}

INSTANTIATE_TEST_SUITE_P(Cases, SesshellOneShotFault, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return i.param.label; });

class SesshellPmcShellSendFails : public Sesshell {
protected:
    SesshellPmcShellSendFails() { faults_ = {pmc_send("busy")}; }
};

TEST_F(SesshellPmcShellSendFails, TheShellGoesOnAndEndsWellWhenTheUserQuits)
{
    const Result r = run({"-d", node()}, "about\nabout\nquit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kPmcInit + kShellHead + pmc_prompt() + kFailed + pmc_prompt() + kPmcAbout + pmc_prompt() +
                         kShellTail);
    EXPECT_EQ(count("sd/10"), static_cast<size_t>(kPmcInitSends + 2));
    EXPECT_EQ(program_cli_texts(), std::vector<std::string>{"about\n"}) << "the refused send never reached the CLI";
}

/* A page rejected mid-answer in the interactive shell: what arrived is
 * printed, the break is told on standard error, and the shell goes on. */
class SesshellPmcShellPageRejected : public Sesshell {
protected:
    SesshellPmcShellPageRejected() { faults_ = {pmc_read(1, "change:7:01")}; }
};

TEST_F(SesshellPmcShellPageRejected, TheIncompleteAnswerIsToldAndTheShellGoesOn)
{
    const Result r = run({"-d", node()}, "about\nabout\nquit\n");
    EXPECT_EQ(r.status, 0) << "the user quit the shell";
    EXPECT_EQ(r.err, incomplete(0));
    EXPECT_EQ(r.out, kPmcInit + kShellHead + pmc_prompt() + pmc_prompt() + kPmcAbout + pmc_prompt() + kShellTail);
    EXPECT_EQ(program_cli_texts(), (std::vector<std::string>{"about\n", "about\n"}));
}

/* The LSI answer that never says "last": eleven segments are printed and
 * the one-shot command fails as cut at the read limit. */
TEST_F(SesshellLsi, AnAnswerCutAtTheReadLimitFailsTheOneShotCommand)
{
    auto cli = venc::find_cli(enclosure());
    ASSERT_TRUE(cli->add_fault("never-last", nullptr));
    cli->set_answer("about", {Bytes(20000, 'x'), 0u, {}});
    const Result r = run({"-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "cli_cmd = about\n" + std::string(11 * 1018, 'x'));
    EXPECT_EQ(r.err, "Error: the answer is incomplete (cut at the read limit after 11198 bytes)\n");
    EXPECT_EQ(count("rb/c4"), 11u);
}

/* ------------------------------------------------------- failing opens */

TEST_F(Sesshell, DeviceThatIsNotAnEnclosure)
{
    const auto disks = host().disks();
    ASSERT_FALSE(disks.empty());
    const std::string disk = disks[0].sg_node;
    const Result r = run({"-d", disk, "-c", "about"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Opent device " + disk + " Failed\n");
    EXPECT_TRUE(cli_texts().empty());
}

TEST_F(Sesshell, DeviceThatDoesNotExist)
{
    for (const std::string dev : {"/dev/sg9", "/nonexistent/sg0"}) {
        const Result r = run({"-d", dev});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error: Opent device " + dev + " Failed\n");
    }
    EXPECT_TRUE(log().empty());
}

class SesshellNeverReady : public Sesshell {
protected:
    SesshellNeverReady() { faults_ = {"tur@*=notready"}; }
};

TEST_F(SesshellNeverReady, InitialisationFailsAfterAMinuteOfTries)
{
    const Result r = run({"-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kInitFailed);
    EXPECT_EQ(r.err, init_failure(node(), kNeverReady));
    EXPECT_EQ(count("tur"), 60u);
    EXPECT_TRUE(cli_texts().empty());
}

class SesshellLsiNeverReady : public SesshellLsi {
protected:
    SesshellLsiNeverReady() { faults_ = {"tur@*=notready"}; }
};

TEST_F(SesshellLsiNeverReady, LightInitialisationFailsToo)
{
    const Result r = run({"-d", node()}, "about\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kInitFailed);
    EXPECT_EQ(r.err, init_failure(node(), kNeverReady));
    EXPECT_EQ(count("tur"), 60u);
    EXPECT_EQ(count("wb"), 0u);
}

class SesshellUnknownPlatform : public Sesshell {
protected:
    SesshellUnknownPlatform() { faults_ = {"rdr/00@*=busy"}; }
};

TEST_F(SesshellUnknownPlatform, PlatformThatCannotBeDetected)
{
    const Result r = run({"-d", node(), "-c", "about"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kNoPlatform + kInitFailed);
    EXPECT_EQ(r.err, init_failure(node(), "the platform detection failed: page 00h (Supported Pages) could not be "
                                          "read: BUSY"));
    EXPECT_EQ(count("tur"), 0u) << "no initialisation after a failed detection";
    EXPECT_TRUE(cli_texts().empty());
}

/* ------------------------------------------------- every profile */

/* What "-c about" shows on each shelf the test bed models: the CLI answer
 * where the platform has a CLI the profile serves, else the failure of the
 * step that cannot be done there (exit status 2). */
struct ProfileCase {
    std::string profile;
    std::string out;
    int status;
    std::string err;
};

const std::vector<ProfileCase> &profile_cases()
{
    static const std::vector<ProfileCase> cases = {
        {"pmc-jbod", kPmcInit + "cli_cmd = about\n" + kPmcAbout, 0, ""},
        {"lsi-enclosure", "cli_cmd = about\n" + kLsiAbout, 0, ""},
        /* Lists 3Fh (LSI) but serves no buffer C4h: ILLEGAL REQUEST, 24h/00h. */
        {"areca-arc8028-24slot", "cli_cmd = about\n" + kWbFailed, 2, "Error: cli command failed (2360578)\n"},
        /* Lists the CLI page 10h (PMC), but page 01h cannot be read. */
        {"emc-eses-pmc-inquiry", kInitFailed, 2,
         init_failure("/dev/sg0", "page 01h (Configuration) could not be read: CHECK CONDITION, ILLEGAL REQUEST, "
                                  "24h/00h (INVALID FIELD IN CDB)")},
        /* No platform page and no known model in the product identification. */
        {"emc-derringer-lcc-eses", kNoPlatform + kInitFailed, 2, init_failure("/dev/sg0", kNoModel)},
        {"lsi-sasx28-misnamed-inquiry", kNoPlatform + kInitFailed, 2, init_failure("/dev/sg0", kNoModel)},
        {"newisys-nds4600-60slot", kNoPlatform + kInitFailed, 2, init_failure("/dev/sg0", kNoModel)},
        {"newisys-nds4600-60slot-fw0509", kNoPlatform + kInitFailed, 2, init_failure("/dev/sg0", kNoModel)},
        {"quanta-jbe-isim7-18slot", kNoPlatform + kInitFailed, 2, init_failure("/dev/sg0", kNoModel)},
    };
    return cases;
}

TEST(SesshellProfiles, OneShotOnEveryProfile)
{
    for (const std::string &profile : venc::list_profiles()) {
        SCOPED_TRACE(profile);
        venc::Host host(profile);
        ASSERT_TRUE(host.ok()) << host.error();
        ASSERT_EQ(host.enclosure_node(), "/dev/sg0") << "as the cases name it";
        const Result r = run({"-d", host.enclosure_node(), "-c", "about"});
        const auto it = std::find_if(profile_cases().begin(), profile_cases().end(),
                                     [&](const ProfileCase &c) { return c.profile == profile; });
        if (it != profile_cases().end()) {
            EXPECT_EQ(r.out, it->out);
            EXPECT_EQ(r.err, it->err);
            EXPECT_EQ(r.status, it->status);
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        /* Any other profile whose CLI answers "about": that answer, after
         * the progress lines of the initialisation, if any. */
        if (const auto about = cli_answer(profile, "about")) {
            const std::string tail = "cli_cmd = about\n" + *about;
            if (r.out.size() < tail.size() || r.out.compare(r.out.size() - tail.size(), tail.size(), tail) != 0) {
                ADD_FAILURE() << "expected the output to end with\n" << tail << "\ngot\n" << r.out;
                continue;
            }
            const std::string head = r.out.substr(0, r.out.size() - tail.size());
            for (size_t pos = 0; pos < head.size();) {
                size_t end = head.find('\n', pos);
                EXPECT_EQ(head.compare(pos, 7, "[INFO] "), 0) << head;
                pos = end == std::string::npos ? head.size() : end + 1;
            }
            EXPECT_TRUE(head.empty() || head.back() == '\n') << head;
        } else {
            EXPECT_FALSE(r.out.empty()) << "a profile without a CLI still ends with a message";
        }
    }
}

} // namespace
