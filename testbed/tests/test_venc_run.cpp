// venc-run as its users see it: the enclosure and the inventory in the
// command's view, its exit code passed back, options that change the host.
#include "testbed/tests/venc_run_helpers.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using venc_test::Output;
using venc_test::run;

Output venc_run(std::vector<std::string> args)
{
    args.insert(args.begin(), VENC_RUN);
    return run(args);
}

Output shell(const std::vector<std::string> &opts, const std::string &script)
{
    std::vector<std::string> args = opts;
    args.insert(args.end(), {"--", "sh", "-c", script});
    return venc_run(args);
}

TEST(VencRun, PassesTheCommandsExitCodeBack)
{
    EXPECT_EQ(shell({}, "exit 0").code, 0);
    EXPECT_EQ(shell({}, "exit 7").code, 7);
    EXPECT_EQ(shell({}, "kill -TERM $$").code, 128 + 15);
    EXPECT_EQ(venc_run({"--", "/nonexistent/program"}).code, 127);
    const Output bad = venc_run({"--profile", "no-such-profile", "--", "true"});
    EXPECT_EQ(bad.code, 125);
    EXPECT_NE(bad.out.find("venc-run:"), std::string::npos) << bad.out;
    EXPECT_EQ(venc_run({"--disks", "x", "--", "true"}).code, 125);
    EXPECT_EQ(venc_run({}).code, 125) << "no command";
}

TEST(VencRun, TheCommandSeesTheEnclosureAndTheInventory)
{
    const Output r = shell({}, "cat /sys/class/scsi_generic/sg0/device/type; ls /sys/class/scsi_generic; "
                               "ls /sys/class/scsi_disk/0:0:1:0/device/block; grep -c Host: /proc/scsi/scsi");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "13\nsg0\nsg1\nsg2\nsda\n3\n");
    EXPECT_EQ(shell({"--disks", "0"}, "ls /sys/class/scsi_generic").out, "sg0\n");
    // Debian's kernels have no /proc/scsi/scsi; ours then shows none either.
    EXPECT_NE(shell({"--no-proc-scsi"}, "grep -q Enclosure /proc/scsi/scsi").code, 0);
}

TEST(VencRun, ListsTheProfilesAndServesTheChosenOne)
{
    const Output list = venc_run({"--list-profiles"});
    EXPECT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("pmc-jbod\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("lsi-enclosure\n"), std::string::npos) << list.out;
    // The default is pmc-jbod: the same vendor as when asked for by name.
    EXPECT_EQ(shell({}, "cat /sys/class/scsi_generic/sg0/device/vendor").out,
              shell({"--profile", "pmc-jbod"}, "cat /sys/class/scsi_generic/sg0/device/vendor").out);
}

TEST(VencRun, FaultsLogAndTheUnprivilegedCaller)
{
    const std::string log = testing::TempDir() + "venc-run-log.jsonl";
    std::filesystem::remove(log);
    // The first standard INQUIRY fails in the transport; sg_inq says so.
    EXPECT_NE(venc_run({"--fault", "inq/std=errno:EIO", "--log", log, "--", "sg_inq", "/dev/sg0"}).code, 0);
    std::ifstream f(log);
    std::string first;
    ASSERT_TRUE(std::getline(f, first)) << "no command logged";
    EXPECT_NE(first.find("inq/std=errno:EIO"), std::string::npos) << first;

    // SEND DIAGNOSTIC through a read-only descriptor: refused without
    // CAP_SYS_RAWIO, allowed as root.
    const std::vector<std::string> senddiag = {"--", "sg_raw", "-R", "/dev/sg0", "1d", "00", "00", "00", "00", "00"};
    std::vector<std::string> unpriv = {"--unprivileged"};
    unpriv.insert(unpriv.end(), senddiag.begin(), senddiag.end());
    const Output refused = venc_run(unpriv);
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.out.find("not permitted"), std::string::npos) << refused.out;
    EXPECT_EQ(venc_run(senddiag).code, 0);
}

TEST(VencRun, TimelineByNameOrFromAFile)
{
    // Page 02h byte 106 of tovak-rbod: the inlet temperature (+20), spiked
    // by the profile's "glitch" timeline at the third read.
    const std::string reads = "for i in 1 2 3 4; do sg_raw -b -r 1024 /dev/sg0 1c 01 02 04 00 00 2>/dev/null"
                              " | od -An -tu1 -j 106 -N 1; done";
    Output r = shell({"--profile", "tovak-rbod", "--timeline", "glitch"}, reads);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "  46\n  46\n  61\n  46\n");

    const std::string file = testing::TempDir() + "venc-run-timeline.json";
    std::ofstream(file) << R"([{"read": 2, "bump": true}])";
    r = shell({"--profile", "tovak-rbod", "--timeline", file},
              "for i in 1 2; do sg_raw -b -r 1024 /dev/sg0 1c 01 02 04 00 00 2>/dev/null | od -An -tu1 -j 7 -N 1; done");
    EXPECT_EQ(r.out, "   1\n   2\n") << "the generation code advances at the second read";

    std::ofstream(file, std::ios::trunc) << R"([{"read": 2, "type": 99, "index": 0, "status_code": 1}])";
    r = venc_run({"--timeline", file, "--", "true"});
    EXPECT_EQ(r.code, 125);
    EXPECT_NE(r.out.find("element type 99"), std::string::npos) << r.out;
    r = venc_run({"--timeline", "nosuch", "--", "true"});
    EXPECT_EQ(r.code, 125);
    EXPECT_NE(r.out.find("\"nosuch\""), std::string::npos) << r.out;
}

TEST(VencRun, TheCommandRunsInVirtualTime)
{
    const uint64_t t0 = venc::proc::real_now_ns() / 1000000;
    EXPECT_EQ(shell({}, "sleep 30").code, 0);
    EXPECT_LT(venc::proc::real_now_ns() / 1000000 - t0, 10000u) << "a 30 s sleep took real time";
}

} // namespace

namespace {

/* A second shelf that reboots whenever the enclosure does: both leave the
 * host with the enclosure's reset and come back together (the shelf first,
 * in the order the host lists them). */
TEST(VencRun, ASecondShelfRebootsWithTheEnclosure)
{
    /* The reboot ends at the next INQUIRY (to a disk that stays), not on a
     * clock the second listing would race. */
    const Output r = shell({"--device", "ses,serial=7M2P5836914257,before,reboots", "--fault", "tur@1=reset:5",
                            "--reset-end-inquiry", "1"},
                           "ls /sys/class/scsi_generic | tr '\\n' ' '; echo; sg_turs /dev/sg1 >/dev/null 2>&1; "
                           "ls /sys/class/scsi_generic | tr '\\n' ' '; echo; sg_inq /dev/sg2 >/dev/null; "
                           "until [ -e /sys/class/scsi_generic/sg1 ]; do sleep 1; done; "
                           "ls /sys/class/scsi_generic | tr '\\n' ' '; sg_inq -p 0x80 /dev/sg0 | grep -o '7M2P5836914257'");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "sg0 sg1 sg2 sg3 \nsg2 sg3 \nsg0 sg1 sg2 sg3 7M2P5836914257\n");
    EXPECT_EQ(venc_run({"--device", "other,reboots", "--", "true"}).code, 125) << "only a shelf reboots";
}

} // namespace
