/*
 * sesfwup over several runs, as a user works: a FRU store in one run, the
 * restore (VPD reset, reboot, rediscovery, write-back) in the next, and a
 * look at the FRU data in a third, each under its own venc-run that keeps
 * the enclosure's state in a file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ses_enc/enc_mgr/tests/fw_test_util.h"
#include "testbed/model/venc_firmware.h"
#include "testbed/proc/venc_proc.h"
#include "tools/upgrade/tests/fru_restore_lines.h"

namespace {

using venc::proc::Result;

// A file that cannot be opened gives an empty string, not an error, so a missing fru.conf or
// command log shows up as a failed expectation in the test that reads it.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds the line sesfwup is expected to print for a command the enclosure took. The command goes
// in unchanged, so runs of blanks inside it have to match exactly.
std::string ok_line(const std::string &cmd)
{
    return "execute cli cmd <" + cmd + "> ok !\n";
}

class SesfwupRuns : public ::testing::Test {
protected:
    // Paths are built by putting dir_ in front of "/state.json" and the like; an empty dir_ would
    // make them point into the root directory. A fatal failure here keeps gtest from running the
    // test body.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    /* A program on the enclosure of this test's state file. A reset ends
     * as soon as its command is answered: the program's fixed wait then
     * always outlasts the reboot, however long the program is kept from
     * running. */
    Result on_enclosure(const std::vector<std::string> &cmd, const std::string &log = {})
    {
        // Every call within one test names the same state file, which is what lets one run see
        // what the run before it changed. The wrapper's own options have to come before the "--",
        // the program and its arguments after it.
        std::vector<std::string> argv = {VENC_RUN,  "--profile", profile_, "--state", dir_ + "/state.json",
                                         "--reset-back-at-once"};
        if (!log.empty())
            argv.insert(argv.end(), {"--log", dir_ + "/" + log});
        argv.push_back("--");
        argv.insert(argv.end(), cmd.begin(), cmd.end());
        venc::proc::Options o;
        // Lets the tests pass bare names such as fru.conf and uvt.bin, and makes a file the
        // program writes land where read_file looks for it.
        o.cwd = dir_;
        return venc::proc::run(argv, o);
    }

    /* The CLI texts of a command log, a request sent again for the next
     * segment of its answer counted once. */
    std::vector<std::string> cli_texts(const std::string &log)
    {
        std::vector<std::string> out;
        std::istringstream in(read_file(dir_ + "/" + log));
        std::string line;
        std::string last;
        while (std::getline(in, line)) {
            const auto e = nlohmann::json::parse(line);
            const std::string cdb = e.value("cdb", "");
            const std::string data = e.value("data_out", "");
            // Only SEND DIAGNOSTIC commands (opcode 1d) that carry page 10 hold CLI text. The
            // strings are hex, two digits a byte, so 18 digits means the 8 bytes in front of the
            // text plus at least one character of it.
            if (cdb.rfind("1d", 0) != 0 || data.rfind("10", 0) != 0 || data.size() < 18)
                continue;
            std::string text;
            // The text starts at byte 8, digit 16, and runs to the first NUL or the end of the
            // data: 7265736574203000 gives "reset 0".
            for (size_t i = 16; i + 1 < data.size(); i += 2) {
                const char c = static_cast<char>(std::stoi(data.substr(i, 2), nullptr, 16));
                if (c == '\0')
                    break;
                text += c;
            }
            // Digits 12 to 15 are bytes 6 and 7, the offset into the answer. The same text with a
            // nonzero offset is the fetch of a further segment and is dropped; the same text at
            // offset 0000 is a new command and is kept, so a command really sent twice is listed
            // twice.
            const std::string offset = data.substr(12, 4);
            if (text == last && offset != "0000")
                continue;
            out.push_back(text);
            last = text;
        }
        return out;
    }

    std::string profile_ = "pmc-jbod-fru";
    fwtest::TempDir tmp_;
    // Initialised from tmp_, so it has to stay declared after it: members are built in the order
    // of declaration.
    const std::string dir_ = tmp_.path();
};

TEST_F(SesfwupRuns, StoreThenRestoreAfterAVpdResetAndAReboot)
{
    const Result store = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-S", "fru.conf"});
    ASSERT_EQ(store.status, 0) << store.err;
    EXPECT_EQ(store.out, "store fru info ...\n");
    const std::string stored = read_file(dir_ + "/fru.conf");
    EXPECT_NE(stored.find("canister_A:fru_sn:ESA6630100231\n"), std::string::npos);

    const Result restore = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-R", "fru.conf"}, "restore.jsonl");
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(restore.err, "");

    const std::string vpd = ok_line("vpd reset -d 0 1") + ok_line("vpd reset -d 1 1") + ok_line("vpd reset -e 0") +
                            "Second Reboot\n";
    const std::string &written = fwtest::kPmcFruRestored;
    ASSERT_GE(restore.out.size(), vpd.size() + written.size());
    EXPECT_EQ(restore.out.substr(0, vpd.size()), vpd);
    EXPECT_EQ(restore.out.substr(restore.out.size() - written.size()), written);
    /* Between them, the reset's own lines and its wait. */
    EXPECT_NE(restore.out.find("Reset JBOD successfully!\n", vpd.size()), std::string::npos);

    const std::vector<std::string> expected = {
        "vpd reset -d 0 1",
        "vpd reset -d 1 1",
        "vpd reset -e 0",
        "reset 0",
        "fru --dbg set --esm 0 0x0204 T6630-E2001-02",
        "fru --dbg set --esm 0 0x0204 T6630-E2001-02",
        "fru --dbg set --esm 0 0x0203 ESA6630100231",
        "fru --dbg set --esm 0 0x0203 ESA6630100231",
        "fru --dbg set -encl 0 0x0115 50-01-5b-21-00-a4-e0-00",
        "fru --dbg set -encl 0 0x0107   T6630-D1963-04",
        "fru --dbg set -encl 0 0x0107   T6630-D1963-04",
        "fru --dbg set -encl 0 0x0106   MP6630573059",
        "fru --dbg set -encl 0 0x0106   MP6630573059",
    };
    EXPECT_EQ(cli_texts("restore.jsonl"), expected);

    /* A third run sees the values restored, the SAS address as adjusted. */
    const Result look = on_enclosure({SESSHELL_PATH, "-d", "/dev/sg0", "-c", "fru get"});
    ASSERT_EQ(look.status, 0);
    for (const char *line : {"\r\nMidplane Board Part Number: T6630-D1963-04\r\n",
                             "\r\nMidplane Board Serial Number: MP6630573059\r\n",
                             "\r\nBoard Part Number: T6630-E2001-02\r\n", "\r\nBoard Serial Number: ESA6630100231\r\n",
                             "\r\nSAS Address: 50-01-5b-21-00-a4-e0-00\r\n",
                             "\r\nBoard Serial Number: ESB6630100232\r\n",
                             "\r\nSAS Address: 50-01-5b-21-00-a4-e0-7f\r\n"})
        EXPECT_NE(look.out.find(line), std::string::npos) << line;
    const Result inq = on_enclosure({"sg_inq", "-p", "0x80", "/dev/sg0"});
    EXPECT_NE(inq.out.find("Unit serial number: ESA6630100231"), std::string::npos) << inq.out;
}

TEST_F(SesfwupRuns, TheStateFileCarriesAVpdResetIntoTheNextRun)
{
    const Result vpd = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-v"});
    ASSERT_EQ(vpd.status, 0) << vpd.err;
    /* Nothing changed yet: the reset takes effect at the next power-on. */
    const Result before = on_enclosure({"sg_inq", "-p", "0x80", "/dev/sg0"});
    EXPECT_NE(before.out.find("Unit serial number: ESA6630100231"), std::string::npos) << before.out;
    const Result reset = on_enclosure({SESSHELL_PATH, "-d", "/dev/sg0", "-c", "reset 0"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    const Result after = on_enclosure({"sg_inq", "-p", "0x80", "/dev/sg0"});
    // The inquiry above found the old serial after the VPD reset, so it is the reboot that brings
    // in this one. The board serial in the FRU data below changes with it.
    EXPECT_NE(after.out.find("Unit serial number: 7M2P5836914257"), std::string::npos) << after.out;
    const Result fru = on_enclosure({SESSHELL_PATH, "-d", "/dev/sg0", "-c", "fru get"});
    EXPECT_NE(fru.out.find("\r\nBoard Serial Number: 7M2P5836914257\r\n"), std::string::npos);
    EXPECT_NE(fru.out.find("\r\nDrive Board Serial Number: 000000000000\r\n"), std::string::npos);
}

TEST_F(SesfwupRuns, AnImageToggledAndRebootedIsTheRevisionOfTheNextRun)
{
    // Download, toggle and reset are separate runs, so the image and the choice to start it have
    // to survive in the state file. The revision is read before, between and after them to pin
    // down which step changes it.
    const std::vector<uint8_t> image = venc::make_test_image(venc::FW_KIND_UVT, "B120", 5001);
    tmp_.write("uvt.bin", image);
    const Result before = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-q"});
    EXPECT_EQ(before.out, "Current Fw revision is:  0102\n");
    const Result download = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-f", "uvt.bin", "-s"});
    ASSERT_EQ(download.status, 0) << download.err;
    const Result toggle = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-t", "-i"});
    ASSERT_EQ(toggle.status, 0) << toggle.out << toggle.err;
    const Result still = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-q"});
    EXPECT_EQ(still.out, "Current Fw revision is:  0102\n") << "the new image starts at the next power-on";
    const Result reset = on_enclosure({SESSHELL_PATH, "-d", "/dev/sg0", "-c", "reset 0"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    const Result after = on_enclosure({SESFWUP_PATH, "-d", "/dev/sg0", "-q"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, "Current Fw revision is:  B120\n");
}

} // namespace
