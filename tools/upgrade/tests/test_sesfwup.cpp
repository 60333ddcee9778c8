/*
 * sesfwup end to end: the program runs as its own process against the
 * virtual enclosure of the test. Each case checks what the user sees byte
 * for byte, the exit status, the files it leaves and the CLI texts that
 * reached the enclosure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testbed/case_name.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"
#include "testbed/model/venc_firmware.h"
#include "ses_enc/enc_mgr/tests/fw_test_util.h"
#include "testbed/proc/venc_proc.h"
#include "tools/upgrade/tests/fru_restore_lines.h"
#include "tools/utility/tests/reset_lines.h"

namespace {

namespace fs = std::filesystem;
using venc::proc::Result;

// Compared byte for byte with the program's output, so a change to the usage text has to be made
// in both places.
const std::string kUsage =
    "Usage: ./exe_binary  [-r]/[-a] -d /dev/sg_xxx -p xxx.zip \n"
    "    -d | --device=/dev/sgXXX SG device.\n"
    "    -q | --query, current fw revition.\n"
    "    -p | --package= upgrade package name,tools will auto toggle partition after download complete.\n"
    "    -r | --reset, reset immediately or not.\n"
    "    -v | --vpd, vpd reset.\n"
    "    -S | --store, -f specify saving fru info to file.\n"
    "    -R | --restore,  -f specify restoring fru info from file.\n"
    "    -f | --file= upgrade file name,only download image file to JBOD.\n"
    "    -m | --microcode,upgrade fw with microcode method.(default)\n"
    "    -s | --string_out, upgread fw with string out method.\n"
    "    -w | --write_buffer, upgread fw with write buffer method.\n"
    "    -t | --toggle, partition.\n"
    "    -i | --image, toggle uvt partition.\n"
    "    -c | --config, toggle config partition.\n"
    "    -b | --buffer_id, write buffer id.\n"
    "    -h | --help, Print this help.\n";
// Comes before the usage when an option or its argument is refused; a command line that is merely
// incomplete gets the usage alone.
const std::string kInvalid = "Invalid option or argument.\n";
const std::string kLsi = "LSI platform not the this function\n";
// Printed before the outcome of the store is known, so the failing cases expect it too.
const std::string kStored = "store fru info ...\n";

/* What the store writes for pmc-jbod-fru (testbed/profiles). */
const std::string kPmcFruFile = "drive_board:fru_pn:T6630-D1963-04\n"
                                "drive_board:fru_sn:MP6630573059\n"
                                "drive_board:fru_pn:T6630-D1963-04\n"
                                "drive_board:fru_sn:MP6630573059\n"
                                "canister_A:fru_pn:T6630-E2001-02\n"
                                "canister_A:fru_sn:ESA6630100231\n"
                                "canister_A:fru_pn:T6630-E2001-02\n"
                                "canister_A:fru_sn:ESA6630100231\n"
                                "canister_A:sas_address:50-01-5b-21-00-a4-e0-3f\n"
                                "canister_B:fru_pn:T6630-E2001-02\n"
                                "canister_B:fru_sn:ESB6630100232\n"
                                "canister_B:fru_pn:T6630-E2001-02\n"
                                "canister_B:fru_sn:ESB6630100232\n"
                                "canister_B:sas_address:50-01-5b-21-00-a4-e0-7f\n";

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<uint8_t> bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string ok_line(const std::string &cmd)
{
    return "execute cli cmd <" + cmd + "> ok !\n";
}

// Printed for each failed try, including the last one, after which no retry follows.
std::string retry_line(const std::string &cmd)
{
    return "execute cli cmd <" + cmd + "> fail, retry... !\n";
}

void make_zip(const std::string &zip, const std::vector<std::pair<std::string, std::string>> &members);

// Runs the sesfwup binary as a child process against the test's virtual enclosure. Arguments go in
// through run(); status, stdout and stderr come back in the Result, while the CLI requests,
// firmware deliveries and FRU values are read from the testbed's models in this process.
class Sesfwup : public venc::HostTest {
protected:
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.profile = profile_;
        o.faults = faults_;
        return o;
    }
    void SetUp() override
    {
        HostTest::SetUp();
        // The directory is the child's working directory, so no case makes sense without it.
        ASSERT_FALSE(dir_.empty());
    }

    Result run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {SESFWUP_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        venc::proc::Options o;
        // Relative file names on the command line then resolve in the temporary directory, the
        // same place path() points to.
        o.cwd = dir_;
        return venc::proc::run(argv, o);
    }

    std::vector<std::string> cli_texts()
    {
        std::vector<std::string> out;
        // A profile without a CLI model gives an empty list rather than a null access.
        if (auto cli = venc::find_cli(enclosure()))
            for (const auto &r : cli->requests())
                out.push_back(r.text);
        return out;
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string profile_ = "pmc-jbod-fru";
    std::vector<std::string> faults_;
    // Declared before dir_, because members are initialised in order of declaration and dir_ takes
    // its value from tmp_.
    fwtest::TempDir tmp_;
    const std::string dir_ = tmp_.path();
};

/* The same on other profiles. */
struct SesfwupPmcTable : Sesfwup {
    SesfwupPmcTable() { profile_ = "pmc-jbod"; } /* a table answer the test replaces */
};
struct SesfwupKalta : Sesfwup {
    SesfwupKalta() { profile_ = "kalta-jbod-fru"; }
};
/* Kalta whose firmware takes only the other family's VPD reset forms. */
struct SesfwupKaltaOtherForms : Sesfwup {
    SesfwupKaltaOtherForms()
    {
        char tmpl[] = "/tmp/sesfwup_profile_XXXXXX.json";
        // The 5 is the length of the suffix ".json", which mkstemps leaves alone while it replaces
        // the X's in front of it.
        const int fd = mkstemps(tmpl, 5);
        if (fd >= 0)
            close(fd);
        // Set in the constructor, so the new profile's path is in place before SetUp asks for the
        // options.
        profile_ = tmpl;
        write_file(profile_, R"({"name": "kalta-d", "extends": "kalta-jbod-fru",
            "plugins": [{"name": "expander-cli", "fru": {"vpd_form": "d"}}]})");
    }
    // The generated profile has to outlive the whole test, so it is removed in the destructor and
    // not right after use.
    ~SesfwupKaltaOtherForms() override { unlink(profile_.c_str()); }
};
struct SesfwupCanisterB : Sesfwup {
    SesfwupCanisterB() { profile_ = "pmc-jbod-fru-b"; }
};
/* The CLI page refused from the second request on. */
struct SesfwupCliRefused : Sesfwup {
    SesfwupCliRefused() { faults_ = {"sd/10@2+=check:5/26/00"}; }
};
struct SesfwupLsi : Sesfwup {
    SesfwupLsi() { profile_ = "lsi-enclosure"; }
};

/* ------------------------------------------------------------ options */

TEST_F(Sesfwup, CommandLinesThatOpenNothing)
{
    // 79 characters is the longest accepted file or package name, and 80 is refused. The device
    // path has the same limit: "/dev/" and 74 more make 79, while the row with 75 is refused.
    const std::string p79(79, 'p'), p80(80, 'p');
    const std::string dev79 = "/dev/" + std::string(74, 's');
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Status 1 stands for a command line or device that cannot be used, and also for -h; a state
    // that starts and fails ends with 2 in the later cases. The short -S needs an argument and is
    // refused without one, while --store takes none and merely lacks its file. The buffer id is
    // decimal from 0 to 255: 0255 passes as 255, but 256, -1, 0x10, 3a and an empty text do not.
    const std::vector<Case> cases = {
        {{}, 1, kUsage},
        {{"-d", "/dev/sg3"}, 1, kUsage},
        {{"-d", "/dev/sg3", "-t"}, 1, kUsage},
        {{"-d", "/dev/sg3", "-S"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "--store"}, 1, kUsage},
        {{"-d", "/dev/sg3", "--restore"}, 1, kUsage},
        {{"-d", "/dev/sg3", "-p"}, 1, kInvalid + kUsage},
        {{"-h"}, 1, kUsage},
        {{"-V"}, 0, "version: 0.6 20150409\n"},
        {{"--version", "-d", "/dev/sg3", "-q"}, 0, "version: 0.6 20150409\n"},
        {{"-d", "/dev/sg3", "-l"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "--legacy"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-C", "x"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-o"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-a"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-n"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "--vpd"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "--buffer_id=3", "-w", "-f", "x"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/" + std::string(75, 's'), "-q"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-f", p80}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-p", p80}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-S", p80}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-R", p80}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-b", "256", "-w", "-f", "x"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-b", "260", "-w", "-f", "x"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-b", "-1", "-w", "-f", "x"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-b", "0x10", "-w", "-f", "x"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-b", "", "-w", "-f", "x"}, 1, kInvalid + kUsage},
        {{"-d", "/dev/sg3", "-b", "3a", "-w", "-f", "x"}, 1, kInvalid + kUsage},
        /* Accepted, then the device is not there. */
        {{"-d", dev79, "-q"}, 1, "Error: Opent device " + dev79 + " Failed\n"},
        {{"-d", "/dev/sg3", "-b", "0255", "-w", "-f", p79}, 1, "Error: Opent device /dev/sg3 Failed\n"},
        {{"-d", "/dev/sda", "-q"}, 1, "Error: Opent device /dev/sda Failed\n"},
    };
    for (const Case &c : cases) {
        // Names the failing row in the messages; arguments over 20 characters are cut so the
        // 80-character ones stay readable.
        std::string shown;
        for (const auto &a : c.args)
            shown += (a.size() > 20 ? a.substr(0, 20) + "..." : a) + " ";
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
    }
    // Covers all rows at once: the enclosure exists, but none of these command lines names its
    // node.
    EXPECT_TRUE(cli_texts().empty());
    EXPECT_TRUE(venc::filter_log(log(), "sd").empty()) << "nothing is sent to the enclosure";
}

TEST_F(Sesfwup, QueryPrintsTheRevisionAndLeavesThePackageAlone)
{
    // The query wins over -p in either order. No pkg.zip exists in the directory, so an attempt to
    // unpack it would show up in the output or the status.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-d", node(), "-q"},
                                                 std::vector<std::string>{"-d", node(), "-p", "pkg.zip", "-q"},
                                                 std::vector<std::string>{"--device=" + node(), "-q", "-p", "pkg.zip"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Current Fw revision is:  0102\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(cli_texts().empty()) << "sesfwup's initialisation sends no CLI command";
}

/* -p takes over from no state and from -r alone, -f and -r from no state
 * only, the others from any; the last file argument is the one used. The
 * files are missing, so each state shows itself by its refusal. */
TEST_F(Sesfwup, TheOptionsOrderChoosesTheState)
{
    const std::string package = "Error: package ", unlisted = ": unzip cannot list it";
    const std::string image = "Error: cannot use ", unusable = " as an image file: No such file or directory\n";
    struct Case {
        std::vector<std::string> opts;
        std::string err; /* the refusal; none: the query ran */
    };
    const Case cases[] = {
        {{"-r", "-p", "a.zip"}, package + "a.zip" + unlisted},
        {{"-p", "a.zip", "-r"}, package + "a.zip" + unlisted},
        {{"-p", "a.zip", "-f", "b.bin"}, package + "b.bin" + unlisted},
        {{"-f", "b.bin", "-p", "a.zip"}, image + "a.zip" + unusable},
        {{"-f", "b.bin", "-r"}, image + "b.bin" + unusable},
        {{"-t", "-c", "-q"}, ""},
        {{"-q", "-f", "b.bin"}, ""},
        {{"-q", "-r"}, ""},
        {{"-v", "-q"}, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-d", node()};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        std::string shown;
        for (const auto &a : c.opts)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Result r = run(args);
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "Current Fw revision is:  0102\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(venc::find_firmware(enclosure())->deliveries().empty());
    EXPECT_TRUE(cli_texts().empty()) << "no reset, no VPD reset";
}

/* ------------------------------------------------------------ one image */

TEST_F(Sesfwup, OneImageByEachMethodArrivesWhole)
{
    using Method = venc::FwDelivery::Method;
    const std::vector<uint8_t> image = venc::make_test_image(venc::FW_KIND_UVT, "B120", 5001);
    // The range constructor keeps zero bytes of the image, and write_file works in binary mode, so
    // the child reads exactly the bytes hashed below.
    write_file(path("uvt.bin"), std::string(image.begin(), image.end()));
    const venc::Sha256 sha = venc::sha256(image.data(), image.size());
    /* The engine's progress lines: a step per chunk begun, one chunk for
     * WRITE BUFFER. */
    const std::string begin = "Download  [ other ] image to JBOD Begin...\n";
    const std::string end = "Download other image to JBOD Successfully!\n";
    const std::string chunked = begin + "    Upgrade current image progress ### [0%] ###\n" +
                                "    Upgrade current image progress ### [100%] ###\n" + end;
    // WRITE BUFFER sends the image in one piece, so the 0% line of the chunked methods is missing.
    const std::string whole = begin + "    Upgrade current image progress ### [100%] ###\n" + end;
    // The last row shows that the later of two method options decides, and that leading zeros in a
    // buffer id do not make it octal.
    struct Case {
        std::vector<std::string> opts;
        Method method;
        uint8_t buffer_id;
    } cases[] = {
        {{}, Method::StringOut, 0}, /* the default, whatever the usage says */
        {{"-m"}, Method::Microcode, 0},
        {{"-s"}, Method::StringOut, 0},
        {{"-w"}, Method::WriteBuffer, 0},
        {{"-w", "-b", "3"}, Method::WriteBuffer, 3},
        {{"--write_buffer", "-b", "003", "-m"}, Method::Microcode, 3},
    };
    // The model keeps the deliveries of earlier runs, so each run must add exactly one and its own
    // is the last.
    size_t seen = 0;
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-d", node(), "-f", "uvt.bin"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_EQ(r.out, c.method == Method::WriteBuffer ? whole : chunked);
        const auto d = venc::find_firmware(enclosure())->deliveries();
        ASSERT_EQ(d.size(), seen + 1);
        EXPECT_EQ(d.back().method, c.method);
        // The buffer id is compared for WRITE BUFFER alone; the 3 in the microcode row is
        // therefore not checked.
        if (c.method == Method::WriteBuffer) {
            EXPECT_EQ(d.back().buffer_id, c.buffer_id);
        }
        EXPECT_EQ(d.back().size, image.size());
        // Size and hash together show that the pieces arrived complete and in the right order.
        EXPECT_EQ(d.back().sha, sha);
        EXPECT_TRUE(d.back().committed);
        seen = d.size();
    }
    EXPECT_TRUE(cli_texts().empty()) << "nothing is toggled or reset";
    EXPECT_EQ(venc::find_firmware(enclosure())->toggles(), 0u);
}

/* A test image whose header promises one byte more than it carries. */
std::string image_one_byte_short()
{
    std::vector<uint8_t> image = venc::make_test_image(venc::FW_KIND_UVT, "B121", 5001);
    image[15] = static_cast<uint8_t>(image[15] + 1);
    return std::string(image.begin(), image.end());
}

/* An image the enclosure did not take fails the run with the enclosure's
 * own status, whatever the method; nothing is toggled, activated or reset
 * after it. */
TEST_F(Sesfwup, AnImageTheEnclosureDidNotTakeFailsTheDownload)
{
    write_file(path("uvt.bin"), image_one_byte_short());
    struct Case {
        std::vector<std::string> opts;
        std::string status;
    } cases[] = {
        {{"-m"}, "error, image discarded, image error (download status 81h, additional 00h)"},
        {{"-s"}, "download in progress, awaiting more data (download status 01h, additional 00h)"},
        {{"-w", "-r"}, "download in progress, awaiting more data (download status 01h, additional 00h)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-d", node(), "-f", "uvt.bin"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << c.opts[0];
        EXPECT_NE(r.out.find("Download other image to JBOD Faild!\nError: Dowload Fw Failed!\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "Error: the enclosure did not take the other image uvt.bin: " + c.status + "\n") << c.opts[0];
    }
    const auto fw = venc::find_firmware(enclosure());
    EXPECT_EQ(fw->toggles(), 0u);
    EXPECT_EQ(fw->reboots(), 0u);
    EXPECT_TRUE(venc::filter_log(log(), "sd/91").empty());
    EXPECT_TRUE(cli_texts().empty()) << "no reset";
}

/* As a package: the image the enclosure did not take stops the package
 * before its toggle and its reset. Toggled on request afterwards, the
 * enclosure itself refuses to boot the partition that holds no valid
 * image: both safeguards, each seen on its own. */
TEST_F(Sesfwup, APackageImageTheEnclosureDidNotTakeIsNeverToggled)
{
    const std::vector<uint8_t> cfg = venc::make_test_image(venc::FW_KIND_UVT_CFG, "C121", 3000);
    for (const std::string method : {"microcode", "string_out", "write_buffer"}) {
        SCOPED_TRACE(method);
        host().clear_log();
        make_zip(path("pkg.zip"), {{"uvt.bin", image_one_byte_short()},
                                   {"cfg.bin", std::string(cfg.begin(), cfg.end())},
                                   {"list.conf", "platform: huna\nimage: uvt.bin uvt " + method +
                                                     "\nimage: cfg.bin uvt_cfg " + method + "\n"}});
        const Result r = run({"-d", node(), "-p", "pkg.zip", "-r"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("Download uvt_cfg image to JBOD Successfully!\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Download uvt image to JBOD Faild!\nError: Dowload Fw Failed!\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Toggle"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.rfind("Error: the enclosure did not take the uvt image uvt.bin: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Error: the package was not activated: nothing toggled or reset\n");
        EXPECT_TRUE(venc::filter_log(log(), "sd/91").empty()) << "no toggle";
        for (const auto &e : log()) {
            EXPECT_FALSE(e.cdb[0] == 0x3B && (e.cdb[1] & 0x1F) == 0x0F) << "no WRITE BUFFER activate";
            EXPECT_FALSE(e.cdb[0] == 0x1D && e.data_out.size() == 6 && e.data_out[0] == 0x04 && e.data_out[4] == 0x02)
                << "no String Out reset";
        }
    }
    const auto fw = venc::find_firmware(enclosure());
    EXPECT_EQ(fw->toggles(), 0u);
    EXPECT_EQ(fw->reboots(), 0u);
    EXPECT_TRUE(cli_texts().empty()) << "no reset";

    const Result t = run({"-d", node(), "-t", "-i"});
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(t.out, "Toggle [ uvt ] partition in JBOD Failed\n");
    EXPECT_EQ(t.err, "Error: the toggle failed (CHECK CONDITION, ILLEGAL REQUEST, 26h/00h "
                     "(INVALID FIELD IN PARAMETER LIST))\n");
    EXPECT_EQ(fw->toggle_refusals(), 1u) << "the enclosure refused the partition without a valid image";
    EXPECT_EQ(fw->kind(venc::FW_KIND_UVT).boot_flag, 0);
}

TEST_F(Sesfwup, UnusableImagesAreRefused)
{
    write_file(path("empty.bin"), "");
    fs::create_directory(path("dir.bin"));
    const std::pair<const char *, const char *> cases[] = {
        {"empty.bin", "it is empty"},
        {"dir.bin", "it is not a regular file"},
        {"missing.bin", "No such file or directory"},
    };
    for (const auto &[name, why] : cases) {
        const Result r = run({"-d", node(), "-f", name, "-w"});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, std::string("Error: cannot use ") + name + " as an image file: " + why + "\n") << name;
    }
    EXPECT_TRUE(venc::find_firmware(enclosure())->deliveries().empty());
    EXPECT_TRUE(venc::filter_log(log(), "wb").empty());
}

/* ------------------------------------------------------------ packages */

/* A zip package of the given members (name, content), made with Python's
 * zipfile as a vendor's tool would; a content of "*N" is N MiB of zeros,
 * deflated. */
void make_zip(const std::string &zip, const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string script = "import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                         "    for i in range(2, len(sys.argv), 2):\n"
                         "        data = open(sys.argv[i + 1], 'rb').read()\n"
                         "        if data.startswith(b'*'):\n"
                         "            with z.open(sys.argv[i], 'w', force_zip64=True) as f:\n"
                         "                for k in range(int(data[1:])):\n"
                         "                    f.write(bytes(1 << 20))\n"
                         "        else:\n"
                         "            z.writestr(sys.argv[i], data)\n";
    std::vector<std::string> argv = {"python3", "-c", script, zip};
    for (size_t i = 0; i < members.size(); i++) {
        const std::string content = zip + ".member" + std::to_string(i);
        write_file(content, members[i].second);
        argv.push_back(members[i].first);
        argv.push_back(content);
    }
    const Result r = venc::proc::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

/* A package of one uvt image of revision B120 (5001 bytes) for the
 * platform, sent by the method. */
void make_uvt_package(const std::string &zip, const std::string &platform, const std::string &method)
{
    const std::vector<uint8_t> image = venc::make_test_image(venc::FW_KIND_UVT, "B120", 5001);
    make_zip(zip, {{"uvt.bin", std::string(image.begin(), image.end())},
                   {"list.conf", "platform: " + platform + "\nimage: uvt.bin uvt " + method + "\n"}});
}

/* Packages refused before anything reaches the enclosure, each with its
 * reason: the member, the line or the rule. */
TEST_F(Sesfwup, PackagesRefusedBeforeAnythingIsSentSayWhy)
{
    const std::vector<uint8_t> image = venc::make_test_image(venc::FW_KIND_UVT, "B120", 5001);
    const std::string uvt(image.begin(), image.end());
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> members; /* empty: no package */
        std::string out;
        std::string err; /* the lines the run ends its standard error with */
    };
    const std::string unpak = "Error: Unpak Fw Image Failed!\n";
    const std::string type = "Error: Upgrrade JBOD type not match!\n";
    const Case cases[] = {
        {"no package", {}, unpak,
         "Error: package pkg.zip: unzip cannot list it (missing, not a zip archive, or a listing over 1048576 "
         "bytes), nothing sent\n"},
        {"members beyond the bound", {{"uvt.bin", "*257"}, {"list.conf", "platform: huna\n"}}, unpak,
         "Error: package pkg.zip: its members expand to 269484047 bytes, more than 268435456, nothing sent\n"},
        {"a member leaving its directory", {{"../uvt.bin", uvt}, {"list.conf", "platform: huna\n"}}, unpak,
         "Error: package pkg.zip: member ../uvt.bin leaves its directory, nothing sent\n"},
        {"no image list", {{"uvt.bin", uvt}}, unpak,
         "Error: package pkg.zip: it holds no \".conf\" image list, nothing sent\n"},
        {"an image line naming a path", {{"uvt.bin", uvt}, {"list.conf", "platform: huna\nimage: ../uvt.bin uvt string_out\n"}},
         "", "Error: Parse Fw Image List Failed!\nError: image list list.conf: line 2: image file name ../uvt.bin is "
             "not a plain name, nothing sent\n"},
        {"an unknown method", {{"uvt.bin", uvt}, {"list.conf", "# pkg\nplatform: huna\nimage: uvt.bin uvt scp\n"}}, "",
         "Error: Parse Fw Image List Failed!\nError: image list list.conf: line 3: method scp is none of microcode, "
         "string_out, write_buffer, nothing sent\n"},
        {"another model's platform",
         {{"fw/uvt.bin", uvt}, {"fw/list.conf", "platform: merl2.5\nversion: B120\nimage: uvt.bin uvt string_out\n"}},
         type, "Error: the image list is for merl2.5 (type 1), this enclosure is huna (type 4): nothing sent\n"},
        {"no platform line", {{"uvt.bin", uvt}, {"list.conf", "image: uvt.bin uvt string_out\n"}}, type,
         "Error: the image list names no platform, this enclosure is huna (type 4): nothing sent\n"},
        /* Two toggles of one kind would undo each other. */
        {"a kind toggled twice",
         {{"a.bin", uvt}, {"b.bin", uvt}, {"list.conf", "platform: huna\nimage: a.bin uvt string_out\nimage: b.bin UVT microcode\n"}},
         "", "Error: the image list names two uvt images (a.bin, b.bin): its partition would be toggled twice, "
             "nothing sent\n"},
        /* The package's names reach the terminal escaped (unzip itself
         * lists an ESC as "^["). */
        {"an escape sequence in a member name", {{"../\x1b[2J.bin", uvt}, {"list.conf", "platform: huna\n"}}, unpak,
         "Error: package pkg.zip: member ../^[[2J.bin leaves its directory, nothing sent\n"},
        {"an escape sequence in an image name",
         {{"uvt.bin", uvt}, {"list.conf", "platform: huna\nimage: \x1b]0;x\x07.bin uvt string_out\n"}}, "",
         "Error: Parse Fw Image List Failed!\nError: image list list.conf: line 2: image \\x1B]0;x\\x07.bin cannot be "
         "used: No such file or directory, nothing sent\n"},
        {"a CSI in the image list's name", {{"uvt.bin", uvt}, {"l\xc2\x9b.conf", "image: uvt.bin flash microcode\n"}}, "",
         "Error: Parse Fw Image List Failed!\nError: image list l\\xC2\\x9B.conf: line 1: image type flash is none of "
         "boot, boot_cfg, uvt_cfg, uvt, cpld, psu, nothing sent\n"},
        {"a CSI in the names of a kind toggled twice",
         {{"a\xc2\x9b.bin", uvt}, {"b.bin", uvt},
          {"list.conf", "platform: huna\nimage: a\xc2\x9b.bin uvt string_out\nimage: b.bin UVT microcode\n"}},
         "", "Error: the image list names two uvt images (a\\xC2\\x9B.bin, b.bin): its partition would be toggled "
             "twice, nothing sent\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("pkg.zip"));
        if (!c.members.empty())
            make_zip(path("pkg.zip"), c.members);
        const Result r = run({"-d", node(), "-p", "pkg.zip", "-r"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out) << "unzip's own lines never reach standard output";
        ASSERT_GE(r.err.size(), c.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
        EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](char ch) { return ch == '\n' || (ch >= 0x20 && ch <= 0x7e); }))
            << "no control byte reaches the terminal";
    }
    EXPECT_TRUE(venc::find_firmware(enclosure())->deliveries().empty());
    for (const char *m : {"sd/0e", "sd/04", "sd/91", "wb"})
        EXPECT_TRUE(venc::filter_log(log(), m).empty()) << m;
    EXPECT_TRUE(cli_texts().empty()) << "no reset";
}

/* A real encrypted package (zip -P): refused from its listing, so unzip
 * never stops to ask for the password. */
TEST_F(Sesfwup, AnEncryptedPackageIsRefusedWithoutAPrompt)
{
    write_file(path("uvt.bin"), "image");
    write_file(path("list.conf"), "platform: huna\nimage: uvt.bin uvt string_out\n");
    venc::proc::Options o;
    o.cwd = dir_;
    const Result zip = venc::proc::run({"zip", "-q", "-P", "secret", "enc.zip", "uvt.bin", "list.conf"}, o);
    ASSERT_EQ(zip.status, 0) << zip.err;
    const Result r = run({"-d", node(), "-p", "enc.zip"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Error: Unpak Fw Image Failed!\n");
    EXPECT_EQ(r.err, "Error: package enc.zip: member uvt.bin is encrypted, nothing sent\n");
    EXPECT_TRUE(venc::filter_log(log(), "sd").empty());
}

TEST_F(Sesfwup, PackageOfTheSameVersionIsDownloadedAndActivated)
{
    const std::vector<uint8_t> image = venc::make_test_image(venc::FW_KIND_UVT, "0102", 5001);
    make_zip(path("pkg.zip"), {{"uvt.bin", std::string(image.begin(), image.end())},
                               {"list.conf", "platform: huna\nversion: 0102\nimage: uvt.bin uvt string_out\n"}});
    const Result r = run({"-d", node(), "-p", "pkg.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Warning:Force Fw upgrad to the same version as previous: 0102\n"
                     "Download  [ uvt ] image to JBOD Begin...\n"
                     "    Upgrade current image progress ### [0%] ###\n"
                     "    Upgrade current image progress ### [100%] ###\n"
                     "Download uvt image to JBOD Successfully!\n"
                     "Toggle [ uvt ] partition in JBOD Successfully\n");
    EXPECT_EQ(r.err, "");
    const auto d = venc::find_firmware(enclosure())->deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].sha, venc::sha256(image.data(), image.size()));
    EXPECT_EQ(venc::find_firmware(enclosure())->toggles(), 1u);
    EXPECT_TRUE(cli_texts().empty()) << "no reset without -r";
}

/* The package's platform against the shelf's model, on both platforms: an
 * LSI shelf's model comes from its product identification, so its own
 * packages pass and every other model's are refused before anything is
 * sent. */
struct PlatformCase {
    std::string label;
    std::string profile;
    std::string platform;
    uint32_t type;     /* the platform's model */
    std::string shelf; /* as the refusal names it */
    bool accepted;
};

void PrintTo(const PlatformCase &c, std::ostream *os)
{
    *os << c.label;
}

class SesfwupPlatform : public Sesfwup, public ::testing::WithParamInterface<PlatformCase> {
protected:
    SesfwupPlatform() { profile_ = GetParam().profile; }
};

TEST_P(SesfwupPlatform, APackageIsTakenOnlyByItsOwnModel)
{
    const PlatformCase &c = GetParam();
    make_uvt_package(path("pkg.zip"), c.platform, "string_out");
    const Result r = run({"-d", node(), "-p", "pkg.zip"});
    const auto d = venc::find_firmware(enclosure())->deliveries();
    if (c.accepted) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Download uvt image to JBOD Successfully!\n"), std::string::npos) << r.out;
        ASSERT_EQ(d.size(), 1u);
        EXPECT_TRUE(d[0].committed);
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Error: Upgrrade JBOD type not match!\n");
        EXPECT_EQ(r.err, "Error: the image list is for " + c.platform + " (type " + std::to_string(c.type) +
                             "), this enclosure is " + c.shelf + ": nothing sent\n");
        EXPECT_TRUE(d.empty());
        for (const char *m : {"sd/0e", "sd/04", "sd/91"})
            EXPECT_TRUE(venc::filter_log(log(), m).empty()) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, SesfwupPlatform,
    ::testing::Values(PlatformCase{"pmc_huna", "pmc-jbod-fru", "huna", 4, "huna (type 4)", true},
                      PlatformCase{"pmc_movara_on_huna", "pmc-jbod-fru", "mo_vara", 0, "huna (type 4)", false},
                      PlatformCase{"pmc_brenn_on_huna", "pmc-jbod-fru", "brenn", 10, "huna (type 4)", false},
                      PlatformCase{"lsi_sidu", "lsi-enclosure", "sidu", 9, "sidu (type 9)", true},
                      PlatformCase{"lsi_movara_on_sidu", "lsi-enclosure", "mo_vara", 0, "sidu (type 9)", false},
                      PlatformCase{"lsi_brenn_on_sidu", "lsi-enclosure", "brenn", 10, "sidu (type 9)", false},
                      PlatformCase{"lsi_brenn", "lsi-brenn-jbod", "brenn", 10, "brenn (type 10)", true},
                      PlatformCase{"lsi_sidu_on_brenn", "lsi-brenn-jbod", "sidu", 9, "brenn (type 10)", false}),
    venc_test::CaseName());

/* ------------------------------------------------------------ FRU store */

TEST_F(Sesfwup, StoreWritesEveryValueOfTheAnswer)
{
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The child
    // inherits it.
    const mode_t mask = umask(0);
    umask(mask);
    const Result r = run({"-d", node(), "-S", "fru.conf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kStored);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("fru.conf")), kPmcFruFile);
    struct stat st;
    ASSERT_EQ(stat(path("fru.conf").c_str(), &st), 0);
    // The stored file gets the rights of a normally created one: with a mask of 022 that is 0644.
    // A temporary file left at mkstemp's 0600 would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir_)) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 1u) << "no temporary file is left beside it";

    /* The answer is paged by offset, the request sent again for each page
     * (and for the read that found no data yet). */
    auto cli = venc::find_cli(enclosure());
    std::vector<uint16_t> offsets;
    for (const auto &req : cli->requests()) {
        EXPECT_EQ(req.text, "fru get");
        EXPECT_EQ(req.via, venc::CliRequest::Via::Offset);
        // Requests repeated for the same page carry the same offset and are folded into one entry,
        // so the list shows the sequence of pages and not the number of tries.
        if (offsets.empty() || offsets.back() != req.req_offset)
            offsets.push_back(req.req_offset);
    }
    // Rounds up to whole pages of 1024 bytes: an answer of 1024 bytes is one page, one of 1025 is
    // two.
    const size_t pages = (cli->fru()->render().size() + 1023) / 1024;
    ASSERT_EQ(offsets.size(), pages);
    // Pages are fetched in order without a gap: 0, 1024, 2048 and so on.
    for (size_t i = 0; i < pages; i++)
        EXPECT_EQ(offsets[i], 1024 * i);
    EXPECT_TRUE(fs::is_regular_file("/tmp/RVK_QNB/ses/tmp_fru_get.txt")) << "the raw answer stays";
}

// The long option takes no argument and leaves the file name to -f, unlike -S, which carries its
// own.
TEST_F(Sesfwup, StoreLongOptionTakesTheFileOfALaterF)
{
    const Result r = run({"-d", node(), "--store", "-f", "later.conf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("later.conf")), kPmcFruFile);
}

TEST_F(SesfwupPmcTable, RefusedAnswersKeepTheOldFile)
{
    auto cli = venc::find_cli(enclosure());
    struct Case {
        const char *what;
        std::string answer;
        std::string err;
    } cases[] = {
        {"a tab in a value", "Canister A\r\nBoard Serial Number: ESA\t1\r\n",
         "Error: a fru value in the enclosure's answer holds a byte outside 20h-7Eh, nothing stored\n"
         "Error: Store fru info failed!\n"},
        {"a byte above 7Eh", "Canister A\r\nBoard Part Number: T\xe9\r\n",
         "Error: a fru value in the enclosure's answer holds a byte outside 20h-7Eh, nothing stored\n"
         "Error: Store fru info failed!\n"},
        {"no value at all", "FRU Information\r\nnothing here\r\n",
         "Error: the enclosure's fru get answer holds no fru value, nothing stored\nError: Store fru info failed!\n"},
    };
    for (const Case &c : cases) {
        write_file(path("fru.conf"), "canister_A:fru_sn:OLD\n");
        cli->set_answer("fru get", {std::vector<uint8_t>(c.answer.begin(), c.answer.end()), 0u, {}});
        const Result r = run({"-d", node(), "-S", "fru.conf"});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, kStored) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(read_file(path("fru.conf")), "canister_A:fru_sn:OLD\n") << c.what;
    }
    /* Colons inside a value and long lines are stored. */
    cli->set_answer("fru get", {bytes("Canister A\r\nBoard Serial Number: AB:CD\r\nBoard Part Number: " +
                                                 std::string(300, 'p') + "\r\n"),
                                0u, {}});
    const Result r = run({"-d", node(), "-S", "fru.conf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("fru.conf")),
              "canister_A:fru_sn:AB:CD\ncanister_A:fru_pn:" + std::string(64, 'p') + "\n");
}

TEST_F(SesfwupCliRefused, AFailedExchangeKeepsTheOldFile)
{
    write_file(path("fru.conf"), "canister_A:fru_sn:OLD\n");
    const Result r = run({"-d", node(), "-S", "fru.conf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kStored);
    EXPECT_EQ(r.err, "Error: fru get failed (CHECK CONDITION, ILLEGAL REQUEST, 26h/00h (INVALID FIELD IN PARAMETER "
                     "LIST)), nothing stored\nError: Store fru info failed!\n");
    EXPECT_EQ(read_file(path("fru.conf")), "canister_A:fru_sn:OLD\n");
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir_)) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 1u) << "the new file is removed";
}

/* An answer that broke off or was cut is no backup: the old file stays.
 * pmc-jbod-fru pages "fru get" in segments of 1024 bytes after one read
 * that finds no data yet. */
TEST_F(Sesfwup, StoreRefusesAnAnswerThatDidNotArriveWhole)
{
    struct Case {
        const char *what;
        const char *scsi_fault;
        const char *cli_fault;
        std::string end;
    } cases[] = {
        {"the third segment rejected", "rdr/10@4=lie:-4", nullptr, "a segment failed after 2048 bytes"},
        {"the second segment rejected", "rdr/10@3=lie:-4", nullptr, "a segment failed after 1024 bytes"},
        {"the eleven reads run out", nullptr, "never-last", "cut at the read limit after "},
    };
    auto cli = venc::find_cli(enclosure());
    for (const Case &c : cases) {
        enclosure().clear_faults();
        cli->clear_faults();
        std::string err;
        if (c.scsi_fault) {
            ASSERT_TRUE(enclosure().add_fault(c.scsi_fault, &err)) << err;
        }
        if (c.cli_fault) {
            ASSERT_TRUE(cli->add_fault(c.cli_fault, &err)) << err;
        }
        write_file(path("fru.conf"), "canister_A:fru_sn:OLD\n");
        const Result r = run({"-d", node(), "-S", "fru.conf"});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, kStored) << c.what;
        const std::string head = "Error: the enclosure's fru get answer is incomplete (" + c.end;
        EXPECT_EQ(r.err.substr(0, head.size()), head) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("), nothing stored\nError: Store fru info failed!\n"), std::string::npos) << c.what;
        EXPECT_EQ(read_file(path("fru.conf")), "canister_A:fru_sn:OLD\n") << c.what;
    }
}

/* ------------------------------------------------------------ VPD reset */

TEST_F(SesfwupKalta, VpdResetInTheDiagnosticMode)
{
    const Result r = run({"-d", node(), "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ok_line("vpd reset -m 0 1") + ok_line("vpd reset -m 1 1") + ok_line("vpd reset -c 0"));
    // The order matters: the reset forms are sent while the mode is on, and "exit" comes after the
    // last of them.
    EXPECT_EQ(cli_texts(), (std::vector<std::string>{"**<kos_vamul>**", "vpd reset -m 0 1", "vpd reset -m 1 1",
                                                     "vpd reset -c 0", "exit"}));
    auto fru = venc::find_cli(enclosure())->fru();
    const venc::FruValues v = fru->values();
    // Both banks and the local canister wait for their reset; the peer canister is not touched.
    EXPECT_TRUE(v.pending_canister[0] && v.pending_bank[0] && v.pending_bank[1] && !v.pending_canister[1]);
    // A mode left on would stay with the enclosure after the program has ended.
    EXPECT_FALSE(fru->diagnostic_mode());
}

// On this family the resets use -d and -e in place of -m and -c, and go out without the texts that
// enter and leave the diagnostic mode.
TEST_F(Sesfwup, VpdResetOnHunaUsesItsOwnForms)
{
    const Result r = run({"-d", node(), "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ok_line("vpd reset -d 0 1") + ok_line("vpd reset -d 1 1") + ok_line("vpd reset -e 0"));
    EXPECT_EQ(cli_texts(), (std::vector<std::string>{"vpd reset -d 0 1", "vpd reset -d 1 1", "vpd reset -e 0"}));
}

TEST_F(SesfwupKaltaOtherForms, FailedVpdResetStopsLeavesTheModeAndFails)
{
    const Result r = run({"-d", node(), "-v"});
    EXPECT_EQ(r.status, 2);
    const std::string cmd = "vpd reset -m 0 1";
    EXPECT_EQ(r.out, retry_line(cmd) + retry_line(cmd) + retry_line(cmd));
    EXPECT_EQ(r.err, "Error: VPD reset failed: vpd reset -m 0 1 failed (never answered \"success\"), nothing was "
                     "reset\n");
    EXPECT_EQ(cli_texts(), (std::vector<std::string>{"**<kos_vamul>**", cmd, cmd, cmd, "exit"}));
}

/* ------------------------------------------------------------ FRU restore */

TEST_F(Sesfwup, RestoreRefusesFilesItCannotWriteBackAndSendsNothing)
{
    const std::string long_line = "canister_A:fru_pn:" + std::string(1100, 'p') + "\n";
    struct Case {
        const char *what;
        std::string text;
        std::string err;
    } cases[] = {
        {"a value byte outside 20h-7Eh", "canister_A:fru_sn:ESA\x01\n",
         "Error: cannot load fru info from fru.conf, nothing done!\n"},
        {"a line over 1023 characters", "canister_A:fru_sn:ESA1\n" + long_line,
         "Error: cannot load fru info from fru.conf, nothing done!\n"},
        {"no value of canister A", "drive_board:fru_sn:MP1\ncanister_B:fru_sn:ESB1\n",
         "Error: No fru info for this canister in fru.conf, nothing done!\n"},
        {"only comments", "# nothing\n", "Error: No fru info for this canister in fru.conf, nothing done!\n"},
        /* Four drive-board part numbers fill the record's part numbers:
         * canister A's would be wiped and never written back. */
        {"a local value beyond the record's caps",
         "drive_board:fru_pn:DB0\ndrive_board:fru_pn:DB1\ndrive_board:fru_pn:DB2\ndrive_board:fru_pn:DB3\n"
         "canister_A:fru_pn:A-PN\ncanister_A:fru_sn:A-SN\n",
         "Error: fru.conf line 5: canister_A:fru_pn would be dropped, the record holds 4 part numbers and the "
         "lines before fill them, nothing done!\n"},
    };
    for (const Case &c : cases) {
        write_file(path("fru.conf"), c.text);
        const Result r = run({"-d", node(), "-R", "fru.conf"});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    const Result missing = run({"-d", node(), "-R", "missing.conf"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "Error: cannot load fru info from missing.conf, nothing done!\n");
    EXPECT_TRUE(cli_texts().empty()) << "no VPD reset, no reboot";
}

TEST_F(SesfwupCanisterB, CanisterAFileOnCanisterBIsRefused)
{
    /* What a store on canister A keeps in the record: the drive board and
     * canister A (the peer's lines come after the record is full). */
    write_file(path("a.conf"), "drive_board:fru_pn:T6630-D1963-04\n"
                               "drive_board:fru_sn:MP6630573059\n"
                               "canister_A:fru_pn:T6630-E2001-02\n"
                               "canister_A:fru_sn:ESA6630100231\n"
                               "canister_A:sas_address:50-01-5b-21-00-a4-e0-3f\n");
    // The lines are valid in themselves; the file is refused because none of them belongs to
    // canister B.
    const Result r = run({"-d", node(), "-R", "a.conf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: No fru info for this canister in a.conf, nothing done!\n");
    EXPECT_TRUE(cli_texts().empty()) << "canister B's own FRU data is not wiped";
    // Read from the model, so the check covers the enclosure's data and not just the commands
    // sent.
    EXPECT_EQ(venc::find_cli(enclosure())->fru()->values().canister[1].sn, "ESB6630100232");
}

/* ------------------------------------------------------------ LSI */

TEST_F(SesfwupLsi, LsiRefusesTheFruAndPartitionStates)
{
    write_file(path("fru.conf"), "canister_A:fru_sn:ESA1\n");
    // Covers the VPD reset, store, restore and toggle, with the store in both its short and its
    // long form.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-v"}, std::vector<std::string>{"-S", "fru.conf"},
          std::vector<std::string>{"-R", "fru.conf"}, std::vector<std::string>{"-t", "-c"},
          std::vector<std::string>{"--store", "-f", "fru.conf"}}) {
        std::vector<std::string> full = {"-d", node()};
        full.insert(full.end(), args.begin(), args.end());
        const Result r = run(full);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, kLsi + kUsage) << args[0];
    }
    EXPECT_TRUE(venc::filter_log(log(), "wb/c4").empty()) << "no CLI command";
    // Neither of the two store runs touched the existing file.
    EXPECT_EQ(read_file(path("fru.conf")), "canister_A:fru_sn:ESA1\n");
    const Result q = run({"-d", node(), "-q"});
    EXPECT_EQ(q.status, 0) << "the query is no PMC-only state";
}

} // namespace

/* ------------------------------------------------------- restore reboots */

namespace {

/* The restore of pmc-jbod-fru on a host that may hold other shelves: what
 * the user sees, the exit status, and which shelf the FRU values reach. The
 * reset's request is the fourth CLI command, after the three of the VPD
 * reset. A reboot lasts a time well inside the program's bounds (a 30-second
 * wait, then 5 minutes of searching and one search more), or never ends. */
enum class Restore { Done, Refused, NotRebooted, NotFound, Ambiguous, NotReopened, WriteBackFailed };

struct RestoreCase {
    std::string label;
    std::vector<std::string> faults;
    std::optional<uint32_t> away_s = 30;    // the reboot of "reset 0"; none: taken and ignored
    bool new_node = false;
    std::vector<venc::ExtraDevice> extra;
    Restore result = Restore::Done;
};

void PrintTo(const RestoreCase &c, std::ostream *os)
{
    *os << c.label;
}

venc::ExtraDevice other_shelf(const std::string &serial, bool before, bool reboots = false)
{
    venc::ExtraDevice x;
    x.profile = "pmc-jbod";
    x.unit_serial = serial;
    x.before = before;
    x.reboots_with_enclosure = reboots;
    return x;
}

std::vector<RestoreCase> restore_cases()
{
    const std::string dflt = "7M2P5836914257";
    std::vector<RestoreCase> v;
    auto add = [&](RestoreCase c) { v.push_back(std::move(c)); };
    add({"back_after_30s", {}, 30, false, {}, Restore::Done});
    add({"back_after_300s", {}, 300, false, {}, Restore::Done});
    add({"back_on_a_new_node", {}, 60, true, {}, Restore::Done});
    add({"never_back", {}, 1000000, false, {}, Restore::NotFound});
    add({"send_busy", {"sd/10@4=busy"}, 30, false, {}, Restore::Refused});
    add({"send_check_condition", {"sd/10@4=status:02"}, 30, false, {}, Restore::Refused});
    add({"send_EPERM", {"sd/10@4=errno:EPERM"}, 30, false, {}, Restore::Refused});
    add({"send_timed_out", {"sd/10@4=timeout"}, 30, false, {}, Restore::NotRebooted});
    add({"send_EIO", {"sd/10@4=errno:EIO"}, 30, false, {}, Restore::NotRebooted});
    add({"answer_busy", {"rdr/10@4=busy"}, 30, false, {}, Restore::NotRebooted});
    add({"taken_and_ignored", {}, std::nullopt, false, {}, Restore::NotRebooted});
    add({"send_timed_out_behind_a_reboot", {"sd/10@4=reset:40:timeout"}, 30, false, {}, Restore::Done});
    add({"answer_lost_behind_a_reboot", {"rdr/10@4=timeout:applied"}, 30, false, {}, Restore::Done});
    /* Other shelves: only the one that was reset gets the values. */
    add({"default_serial_shelf_before", {}, 30, false, {other_shelf(dflt, true)}, Restore::Done});
    add({"default_serial_shelf_after", {}, 30, false, {other_shelf(dflt, false)}, Restore::Done});
    add({"own_serial_shelf_before", {}, 30, false, {other_shelf("K6630573059699Z9", true)}, Restore::Done});
    add({"default_serial_before_back_on_new_node", {}, 60, true, {other_shelf(dflt, true)}, Restore::Done});
    add({"default_serial_shelf_rebooting_too", {}, 60, false, {other_shelf(dflt, true, true)}, Restore::Done});
    add({"default_serial_rebooting_too_new_nodes", {}, 60, true, {other_shelf(dflt, true, true)},
         Restore::Ambiguous});
    /* Back, and no SES device at its node: the third standard INQUIRY after
     * the reboot (the search asks two) is the reopening's. */
    add({"not_reopened", {"inq/std@boot1:3=errno:EIO"}, 30, false, {}, Restore::NotReopened});
    /* Back and reopened, and one "fru --dbg set" never done. */
    add({"a_value_not_written_back", {}, 30, false, {}, Restore::WriteBackFailed});
    return v;
}

class SesfwupRestore : public Sesfwup, public ::testing::WithParamInterface<RestoreCase> {
protected:
    SesfwupRestore()
    {
        const RestoreCase &c = GetParam();
        char tmpl[] = "/tmp/sesfwup_restore_XXXXXX.json";
        const int fd = mkstemps(tmpl, 5);
        if (fd >= 0)
            close(fd);
        profile_ = tmpl;
        nlohmann::json reset = c.away_s ? nlohmann::json{{"text", ""}, {"reset", *c.away_s}}
                                        : nlohmann::json{{"text", ""}, {"reset", nullptr}};
        write_file(profile_, nlohmann::json{{"name", "fru-reboot"}, {"extends", "pmc-jbod-fru"},
                                            {"plugins", {{{"name", "expander-cli"}, {"commands", {{"reset 0", reset}}}}}}}
                                 .dump());
        faults_ = c.faults;
    }
    ~SesfwupRestore() override { unlink(profile_.c_str()); }
    venc::HostOptions options() const override
    {
        auto o = Sesfwup::options();
        o.reset_new_node = GetParam().new_node;
        o.extra = GetParam().extra;
        return o;
    }
    std::vector<std::string> fru_sets(venc::Enclosure &e)
    {
        std::vector<std::string> out;
        if (auto cli = venc::find_cli(e))
            for (const auto &r : cli->requests())
                if (r.text.rfind("fru --dbg set", 0) == 0)
                    out.push_back(r.text);
        return out;
    }
};

TEST_P(SesfwupRestore, OnlyTheRebootedShelf)
{
    const RestoreCase &c = GetParam();
    write_file(path("fru.conf"), kPmcFruFile);
    const std::string refused = "fru --dbg set --esm 0 0x0203 ESA6630100231";
    std::string error;
    if (c.result == Restore::WriteBackFailed) {
        ASSERT_TRUE(venc::find_cli(enclosure())->add_fault("refuse[" + refused + "]@1-3", &error)) << error;
    }
    const std::string before = node();
    const Result r = run({"-d", before, "-R", "fru.conf"});

    const std::string wait = resettest::wait_lines();
    const std::string vpd = ok_line("vpd reset -d 0 1") + ok_line("vpd reset -d 1 1") + ok_line("vpd reset -e 0") +
                            "Second Reboot\nReset JBOD ...\n";
    const std::string rebooted = wait + "\nReset JBOD successfully!\n";
    std::string written = fwtest::kPmcFruRestored;
    /* Wherever the restore stops after the VPD reset: the file and the
     * command that writes it back, and on standard error what failed. */
    const std::string manual = "\nWarning: Please restore vpd configuration manually from backupfile fru.conf\n !!!"
                               "\nCmd: ./exe_binary  -d /dev/sg_xxx -R fru.conf\n";
    const std::string pending = "Error: the VPD reset is still pending, nothing restored; fru.conf is kept\n";
    const std::string lost = "Error: nothing restored after the VPD reset; fru.conf is kept\n";
    std::string out = vpd, err;
    size_t sets = 0;
    switch (c.result) {
    case Restore::Done:
        out += rebooted + written;
        sets = 9;
        break;
    case Restore::Refused:
        out += manual;
        err = "Error: reset command could not be sent\n" + pending;
        break;
    case Restore::NotRebooted:
        out += wait + "\n" + manual;
        err = "Error: the enclosure did not reboot\n" + pending;
        break;
    case Restore::NotFound:
        out += wait + "\n" + manual;
        err = "Error: enclosure not found after reboot\n" + lost;
        break;
    case Restore::Ambiguous:
        out += wait + "\n" + manual;
        break;
    case Restore::NotReopened:
        out += rebooted + manual;
        err = "Error: cannot reopen " + before + " after reboot\n" + lost;
        break;
    case Restore::WriteBackFailed: {
        written.replace(written.find(ok_line(refused)), ok_line(refused).size(),
                        retry_line(refused) + retry_line(refused) + retry_line(refused));
        out += rebooted + written + manual;
        err = "Error: the fru write-back after the VPD reset failed (1 value not written back, the first "
              "canister_A:fru_sn); fru.conf is kept\n";
        sets = 9 + 2;
        break;
    }
    }
    const std::string shown = resettest::without_search_dots(r.out);
    EXPECT_EQ(shown, out);
    if (c.result == Restore::Ambiguous) {
        EXPECT_EQ(r.err.rfind("Error: cannot tell the rebooted enclosure among /dev/sg", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '/'), 4) << "both shelves named: " << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), lost);
    } else {
        EXPECT_EQ(r.err, err);
    }
    EXPECT_EQ(r.status, c.result == Restore::Done ? 0 : 2);
    EXPECT_EQ(fru_sets(enclosure()).size(), sets);
    for (size_t k = 0; k < c.extra.size(); ++k)
        EXPECT_TRUE(fru_sets(*host().extra_shelf(k)).empty()) << "no value reached shelf " << k;
    const venc::FruValues v = venc::find_cli(enclosure())->fru()->values();
    if (c.result == Restore::Done || c.result == Restore::WriteBackFailed) {
        EXPECT_EQ(v.canister[0].sn, "ESA6630100231") << "restored (its second line)";
        EXPECT_EQ(node() != before, c.new_node);
    } else if (c.result == Restore::Refused || c.result == Restore::NotRebooted) {
        EXPECT_TRUE(v.pending_canister[0]) << "the VPD reset still pending";
    }
    EXPECT_EQ(read_file(path("fru.conf")), kPmcFruFile) << "the restore file stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, SesfwupRestore, ::testing::ValuesIn(restore_cases()),
                         venc_test::CaseName());

} // namespace

/* ------------------------------------------------------ failing runs */

namespace {

/* Runs of pmc-jbod-fru that fail after their work began, the lines that
 * matter on standard output (the end of it), the line standard error gives
 * for the step that failed and what it left, and what the enclosure holds
 * afterwards. The upgrade's package holds one uvt image of 5001 bytes,
 * whose transfer takes three commands: the fourth String Out page or WRITE
 * BUFFER of buffer 00h is the reset. */
struct FailRun {
    std::string label;
    std::vector<std::string> faults;
    std::string cli_fault;
    std::string method;              // the package's method; empty: no package
    std::vector<std::string> args;   // after "-d <node>"
    std::string out_end;
    std::string err;
    bool staged = false;             // the new image is downloaded and its boot flag toggled, not running
};

void PrintTo(const FailRun &c, std::ostream *os)
{
    *os << c.label;
}

const std::string kStagedUvt = "the enclosure runs its old firmware, the new uvt image is staged for its next power-on\n";

std::vector<FailRun> fail_runs()
{
    const std::string toggled = "Toggle [ uvt ] partition in JBOD Successfully\nReset JBOD ...\n";
    const std::string waited = resettest::wait_lines() + "\n";
    const std::string refused = "Error: reset command could not be sent\n";
    const std::string vpd_ok = ok_line("vpd reset -d 0 1");
    const std::string retries = retry_line("vpd reset -d 1 1") + retry_line("vpd reset -d 1 1") +
                                retry_line("vpd reset -d 1 1");
    const std::string refused_cli = "CHECK CONDITION, ILLEGAL REQUEST, 26h/00h (INVALID FIELD IN PARAMETER LIST)";
    return {
        {"init_never_ready", {"tur@*=notready"}, "", "", {"-q"}, "Erro: Initilize JBOD failed\n",
         "Error: cannot initialise /dev/sg0: the enclosure was not ready after 60 TEST UNIT READY a second apart: "
         "CHECK CONDITION, NOT READY, 04h/01h (LOGICAL UNIT IS IN PROCESS OF BECOMING READY)\n"},
        {"package_reset_refused", {"sd/04@4=check:5/24/00"}, "", "string_out", {"-p", "pkg.zip", "-r"}, toggled,
         refused + "Error: the upgrade reset failed (the reset request was refused or could not be sent): " +
             kStagedUvt,
         true},
        {"package_reset_lost", {"wb/00@4=errno:EIO"}, "", "write_buffer", {"-p", "pkg.zip", "-r"}, toggled + waited,
         "Error: the enclosure did not reboot\nError: the upgrade reset failed (the reset request was lost and no "
         "reboot was seen): " + kStagedUvt,
         true},
        {"package_reset_ignored", {"wb/00@4=status:00"}, "", "write_buffer", {"-p", "pkg.zip", "-r"}, toggled + waited,
         "Error: the enclosure did not reboot\nError: the upgrade reset failed (the enclosure took the reset request "
         "and did not reboot): " + kStagedUvt,
         true},
        {"microcode_package_reset", {}, "", "microcode", {"-p", "pkg.zip", "-r"}, toggled,
         refused + "Error: the upgrade reset failed (the microcode method has no reset request, nothing was sent): " +
             kStagedUvt,
         true},
        {"toggle_reset_refused", {"sd/10@1=busy"}, "", "", {"-t", "-i", "-r"}, toggled,
         refused + "Error: the reset after the toggle failed (the reset request was refused or could not be sent): "
                   "the enclosure runs its old firmware, the boot flag toggled for uvt takes effect at its next "
                   "power-on\n"},
        {"toggle_both_reset_lost", {"sd/10@1=errno:EIO"}, "", "", {"-t", "-c", "-i", "-r"},
         "Toggle [ uvt_cfg ] partition in JBOD Successfully\n" + toggled + waited,
         "Error: the enclosure did not reboot\nError: the reset after the toggle failed (the reset request was lost "
         "and no reboot was seen): the enclosure runs its old firmware, the boot flags toggled for uvt_cfg and uvt "
         "take effect at its next power-on\n"},
        {"cli_reset_refused", {"sd/10@1=busy"}, "", "", {"-r"}, "Reset JBOD ...\n", refused},
        {"vpd_reset_second_command_refused", {}, "refuse[vpd reset -d 1 1]@1-3", "", {"-v"}, vpd_ok + retries,
         "Error: VPD reset failed: vpd reset -d 1 1 failed (" + refused_cli +
             "), the resets before it take effect at the next reboot\n"},
        /* The midplane's reset is done: the reboot and the write-back go on. */
        {"restore_with_a_failed_vpd_reset", {}, "refuse[vpd reset -d 1 1]@1-3", "", {"-R", "fru.conf"},
         "Reset JBOD successfully!\n" + fwtest::kPmcFruRestored,
         "Error: VPD reset failed: vpd reset -d 1 1 failed (" + refused_cli +
             "), the resets before it take effect at the next reboot; the values of fru.conf were written back after "
             "the reboot\n"},
    };
}

class SesfwupFails : public Sesfwup, public ::testing::WithParamInterface<FailRun> {
protected:
    SesfwupFails() { faults_ = GetParam().faults; }
};

TEST_P(SesfwupFails, TheFailedStepIsToldOnStandardError)
{
    const FailRun &c = GetParam();
    if (!c.method.empty())
        make_uvt_package(path("pkg.zip"), "huna", c.method);
    write_file(path("fru.conf"), kPmcFruFile);
    std::string error;
    if (!c.cli_fault.empty()) {
        ASSERT_TRUE(venc::find_cli(enclosure())->add_fault(c.cli_fault, &error)) << error;
    }
    ASSERT_EQ(node(), "/dev/sg0") << "as the lines name it";
    std::vector<std::string> args = {"-d", node()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);

    EXPECT_EQ(r.status, 2);
    const std::string out = resettest::without_search_dots(r.out);
    ASSERT_GE(out.size(), c.out_end.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.out_end.size()), c.out_end) << out;
    EXPECT_EQ(r.err, c.err);
    const auto fw = venc::find_firmware(enclosure());
    if (c.staged) {
        const auto d = fw->deliveries();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_TRUE(d[0].committed);
        const venc::FwKind uvt = fw->kind(venc::FW_KIND_UVT);
        EXPECT_NE(uvt.boot_flag, uvt.running) << "staged for the next power-on";
        EXPECT_EQ(uvt.part[uvt.boot_flag].revision, "B120");
        EXPECT_EQ(fw->reboots(), 0u);
        EXPECT_EQ(enclosure().incarnation(), 0u) << "the shelf never went away";
    }
    EXPECT_EQ(read_file(path("fru.conf")), kPmcFruFile) << "the restore file stays";
}

INSTANTIATE_TEST_SUITE_P(Runs, SesfwupFails, ::testing::ValuesIn(fail_runs()),
                         venc_test::CaseName());

} // namespace
