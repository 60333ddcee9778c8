/*
 * sesdiag end to end: the program runs as its own process against the
 * virtual host, in a scratch directory, with the clock started at a fixed
 * virtual time in UTC. Each case checks what the user sees byte for byte,
 * the exit status, the dump file record by record (CLI answers as the
 * profile's expander gives them, the real sg_inq and sg_ses output for the
 * same device, the event-log listings) and the commands that reached the
 * host.
 *
 * The enclosure's reset ends on an event, not on time: at the k-th INQUIRY
 * the host sees after it (HostOptions::reset_end_inquiry). A processor
 * device listed before the enclosure takes one INQUIRY per search, so k
 * counts searches. Where a reset lasts a time, the time is well inside the
 * program's bounds (it searches for 5 minutes after its 30-second wait, and
 * once more after that), or never ends: the outcome does not depend on how
 * fast the machine runs, only how many dots the search prints, which the
 * checks take out (without_search_dots).
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_log_page.h"
#include "testbed/case_name.h"
#include "testbed/host/venc_host.h"
#include "testbed/model/venc_cli.h"
#include "testbed/proc/venc_proc.h"
#include "tools/utility/ka_ses_platform.h"
#include "tools/utility/tests/reset_lines.h"

namespace {

namespace fs = std::filesystem;
using venc::proc::Result;
using json = nlohmann::json;

const std::string kUsage =
    "Usage: ./exe_binary  [-r]/[-a] -d /dev/sg_xxx -p xxx.zip \n"
    "    -d | --device=/dev/sgXXX SG device.\n"
    "    -n | --diagnostic , dump diagostic log\n"
    "    -h | --help, Print this help.\n";
const std::string kInvalid = "Invalid option or argument.\n";
const std::string kStart = "RVK JBOD self diagnostic...\n";
const std::string kFinished = "Dump log finished!\n";
const std::string kClockStart = "@2026-01-02 03:04:05 x100";
/* Told after any reboot that failed. */
const std::string kNoSecondPass = "Error: no second pass, the dump holds the first one only\n";
const std::string kNamePrefix = "2026-01-02-03h";

using resettest::reset_lines;
using resettest::reset_wait;
using resettest::without_search_dots;

/* The command tables, as the program runs them. */
const std::vector<std::string> kHuna = {"about", "checklist get", "temp get", "vpd  get -d 0 0   256",
    "vpd  get -d 0 256 256", "vpd  get -d 0 512 256", "vpd  get -d 1 0   256", "vpd  get -d 1 256 256",
    "vpd  get -d 1 512 256", "mode get", "fru get", "drv get", "port get", "power get", "led get",
    "threshold get"};
const std::vector<std::string> kHunaA = {"vpd get -e 0 0    256", "vpd get -e 0 256  256"};
const std::vector<std::string> kHunaB = {"vpd get -e 1 0   256", "vpd get -e 1 256 256"};
const std::vector<std::string> kCommonTail = {"checklist get", "temp get", "vpd  get -m 0 0 256",
    "vpd  get -m 0 256 256", "vpd  get -m 0 512 256", "vpd  get -m 1 0 256", "vpd  get -m 1 256 256",
    "vpd  get -m 1 512 256", "mode get", "fru get", "drv get", "port get", "power get", "led get"};
const std::vector<std::string> kCommonA = {"vpd get -c 0 0    256", "vpd get -c 0 256  256", "exit"};
const std::vector<std::string> kCommonB = {"vpd get -c 1 0   256", "vpd get -c 1 256 256", "exit"};
const std::vector<std::string> kLsiB = {"vpd get -c 1 0   256", "vpd get -c 1 256 256", "cmdsvr_mode 1"};
const std::vector<std::string> kShell = {"sg_inq", "sg_ses -p0", "sg_ses -p1", "sg_ses -p2", "sg_ses -p5",
                                         "sg_ses -p7", "sg_ses -p10"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> common_main()
{
    return concat({"about", "**<kos_vamul>**"}, kCommonTail);
}
std::vector<std::string> lsi_main()
{
    return concat({"cmdsvr_mode 0", "about"}, kCommonTail);
}

/* How a run is set up. */
struct RunSetup {
    std::string profile = "pmc-jbod";
    bool canister_b = false;
    unsigned reset_end_inquiry = 1;   // the comeback during the first search
    bool back_at_once = false;        // the comeback before the first search
    double not_ready_after_reset_s = 0;
    std::optional<uint32_t> reset_s;  // how long the CLI's reset keeps the shelf away
    bool reset_takes = true;          // false: the CLI takes "reset" and does nothing
    bool probe = true;                // the kernel's ses driver probes a device that comes back
    bool new_node = false;
    bool proc_scsi = true;
    bool unprivileged = false;
    bool bridge = true;               // the processor device before the enclosure
    std::vector<venc::ExtraDevice> extra;
    std::vector<std::string> faults;
    std::vector<std::string> cli_faults;
    std::optional<uint32_t> log_records;   // entries of each board's event log
    // Faults on the reset's request ("send=ACTION") or on the read of its
    // answer ("answer=ACTION"), whichever command carries them.
    std::vector<std::string> reset_faults;
};

json profile_json(const std::string &profile)
{
    std::ifstream in(venc::profile_dir() + "/" + profile + ".json");
    return json::parse(in);
}

/* The profile's expander CLI configuration. */
venc::CliConfig cli_config(const json &j)
{
    for (const auto &p : j["plugins"])
        if (p.value("name", "") == "expander-cli") {
            std::string err;
            auto cfg = venc::CliConfig::from_json(p, &err);
            if (cfg)
                return *cfg;
            ADD_FAILURE() << err;
        }
    ADD_FAILURE() << "no expander CLI";
    return {};
}

/* Entries per board of the profile's event log. */
std::array<uint32_t, 2> log_records(const json &j)
{
    for (const auto &p : j["plugins"])
        if (p.value("name", "") == "event-log") {
            const auto &r = p["records"];
            if (r.is_array())
                return {r[0].get<uint32_t>(), r[1].get<uint32_t>()};
            return {r.get<uint32_t>(), r.get<uint32_t>()};
        }
    return {0, 0};
}

/* Entries the dump lists of a log of n: all of them. */
int listed_entries(uint32_t n)
{
    return static_cast<int>(n);
}

/* What one command shows and gives on the PMC platform with sesdiag's
 * exchange (a read a second, at most five): the progress lines of the pages
 * that ask for more, and the answer bytes that arrived. */
struct CliExpect {
    std::string progress;
    std::string answer;
    bool cut = false;   // the five reads ran out before the last page
};

CliExpect expect_cli(const venc::CliConfig &cfg, const std::string &cmd, bool lsi)
{
    const auto it = cfg.commands.find(venc::normalize_command(cmd));
    const std::vector<uint8_t> &b = it != cfg.commands.end() ? it->second.bytes : cfg.unknown;
    const std::string bytes(b.begin(), b.end());
    if (lsi)
        return {"", bytes};
    const uint32_t delay = it != cfg.commands.end() && it->second.delay_reads ? *it->second.delay_reads
                                                                            : cfg.delay_reads;
    const size_t data_pages = std::max<size_t>(1, (bytes.size() + cfg.segment - 1) / cfg.segment);
    const size_t pages = delay + data_pages;
    const size_t reads = std::min<size_t>(pages, 5);
    const size_t more = reads < pages ? reads : pages - 1;
    std::string progress;
    for (size_t i = 0; i < more; ++i)
        progress += "[INFO] fetch next segment...\n";
    const size_t got = reads > delay ? (reads - delay) * cfg.segment : 0;
    return {progress, bytes.substr(0, std::min(got, bytes.size())), reads < pages};
}

/* One record of the dump file; a listing is checked by its entry count,
 * and against the listing the library prints for the same log when one is
 * given. */
struct Record {
    std::string header;
    std::string body;
    int log_entries = -1;   // >= 0: an event-log listing of that many entries
};

/* The event-log listing the library prints for the enclosure at node now
 * (reading the log changes nothing in it). */
std::string library_listing(const std::string &node)
{
    kaSeaEnc *enc = kaSeaEncCreate(node.c_str());
    if (!enc)
        return "(cannot open " + node + ")";
    std::string out;
    if (kaSeaEncBasicInit(enc) == 0) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        if (f) {
            ses_dump_log_page_to_file(enc, f);
            std::fclose(f);
            out.assign(buf, len);
            std::free(buf);
        }
    }
    kaSeaEncDestroy(enc);
    return out;
}

std::vector<Record> parse_dump(const std::string &dump, std::string *error)
{
    std::vector<Record> out;
    const std::string tag = "Execute Command: ";
    size_t pos = 0;
    while (pos < dump.size()) {
        if (dump.compare(pos, tag.size(), tag) != 0) {
            *error = "no record header at byte " + std::to_string(pos);
            return out;
        }
        const size_t eol = dump.find("\r\n", pos);
        if (eol == std::string::npos) {
            *error = "header without CR LF at byte " + std::to_string(pos);
            return out;
        }
        size_t next = dump.find(tag, eol + 2);
        if (next == std::string::npos)
            next = dump.size();
        out.push_back({dump.substr(pos + tag.size(), eol - pos - tag.size()), dump.substr(eol + 2, next - eol - 2)});
        pos = next;
    }
    return out;
}

/* Entry lines of an event-log listing (they start with the entry number). */
int listing_entries(const std::string &body)
{
    int n = 0;
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t eol = body.find('\n', pos);
        if (isdigit(static_cast<unsigned char>(body[pos])))
            ++n;
        pos = eol == std::string::npos ? body.size() : eol + 1;
    }
    return n;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Sesdiag : public ::testing::Test {
protected:
    void TearDown() override
    {
        host_.reset();
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

    void make_host(const RunSetup &s)
    {
        /* Before anything of this host: it may take a run of its own. */
        std::vector<std::string> reset_specs;
        for (const auto &f : s.reset_faults)
            reset_specs.push_back(reset_fault(s.profile, f));
        /* One host per process at a time; a fresh scratch directory. */
        host_.reset();
        shell_cache_.clear();
        shell_err_.clear();
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
            dir_.clear();
        }
        setup_ = s;
        prof_ = profile_json(s.profile);
        json j = prof_;
        // A shelf that is ready once it is back; its comeback's unit
        // attention goes to the kernel's probe.
        j["not_ready_after_reset_s"] = s.not_ready_after_reset_s;
        for (auto &p : j["plugins"])
            if (p.value("name", "") == "expander-cli" && p.contains("commands"))
                for (const char *cmd : {"reset", "reset 0"})
                    if (p["commands"].contains(cmd)) {
                        if (!s.reset_takes)
                            p["commands"][cmd].erase("reset");
                        else if (s.reset_s)
                            p["commands"][cmd]["reset"] = *s.reset_s;
                    }
        if (s.canister_b) {
            j["subenclosures"][0]["rel_es_process_id"] = 2;
            for (auto &p : j["plugins"])
                if (p.value("name", "") == "event-log")
                    p["local_board"] = 1;
        }
        if (s.log_records)
            for (auto &p : j["plugins"])
                if (p.value("name", "") == "event-log")
                    p["records"] = *s.log_records;
        std::string err;
        auto enc = venc::load_profile_text(j.dump(), &err);
        ASSERT_TRUE(enc) << err;
        venc::HostOptions o;
        o.faults = s.faults;
        o.faults.insert(o.faults.end(), reset_specs.begin(), reset_specs.end());
        o.ses_driver_probe = s.probe;
        o.reset_end_inquiry = s.reset_end_inquiry;
        o.reset_new_node = s.new_node;
        o.reset_back_at_once = s.back_at_once;
        o.proc_scsi = s.proc_scsi;
        o.unprivileged = s.unprivileged;
        if (s.bridge) {
            venc::ExtraDevice bridge;
            bridge.before = true;
            o.extra.push_back(bridge);
        }
        o.extra.insert(o.extra.end(), s.extra.begin(), s.extra.end());
        host_ = std::make_unique<venc::Host>(std::move(enc), o);
        ASSERT_TRUE(host_->ok()) << host_->error();
        for (const auto &f : s.cli_faults)
            ASSERT_TRUE(venc::find_cli(host_->enclosure())->add_fault(f, &err)) << err;
        cfg_ = cli_config(prof_);
        /* What sg_inq and sg_ses print for this enclosure, taken before the
         * run: the enclosure may be gone after it. */
        for (const auto &e : kShell)
            shell_cache_.emplace(e, run_real(e));
        host_->clear_log();
        char tmpl[] = "/tmp/sesdiag-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }

    Result run(const std::vector<std::string> &args, std::vector<std::string> env = {}, std::string cwd = {})
    {
        venc::proc::Options o;
        o.cwd = cwd.empty() ? dir_ : cwd;
        o.env = {"FAKETIME=" + kClockStart, "TZ=UTC"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        std::vector<std::string> argv = {SESDIAG_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return venc::proc::run(argv, o);
    }

    /* The dump file of the run: exactly one, named by the canister and the
     * start of the run in local time. */
    std::string dump_file(char canister)
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1)
            return "";
        const std::regex re(std::string("diag_dump_") + canister + "_" + kNamePrefix + "[0-5][0-9]h[0-5][0-9]s\\.dat");
        EXPECT_TRUE(std::regex_match(names[0], re)) << names[0];
        EXPECT_EQ(fs::status(dir_ + "/" + names[0]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        return slurp(dir_ + "/" + names[0]);
    }

    bool lsi() const { return setup_.profile.rfind("lsi", 0) == 0; }

    std::string init_lines() { return lsi() ? "" : expect_cli(cfg_, "fru get", false).progress; }

    /* What a pass prints and writes; failing commands fail all three times.
     * What the pass tells on standard error goes to shell_err_ in order. */
    void expect_pass(const std::vector<std::string> &cmds, const std::string &node, std::string *out,
                     std::vector<Record> *records, const std::vector<std::string> &failing = {},
                     const std::vector<std::string> &missing = {})
    {
        for (const auto &c : cmds) {
            if (std::find(failing.begin(), failing.end(), c) != failing.end()) {
                for (int i = 0; i < 3; ++i) {
                    *out += "execute cli cmd <" + c + "> fail !\n";
                    records->push_back({c, ""});
                }
                shell_err_ += "Error: cli cmd <" + c + "> failed 3 times, the dump holds no answer to it\n";
                continue;
            }
            const CliExpect e = expect_cli(cfg_, c, lsi());
            *out += e.progress + "execute cli cmd <" + c + "> ok !\n";
            records->push_back({c, e.answer});
            if (e.cut)
                shell_err_ += "Warning: answer to cli cmd <" + c + "> cut at the read limit, " +
                              std::to_string(e.answer.size()) + " bytes kept in the dump\n";
        }
        for (const auto &s : kShell) {
            const bool gone = std::find(missing.begin(), missing.end(), s.substr(0, s.find(' '))) != missing.end();
            for (int i = 0; i < (gone ? 3 : 1); ++i) {
                *out += "Exe Shell cmd: " + s + " " + node + "\n";
                records->push_back({s + " " + node, gone ? "" : shell_output(s)});
            }
        }
    }

    /* The real sg_inq / sg_ses output for the enclosure, run now; what it
     * writes to standard error is collected in shell_err_. */
    std::string shell_output(const std::string &entry)
    {
        auto it = shell_cache_.find(entry);
        if (it == shell_cache_.end())
            it = shell_cache_.emplace(entry, run_real(entry)).first;
        shell_err_ += it->second.err;
        return it->second.out;
    }

    Result run_real(const std::string &entry)
    {
        std::vector<std::string> argv;
        size_t p = 0;
        while (p < entry.size()) {
            size_t q = entry.find(' ', p);
            if (q == std::string::npos)
                q = entry.size();
            argv.push_back(entry.substr(p, q - p));
            p = q + 1;
        }
        argv.push_back(host_->enclosure_node());
        return venc::proc::run(argv);
    }

    void expect_records(const std::string &dump, const std::vector<Record> &want)
    {
        std::string err;
        const auto got = parse_dump(dump, &err);
        EXPECT_EQ(err, "");
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i) + " " + want[i].header);
            EXPECT_EQ(got[i].header, want[i].header);
            if (want[i].log_entries >= 0) {
                EXPECT_EQ(listing_entries(got[i].body), want[i].log_entries);
                if (!want[i].body.empty()) {
                    EXPECT_EQ(got[i].body, want[i].body);
                }
                if (want[i].log_entries > 0) {
                    EXPECT_EQ(got[i].body.rfind("----", 0), 0u) << "the listing's title";
                }
            } else {
                EXPECT_EQ(got[i].body, want[i].body);
            }
        }
    }

    /* A reset fault as the enclosure takes it: on the CLI command (page 10h
     * or buffer C4h) that carries the reset, or on the read of its answer.
     * Which occurrence that is comes from a run of the profile without
     * faults: the commands before the reset do not depend on time. */
    std::string reset_fault(const std::string &profile, const std::string &spec)
    {
        static std::map<std::string, std::pair<size_t, size_t>> occurrences;
        const bool on_lsi = profile.rfind("lsi", 0) == 0;
        if (!occurrences.count(profile)) {
            RunSetup ref;
            ref.profile = profile;
            ref.back_at_once = true;
            make_host(ref);
            run({"-d", host_->enclosure_node(), "-n"});
            size_t sends = 0, reads = 0, send = 0, read = 0;
            for (const auto &e : host_->log()) {
                const bool cli = on_lsi ? e.cdb.size() > 2 && e.cdb[2] == 0xC4
                                        : (e.cdb[0] == 0x1D && !e.data_out.empty() && e.data_out[0] == 0x10) ||
                                              (e.cdb[0] == 0x1C && e.cdb.size() > 2 && e.cdb[2] == 0x10);
                if (!cli)
                    continue;
                if (e.cdb[0] == 0x1D || e.cdb[0] == 0x3B) {
                    ++sends;
                    const size_t text = on_lsi ? 4 : 6;
                    if (!send && e.data_out.size() > text + 5 && std::string(e.data_out.begin() + text, e.data_out.begin() + text + 5) == "reset")
                        send = sends;
                } else {
                    ++reads;
                    if (send && !read)
                        read = reads;
                }
            }
            EXPECT_TRUE(send && read) << "the reset's request and its answer in the log";
            occurrences[profile] = {send, read};
        }
        const auto [send, read] = occurrences[profile];
        const size_t eq = spec.find('=');
        const bool on_send = spec.substr(0, eq) == "send";
        const std::string cmd = on_lsi ? (on_send ? "wb/c4" : "rb/c4") : (on_send ? "sd/10" : "rdr/10");
        return cmd + "@" + std::to_string(on_send ? send : read) + spec.substr(eq);
    }

    RunSetup setup_;
    json prof_;
    venc::CliConfig cfg_;
    std::unique_ptr<venc::Host> host_;
    std::string dir_;
    std::map<std::string, Result> shell_cache_;
    std::string shell_err_;   // what the external programs wrote to standard error, in order
};

/* ------------------------------------------------------------ options */

TEST_F(Sesdiag, UsageErrorsHelpAndVersionOpenNothing)
{
    ASSERT_NO_FATAL_FAILURE(make_host({}));
    const std::string disk = host_->disks().at(0).sg_node;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-h"}, 1, kUsage},
        {{"--help", "-d", "/dev/sg1", "-n"}, 1, kUsage},
        {{"-V"}, 0, "version: 0.6 20150409\n"},
        {{"--version"}, 0, "version: 0.6 20150409\n"},
        {{}, 1, kUsage},
        {{"-n"}, 1, kUsage},
        {{"-d", "/dev/sg1"}, 1, kUsage},
        {{"-x"}, 1, kInvalid + kUsage},
        {{"-d"}, 1, kInvalid + kUsage},
        {{"-d", std::string(80, 'a'), "-n"}, 1, kInvalid + kUsage},
        {{"-d", disk, "-n"}, 1, "Error: Opent device " + disk + " Failed\n"},
        {{"-d", "/dev/sg9", "-n"}, 1, "Error: Opent device /dev/sg9 Failed\n"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += (a.size() > 20 ? a.substr(0, 20) + "..." : a) + " ";
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_TRUE(fs::is_empty(dir_)) << shown << ": no dump file";
    }
    /* 79 characters fit: the path is taken, and the node does not exist. */
    const std::string p79 = "/dev/" + std::string(74, 'x');
    EXPECT_EQ(run({"-d", p79, "-n"}).out, "Error: Opent device " + p79 + " Failed\n");
    EXPECT_TRUE(host_->log().empty()) << "no command reached the enclosure";
    EXPECT_EQ(host_->disk_commands(), 1u) << "the one INQUIRY that tells a disk from an enclosure";
}

/* ---------------------------------------------------------- full runs */

struct FullRun {
    std::string label;
    std::string profile;
    bool canister_b;
    uint32_t enc_type;       // 4 or 6: the Huna tables; else the common ones
    bool proc_scsi = true;
    bool new_node = false;
    unsigned back_at_inquiry = 1;   // the search whose INQUIRY ends the reset
    std::vector<std::string> faults = {};
};

void PrintTo(const FullRun &c, std::ostream *os)
{
    *os << c.label;
}

class SesdiagFullRun : public Sesdiag, public ::testing::WithParamInterface<FullRun> {};

TEST_P(SesdiagFullRun, DumpsRebootsAndDumpsAgain)
{
    const FullRun &c = GetParam();
    RunSetup s;
    s.profile = c.profile;
    s.canister_b = c.canister_b;
    s.proc_scsi = c.proc_scsi;
    s.new_node = c.new_node;
    s.reset_end_inquiry = c.back_at_inquiry;
    s.faults = c.faults;
    ASSERT_NO_FATAL_FAILURE(make_host(s));
    const std::string node1 = host_->enclosure_node();
    ASSERT_EQ(node1, "/dev/sg1");

    /* The listings as the library prints them for the log before the run
     * and after it (the log cleared, then the reboot's entry). */
    const std::string before = lsi() ? "" : library_listing(node1);
    host_->clear_log();
    const Result r = run({"-d", node1, "-n"});
    const std::string node2 = host_->enclosure_node();
    EXPECT_EQ(node2, c.new_node ? "/dev/sg4" : node1);
    const std::string after = lsi() ? "" : library_listing(node2);

    std::vector<std::string> cmds;
    if (lsi())
        cmds = concat(lsi_main(), kLsiB);   // no configuration page: canister B
    else if (c.enc_type == 4 || c.enc_type == 6)
        cmds = concat(kHuna, c.canister_b ? kHunaB : kHunaA);
    else
        cmds = concat(common_main(), c.canister_b ? kCommonB : kCommonA);

    const auto records = log_records(prof_);
    const int local = lsi() ? -1 : listed_entries(records[c.canister_b ? 1 : 0]);
    if (local > 0) {
        EXPECT_EQ(listing_entries(before), local) << "the library's own listing";
    }
    if (!lsi()) {
        EXPECT_EQ(listing_entries(after), 1);
    }

    std::string out = init_lines() + kStart;
    std::vector<Record> want;
    expect_pass(cmds, node1, &out, &want);
    want.push_back({"page log get before reboot", before, lsi() ? 0 : local});
    want.push_back({"log clear", ""});
    want.push_back({"system reboot", ""});
    out += "execute cli cmd <log clear> ok !\nexecute cli cmd <log clear> ok !\n" + reset_lines() + init_lines();
    /* After "log clear" and the reboot the log holds the boot entry. */
    want.push_back({"page log get after reboot", after, lsi() ? 0 : 1});
    expect_pass(cmds, node2, &out, &want);
    out += kFinished;

    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, shell_err_);
    EXPECT_EQ(r.status, 0);
    expect_records(dump_file(lsi() || c.canister_b ? 'B' : 'A'), want);
    EXPECT_EQ(host_->disk_commands(), 0u) << "disks are never touched";

    /* The command log: the reset command, then nothing until the search
     * found the enclosure back; "log clear" right before the reset. */
    std::vector<std::string> texts;
    for (const auto &q : venc::find_cli(host_->enclosure())->requests())
        texts.push_back(venc::normalize_command(q.text));
    const std::string reset_cmd = lsi() ? "reset" : (c.enc_type == 4 || c.enc_type == 6 ? "reset 0" : "reset");
    const auto at = std::find(texts.begin(), texts.end(), reset_cmd);
    ASSERT_NE(at, texts.end());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), reset_cmd), 1);
    ASSERT_NE(at, texts.begin());
    EXPECT_EQ(*(at - 1), "log clear");
}

INSTANTIATE_TEST_SUITE_P(Profiles, SesdiagFullRun,
                         ::testing::Values(FullRun{"pmc_type4_canister_a", "pmc-jbod", false, 4},
                                           /* A full log of 65535 entries. */
                                           FullRun{"huna84_type4_canister_b", "huna-84slot", true, 4},
                                           FullRun{"qor_type6_canister_b", "qor-106slot", true, 6},
                                           FullRun{"merl35_type2_canister_a", "merl35-jbod", false, 2},
                                           FullRun{"merl35_type2_canister_b", "merl35-jbod", true, 2},
                                           FullRun{"lsi", "lsi-enclosure", false, 9},
                                           FullRun{"pmc_sysfs_only_host", "pmc-jbod", false, 4, false},
                                           FullRun{"pmc_back_as_another_node", "pmc-jbod", false, 4, true, true},
                                           /* Back during the fourth search: the fifth finds it. */
                                           FullRun{"pmc_found_at_the_fifth_search", "pmc-jbod", false, 4, true, false, 4},
                                           /* No unit serial to know it by: taken back by its place. */
                                           FullRun{"pmc_unit_serial_unreadable", "pmc-jbod", false, 4, true, false, 1,
                                                   {"inq/80@*=check:5/24/00"}}),
                         venc_test::CaseName());

/* ------------------------------------------------------ failing runs */

/* What can go wrong in a run on pmc-jbod (type 4, canister A), and what the
 * run then shows. Every such run ends with exit status 2. */
struct FailCase {
    std::string label;
    RunSetup setup;
    std::vector<std::string> failing;   // first-pass CLI commands failing three times
    bool clear_fails = false;           // "log clear" fails all its three runs
    bool log_captured = true;           // the first event-log dump succeeds
    bool log_after = true;              // the event-log dump after the reboot succeeds
    bool found = true;                  // the enclosure is found and reopened
    bool rebooted = true;               // "Reset JBOD successfully!" is printed
    std::string node2 = "/dev/sg1";
    std::vector<std::string> missing;   // programs not on PATH
    bool not_executable = false;        // ... there, but not executable
    std::string err;                    // the program's own lines on standard error
    std::string reopen_out;             // what a failed reopening prints
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.label;
}

venc::ExtraDevice shelf(const std::string &vendor, const std::string &serial, bool unreadable = false)
{
    venc::ExtraDevice x;
    x.profile = "pmc-jbod";
    x.vendor = vendor;
    x.unit_serial = serial;
    x.serial_unreadable = unreadable;
    x.before = true;
    return x;
}

std::vector<FailCase> fail_cases()
{
    /* pmc-jbod's unit serial is K6630573059680A1. */
    std::vector<FailCase> v;
    {
        FailCase c;
        c.label = "command_fails_three_times";
        c.setup.cli_faults = {"refuse[temp get]@1-3"};
        c.failing = {"temp get"};
        v.push_back(c);
    }
    {
        FailCase c;
        c.label = "log_clear_fails_three_times";
        c.setup.cli_faults = {"refuse[log clear]@1-3"};
        c.clear_fails = true;
        v.push_back(c);
    }
    {
        FailCase c;
        c.label = "log_dump_fails";
        c.setup.faults = {"rdr/13@1=busy"};
        c.log_captured = false;
        c.err = "Error: event log not captured, log clear skipped\n";
        v.push_back(c);
    }
    {
        /* The log read after the reboot (in the enclosure's first power-on
         * after it) fails: the second pass goes on without it. */
        FailCase c;
        c.label = "log_dump_after_the_reboot_fails";
        c.setup.faults = {"rdr/13@boot1:1=busy"};
        c.log_after = false;
        v.push_back(c);
    }
    {
        /* Five minutes of searching, then one more search. */
        FailCase c;
        c.label = "never_returns";
        c.setup.reset_end_inquiry = 100000;
        c.found = false;
        c.rebooted = false;
        c.err = "Error: enclosure not found after reboot\n" + kNoSecondPass;
        v.push_back(c);
    }
    {
        /* Found again but still not ready (longer than any test runs): the
         * platform detection's first read fails, as the kernel's probe did. */
        FailCase c;
        c.label = "not_ready_after_the_reboot";
        c.setup.not_ready_after_reset_s = 1e6;
        c.found = false;
        c.reopen_out = "Can't detect Ses Platform, LSI or PMC?\n";
        c.err = "Error: cannot reopen /dev/sg1 after reboot\n" + kNoSecondPass;
        v.push_back(c);
    }
    {
        /* Back and found, and then no SES device at its node: the third
         * standard INQUIRY after the reboot (the search asks two) is the
         * reopening's. */
        FailCase c;
        c.label = "reopened_node_not_an_enclosure";
        c.setup.faults = {"inq/std@boot1:3=errno:EIO"};
        c.found = false;
        c.err = "Error: cannot reopen /dev/sg1 after reboot\n" + kNoSecondPass;
        v.push_back(c);
        /* Opened, and its configuration page cannot be read. */
        c.label = "reopened_configuration_unreadable";
        c.setup.faults = {"rdr/01@boot1:*=errno:EIO"};
        v.push_back(c);
    }
    {
        FailCase c;
        c.label = "sg_inq_missing";
        c.missing = {"sg_inq"};
        c.err = "Error: cannot run sg_inq: No such file or directory\n";
        v.push_back(c);
        c.label = "sg_inq_not_executable";
        c.not_executable = true;
        c.err = "Error: cannot run sg_inq: Permission denied\n";
        v.push_back(c);
    }
    return v;
}

class SesdiagFails : public Sesdiag, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SesdiagFails, DumpGoesAsFarAsItCanAndRunFails)
{
    const FailCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make_host(c.setup));
    const std::string node1 = host_->enclosure_node();
    std::vector<std::string> env;
    if (!c.missing.empty()) {
        /* A search path with sg_ses and without sg_inq. */
        const std::string bin = dir_ + ".bin";
        fs::create_directory(bin);
        fs::create_symlink("/usr/bin/sg_ses", bin + "/sg_ses");
        if (c.not_executable) {
            std::ofstream(bin + "/sg_inq") << "#!/bin/sh\n";
            fs::permissions(bin + "/sg_inq", fs::perms::owner_read | fs::perms::owner_write);
        }
        env.push_back("PATH=" + bin);
    }
    const Result r = run({"-d", node1, "-n"}, env);
    if (!c.missing.empty())
        fs::remove_all(dir_ + ".bin");

    const auto cmds = concat(kHuna, kHunaA);
    const uint32_t entries = log_records(prof_)[0];
    std::string out = init_lines() + kStart;
    std::string err;
    std::vector<Record> want;
    expect_pass(cmds, node1, &out, &want, c.failing, c.missing);
    if (!c.missing.empty())
        err += shell_err_ + c.err;
    want.push_back({"page log get before reboot", "", c.log_captured ? listed_entries(entries) : 0});
    want.push_back({"log clear", ""});
    if (c.clear_fails)
        shell_err_ += "Error: log clear failed (CHECK CONDITION, ILLEGAL REQUEST, 26h/00h (INVALID FIELD IN "
                      "PARAMETER LIST)), the event log stays on the enclosure\n";
    if (c.log_captured) {
        out += c.clear_fails ? std::string("execute cli cmd <log clear> fail, retry... !\n"
                                           "execute cli cmd <log clear> fail, retry... !\n"
                                           "execute cli cmd <log clear> fail, retry... !\n"
                                           "execute cli cmd <log clear> fail !\n")
                             : std::string("execute cli cmd <log clear> ok !\nexecute cli cmd <log clear> ok !\n");
    } else {
        err += c.err;
    }
    want.push_back({"system reboot", ""});
    out += c.rebooted ? reset_lines() : reset_wait() + "\n";
    if (c.found) {
        out += init_lines();
        /* A log that was not cleared still holds its entries, and the boot entry. */
        const bool cleared = c.log_captured && !c.clear_fails;
        want.push_back({"page log get after reboot", "", c.log_after ? listed_entries(cleared ? 1 : entries + 1) : 0});
        if (!c.log_after)
            shell_err_ += "Error: event log not captured after reboot (BUSY)\n";
        const size_t first_err = shell_err_.size();
        expect_pass(cmds, c.node2, &out, &want, {}, c.missing);
        if (!c.missing.empty())
            err += shell_err_.substr(first_err) + c.err;
    } else {
        out += c.reopen_out;
        err += c.err;
    }
    out += kFinished;
    if (c.missing.empty())
        err = shell_err_ + err;

    EXPECT_EQ(without_search_dots(r.out), out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 2);
    expect_records(dump_file('A'), want);
    EXPECT_EQ(host_->disk_commands(), 0u);

    std::vector<std::string> texts;
    for (const auto &q : venc::find_cli(host_->enclosure())->requests())
        texts.push_back(venc::normalize_command(q.text));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "log clear"), c.log_captured ? 3 - 2 * !c.clear_fails : 0)
        << "a log never saved is not cleared";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "reset 0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SesdiagFails, ::testing::ValuesIn(fail_cases()),
                         venc_test::CaseName());


/* Entry numbers of an event-log listing, in the order listed. */
std::vector<uint32_t> listing_numbers(const std::string &body)
{
    std::vector<uint32_t> n;
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t eol = body.find('\n', pos);
        if (isdigit(static_cast<unsigned char>(body[pos])))
            n.push_back(static_cast<uint32_t>(std::stoul(body.substr(pos, 6))));
        pos = eol == std::string::npos ? body.size() : eol + 1;
    }
    return n;
}

/* The whole log before the clear: every entry the log information
 * announces is in the dump, in order, and only then is "log clear" sent.
 * A failing request in the middle keeps the log: the dump holds what
 * arrived and the run fails. */
struct LogSize {
    std::string label;
    uint32_t entries;
    std::string fault;
    uint32_t saved;
};

void PrintTo(const LogSize &c, std::ostream *os)
{
    *os << c.label;
}

class SesdiagLogSize : public Sesdiag, public ::testing::WithParamInterface<LogSize> {};

TEST_P(SesdiagLogSize, TheWholeEventLogIsSavedBeforeItIsCleared)
{
    const LogSize &c = GetParam();
    RunSetup s;
    s.log_records = c.entries;
    s.back_at_once = true;
    if (!c.fault.empty())
        s.faults = {c.fault};
    ASSERT_NO_FATAL_FAILURE(make_host(s));
    const Result r = run({"-d", host_->enclosure_node(), "-n"});
    std::string err;
    const auto records = parse_dump(dump_file('A'), &err);
    EXPECT_EQ(err, "");
    const auto before = std::find_if(records.begin(), records.end(),
                                     [](const Record &x) { return x.header == "page log get before reboot"; });
    ASSERT_NE(before, records.end());
    std::vector<uint32_t> want(c.saved);
    for (uint32_t k = 0; k < c.saved; ++k)
        want[k] = k + 1;
    EXPECT_EQ(listing_numbers(before->body), want);
    const bool whole = c.saved == c.entries;
    std::vector<std::string> texts;
    for (const auto &q : venc::find_cli(host_->enclosure())->requests())
        texts.push_back(venc::normalize_command(q.text));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "log clear"), whole ? 1 : 0);
    const std::string told = "Error: event log incomplete: " + std::to_string(c.saved) + " of " +
                             std::to_string(c.entries) + " entries saved in the dump, log clear skipped\n";
    EXPECT_EQ(r.err.find(told) != std::string::npos, !whole) << r.err;
    EXPECT_EQ(r.status, whole ? 0 : 2);
}

/* Reads of page 13h: the information, (1, 251), then the second request's,
 * so the third read fails the second request. */
INSTANTIATE_TEST_SUITE_P(Entries, SesdiagLogSize,
                         ::testing::Values(LogSize{"empty", 0, "", 0}, LogSize{"one", 1, "", 1},
                                           LogSize{"e251", 251, "", 251}, LogSize{"e252", 252, "", 252},
                                           LogSize{"e4095", 4095, "", 4095}, LogSize{"e4346", 4346, "", 4346},
                                           LogSize{"e5000", 5000, "", 5000}, LogSize{"full", 65535, "", 65535},
                                           LogSize{"second_request_fails", 5000, "rdr/13@3=busy", 251}),
                         venc_test::CaseName());

/* Answers kept in the dump although they did not arrive whole: one cut at
 * the five reads is told and changes nothing else; one that broke off (a
 * rejected page, an LSI segment flagged in error) fails the run. Either way
 * the bytes that arrived are in the dump and the log is still cleared. */
TEST_F(Sesdiag, AnswersThatBreakOffOrAreCutAreKeptAndTold)
{
    struct Case {
        const char *what;
        std::string profile;
        std::string cli_fault;
        std::string cmd;
        size_t kept;        // answer bytes in the first pass's record
        std::string err;    // the line told for the first pass
        int status;
    };
    const std::vector<Case> cases = {
        {"fru get cut at the fifth read", "pmc-jbod-fru-b", "", "fru get", 4096,
         "Warning: answer to cli cmd <fru get> cut at the read limit, 4096 bytes kept in the dump\n", 0},
        {"the first page rejected", "pmc-jbod", "seq[temp get]@1", "temp get", 0,
         "Error: answer to cli cmd <temp get> incomplete (a segment failed), 0 bytes kept in the dump\n", 2},
        {"an LSI segment flagged in error", "lsi-enclosure", "lsi-error[temp get]@1", "temp get", 0,
         "Error: answer to cli cmd <temp get> incomplete (a segment failed), 0 bytes kept in the dump\n", 2},
        {"an LSI answer that never ends", "lsi-enclosure", "never-last[about]@1", "about", 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunSetup s;
        s.profile = c.profile;
        s.canister_b = c.profile == "pmc-jbod-fru-b";
        if (!c.cli_fault.empty())
            s.cli_faults = {c.cli_fault};
        ASSERT_NO_FATAL_FAILURE(make_host(s));
        const Result r = run({"-d", host_->enclosure_node(), "-n"});
        EXPECT_EQ(r.status, c.status);
        std::string err;
        const auto records = parse_dump(dump_file(lsi() || s.canister_b ? 'B' : 'A'), &err);
        EXPECT_EQ(err, "");
        const auto rec = std::find_if(records.begin(), records.end(), [&](const Record &x) { return x.header == c.cmd; });
        ASSERT_NE(rec, records.end());
        if (c.err.empty()) {
            /* The LSI answer is short: 11 segments hold it and empty ones. */
            const std::string told = "Warning: answer to cli cmd <" + c.cmd + "> cut at the read limit, " +
                                     std::to_string(rec->body.size()) + " bytes kept in the dump\n";
            EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
            EXPECT_FALSE(rec->body.empty());
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(rec->body.size(), c.kept);
        }
        EXPECT_EQ(r.out.find("execute cli cmd <" + c.cmd + "> fail"), std::string::npos) << "the exchange itself succeeded";
        EXPECT_NE(r.out.find("Reset JBOD"), std::string::npos) << "the dump went on";
        std::vector<std::string> texts;
        for (const auto &q : venc::find_cli(host_->enclosure())->requests())
            texts.push_back(venc::normalize_command(q.text));
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "log clear"), 1);
    }
}

/* Other shelves listed before the one that is reset: another maker shelf,
 * a non-maker one whose serial is a prefix of the searched one, a maker
 * shelf whose serial cannot be read. The search reads every serial, and
 * the one equal to the serial read at the first opening wins. */
TEST_F(Sesdiag, TheResetShelfIsFoundBehindOtherShelves)
{
    RunSetup s;
    s.back_at_once = true;
    s.extra = {shelf("RVK", "K6630573059699Z9"), shelf("ACME", "K663057305"), shelf("RVK", "", true)};
    ASSERT_NO_FATAL_FAILURE(make_host(s));
    const std::string node = host_->enclosure_node();
    ASSERT_EQ(node, "/dev/sg4");

    const Result r = run({"-d", node, "-n"});
    const auto cmds = concat(kHuna, kHunaA);
    std::string out = init_lines() + kStart;
    std::vector<Record> want;
    expect_pass(cmds, node, &out, &want);
    want.push_back({"page log get before reboot", "", listed_entries(log_records(prof_)[0])});
    want.push_back({"log clear", ""});
    want.push_back({"system reboot", ""});
    out += "execute cli cmd <log clear> ok !\nexecute cli cmd <log clear> ok !\n" + reset_lines() + init_lines();
    want.push_back({"page log get after reboot", "", 1});
    expect_pass(cmds, node, &out, &want);
    out += kFinished;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, shell_err_) << "one serial is equal: no warning";
    EXPECT_EQ(r.status, 0);
    expect_records(dump_file('A'), want);
}

/* The shelf is known again by its unit serial number (VPD page 80h), the
 * one the search reads from every device, and not by the handle's serial
 * number that "fru get" rebuilds ("00" and the midplane's MFG serial on
 * pmc-jbod): a shelf whose unit serial is that one, listed before, is
 * never taken. On pmc-jbod-fru-b "fru get" is cut at the five reads, so
 * the handle's serial is not rebuilt at all, and the shelf is found all
 * the same. */
TEST_F(Sesdiag, TheShelfIsKnownByItsUnitSerialNotByItsFruSerial)
{
    struct Case {
        std::string profile;
        std::string fru_serial;   // the handle's serial after the opening
        bool decoy;
    };
    for (const Case &c : {Case{"pmc-jbod", "00573059680A1", true}, Case{"pmc-jbod-fru-b", "", false}}) {
        SCOPED_TRACE(c.profile);
        RunSetup s;
        s.profile = c.profile;
        if (c.decoy)
            s.extra = {shelf("RVK", c.fru_serial)};
        ASSERT_NO_FATAL_FAILURE(make_host(s));
        const std::string node = host_->enclosure_node();
        kaSeaEnc *enc = nullptr;
        kaSeaSettingsSelect(&g_settings_sesdiag);
        ASSERT_EQ(kaDiagToolEncInit(node.c_str(), &enc), 0u);
        char sn[21] = {};
        EXPECT_EQ(kaSeaGetSesEncSn(enc, sn, 20), 0);
        EXPECT_EQ(std::string(sn), c.fru_serial);
        kaSeaEncDestroy(enc);
        kaSeaSettingsSelect(nullptr);
        host_->clear_log();

        const Result r = run({"-d", node, "-n"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(reset_lines()), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exe Shell cmd: sg_ses -p10 " + node + "\n" + kFinished), std::string::npos)
            << "the second pass on the shelf that was reset";
        if (c.decoy) {
            EXPECT_TRUE(venc::filter_log(host_->extra_shelf(1)->log(), "sd").empty()) << "no CLI command to the decoy";
        }
    }
}

/* Shelves of other serials are never taken for the reset one, whatever the
 * maker and prefix rules say: a shelf that does not come back is not found,
 * and the second pass runs on nothing. (The search once took the first
 * maker shelf here and dumped it as the one rebooted.) */
TEST_F(Sesdiag, ShelvesOfOtherSerialsAreNeverTakenForTheResetOne)
{
    RunSetup s;
    s.reset_end_inquiry = 100000;
    s.extra = {shelf("ACME", "K663057305"), shelf("RVK", "K6630573059699Z9")};
    ASSERT_NO_FATAL_FAILURE(make_host(s));
    const Result r = run({"-d", host_->enclosure_node(), "-n"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shell_err_ + "Error: enclosure not found after reboot\n" + kNoSecondPass);
    EXPECT_EQ(r.out.find("Reset JBOD successfully!"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - kFinished.size()), kFinished);
    for (size_t k = 1; k <= 2; ++k)
        EXPECT_TRUE(venc::filter_log(host_->extra_shelf(k)->log(), "sd").empty()) << "no CLI command to shelf " << k;
}

/* ------------------------------------------------------- reset outcomes */

/* What the run shows for what became of the reset's request. */
enum class Reset { Refused, NotRebooted, Done };

struct OutcomeCase {
    std::string label;
    RunSetup setup;
    Reset reset;
    bool other_spelling = false;   // -d names the node as "/dev//sgN"
};

void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.label;
}

std::vector<OutcomeCase> outcome_cases()
{
    std::vector<OutcomeCase> v;
    auto add = [&](const std::string &label, const std::string &profile, std::vector<std::string> faults, Reset reset,
                   bool takes = true, bool other_spelling = false) {
        OutcomeCase c;
        c.other_spelling = other_spelling;
        c.label = label;
        c.setup.profile = profile;
        c.setup.reset_faults = std::move(faults);
        c.setup.reset_takes = takes;
        /* A reset that happened ends on time, well inside the search: one
         * that ended on an INQUIRY would make a shelf of "no reboot" come
         * back too. */
        c.setup.reset_end_inquiry = 0;
        c.setup.reset_s = 40;
        c.reset = reset;
        v.push_back(c);
    };
    const std::string pmc = "pmc-jbod", lsi = "lsi-enclosure";
    /* Refused: a status other than GOOD, an errno from before the command ran. */
    add("send_busy", pmc, {"send=busy"}, Reset::Refused);
    add("send_check_condition", pmc, {"send=check:5/24/00"}, Reset::Refused);
    add("send_check_condition_without_sense", pmc, {"send=status:02"}, Reset::Refused);
    add("send_reservation_conflict", pmc, {"send=status:18"}, Reset::Refused);
    add("send_task_set_full", pmc, {"send=status:28"}, Reset::Refused);
    for (const char *e : {"EPERM", "EINVAL", "ENOMEM", "EFAULT"})
        add(std::string("send_") + e, pmc, {std::string("send=errno:") + e}, Reset::Refused);
    add("lsi_write_check_condition", lsi, {"send=check:5/24/00"}, Reset::Refused);
    add("lsi_write_EPERM", lsi, {"send=errno:EPERM"}, Reset::Refused);
    /* Lost, and nothing behind it: the wait, the shelf found as it was. */
    add("send_lost_EIO", pmc, {"send=errno:EIO"}, Reset::NotRebooted);
    add("send_lost_ENODEV", pmc, {"send=errno:ENODEV"}, Reset::NotRebooted);
    add("send_timed_out", pmc, {"send=timeout"}, Reset::NotRebooted);
    add("answer_busy", pmc, {"answer=busy"}, Reset::NotRebooted);
    add("answer_lost_EIO", pmc, {"answer=errno:EIO"}, Reset::NotRebooted);
    add("lsi_write_timed_out", lsi, {"send=timeout"}, Reset::NotRebooted);
    add("lsi_answer_lost", lsi, {"answer=errno:EIO"}, Reset::NotRebooted);
    /* Sent, and the shelf did nothing. */
    add("taken_and_ignored", pmc, {}, Reset::NotRebooted, false);
    /* The same with the node spelled otherwise: still the same device. */
    add("taken_and_ignored_other_path", pmc, {}, Reset::NotRebooted, false, true);
    /* Lost with a reboot behind it. */
    add("send_lost_ENODEV_behind_a_reboot", pmc, {"send=reset:40:errno:ENODEV"}, Reset::Done);
    add("send_timed_out_behind_a_reboot", pmc, {"send=reset:40:timeout"}, Reset::Done);
    add("answer_lost_behind_a_reboot", pmc, {"answer=timeout:applied"}, Reset::Done);
    add("lsi_write_timed_out_behind_a_reboot", lsi, {"send=reset:40:timeout"}, Reset::Done);
    add("lsi_answer_lost_behind_a_reboot", lsi, {"answer=timeout:applied"}, Reset::Done);
    /* A reboot too short for the host to notice: its unit attention alone. */
    add("restart_in_place", pmc, {"answer=restart"}, Reset::Done, false);
    return v;
}

class SesdiagResetOutcome : public Sesdiag, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SesdiagResetOutcome, SecondPassNeedsReboot)
{
    const OutcomeCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make_host(c.setup));
    const std::string node =
        c.other_spelling ? "/dev/" + host_->enclosure_node().substr(4) : host_->enclosure_node();
    const Result r = run({"-d", node, "-n"});

    const bool on_lsi = lsi();
    const auto cmds = on_lsi ? concat(lsi_main(), kLsiB) : concat(kHuna, kHunaA);
    std::string out = init_lines() + kStart;
    std::vector<Record> want;
    expect_pass(cmds, node, &out, &want);
    want.push_back({"page log get before reboot", "", on_lsi ? 0 : listed_entries(log_records(prof_)[0])});
    want.push_back({"log clear", ""});
    want.push_back({"system reboot", ""});
    out += "execute cli cmd <log clear> ok !\nexecute cli cmd <log clear> ok !\nReset JBOD ...\n";
    if (on_lsi && c.setup.reset_faults.size() == 1 && c.setup.reset_faults[0].rfind("send=", 0) == 0)
        out += "\nExecute CLI command(write buffer) failed";
    const std::string wait = reset_wait().substr(std::string("Reset JBOD ...\n").size());
    std::string err = shell_err_;
    if (c.reset == Reset::Refused) {
        err += "Error: reset command could not be sent\n" + kNoSecondPass;
    } else if (c.reset == Reset::NotRebooted) {
        out += wait + "\n";
        err += "Error: the enclosure did not reboot\n" + kNoSecondPass;
    } else {
        out += wait + "\nReset JBOD successfully!\n" + init_lines();
        want.push_back({"page log get after reboot", "", on_lsi ? 0 : 1});
        expect_pass(cmds, host_->enclosure_node(), &out, &want);
        err = shell_err_;
    }
    out += kFinished;
    EXPECT_EQ(without_search_dots(r.out), out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.reset == Reset::Done ? 0 : 2);
    expect_records(dump_file(on_lsi ? 'B' : 'A'), want);
    if (c.reset != Reset::Done) {
        EXPECT_EQ(host_->enclosure().incarnation(), 0u) << "the shelf never went away";
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, SesdiagResetOutcome, ::testing::ValuesIn(outcome_cases()),
                         venc_test::CaseName());

/* -------------------------------------------------------- comebacks */

/* A shelf away for a while, then not ready for 5 seconds, or away for good:
 * taken back whenever it comes within the 5 minutes of searching after the
 * wait, on its node or another, with the kernel's probe taking its unit
 * attention or not. */
struct Comeback {
    std::string label;
    std::string profile;
    std::optional<uint32_t> away_s;   // none: never back
    bool new_node = false;
    bool probe = true;
    bool beside_another = false;      // a maker shelf of another serial reboots with it
};

void PrintTo(const Comeback &c, std::ostream *os)
{
    *os << c.label;
}

class SesdiagComeback : public Sesdiag, public ::testing::WithParamInterface<Comeback> {};

TEST_P(SesdiagComeback, TakenBack)
{
    const Comeback &c = GetParam();
    RunSetup s;
    s.profile = c.profile;
    s.reset_end_inquiry = 0;
    s.reset_s = c.away_s.value_or(1000000);
    s.not_ready_after_reset_s = 5;
    s.new_node = c.new_node;
    s.probe = c.probe;
    if (c.beside_another) {
        s.extra = {shelf("RVK", "K6630573059699Z9")};
        s.extra[0].reboots_with_enclosure = true;
    }
    ASSERT_NO_FATAL_FAILURE(make_host(s));
    const std::string node = host_->enclosure_node();
    const Result r = run({"-d", node, "-n"});
    const std::string out = without_search_dots(r.out);
    if (!c.away_s) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, shell_err_ + "Error: enclosure not found after reboot\n" + kNoSecondPass);
        EXPECT_NE(out.find(reset_wait() + "\n" + kFinished), std::string::npos) << out;
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string back = host_->enclosure_node();
    EXPECT_EQ(back != node, c.new_node);
    EXPECT_NE(out.find(reset_lines() + init_lines()), std::string::npos) << out;
    EXPECT_NE(out.find("Exe Shell cmd: sg_ses -p10 " + back + "\n" + kFinished), std::string::npos) << "the second pass";
    /* Once back, only INQUIRY (the search) and TEST UNIT READY until it was
     * ready: nothing read a page of a shelf not ready. */
    const auto log = host_->log();
    size_t back_at = log.size();
    for (size_t i = 0; i < log.size() && back_at == log.size(); ++i)
        if (log[i].sense.size() > 12 && (log[i].sense[2] & 0x0F) == 6 && log[i].sense[12] == 0x29)
            back_at = i;   /* the unit attention of the comeback, to the probe or to the program */
    ASSERT_LT(back_at, log.size());
    bool ready = false;
    for (size_t i = back_at; i < log.size() && !ready; ++i) {
        const uint8_t op = log[i].cdb[0];
        EXPECT_TRUE(op == 0x12 || op == 0x00) << "entry " << i << " opcode " << int(op);
        ready = op == 0x00 && log[i].status == 0 && log[i].host_status == 0 && log[i].ioctl_errno == 0;
    }
    EXPECT_TRUE(ready);
}

/* Five searches at once, then a pause of 2 seconds before each further one,
 * with the dots going on: back during the seventh search (its INQUIRY ends
 * the reset, after the search listed the host), found by the eighth, after
 * three pauses. */
TEST_F(Sesdiag, ASlowShelfIsSearchedForWithDotsGoingOn)
{
    RunSetup s;
    s.reset_end_inquiry = 7;
    ASSERT_NO_FATAL_FAILURE(make_host(s));
    const Result r = run({"-d", host_->enclosure_node(), "-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t pieces = 0;
    const std::string out = without_search_dots(r.out, &pieces);
    EXPECT_EQ(pieces, 3u * 4u);
    EXPECT_NE(r.out.find(reset_wait() + "\n" + std::string(24, '.') + "\nReset JBOD successfully!\n"), std::string::npos)
        << r.out;
    EXPECT_NE(out.find(reset_lines() + init_lines()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Times, SesdiagComeback,
                         ::testing::Values(Comeback{"pmc_30s", "pmc-jbod", 30}, Comeback{"pmc_60s", "pmc-jbod", 60},
                                           Comeback{"pmc_120s_new_node", "pmc-jbod", 120, true},
                                           Comeback{"pmc_300s", "pmc-jbod", 300},
                                           Comeback{"pmc_60s_no_probe", "pmc-jbod", 60, false, false},
                                           Comeback{"pmc_120s_new_node_beside_a_shelf_rebooting_too", "pmc-jbod",
                                                    120, true, true, true},
                                           Comeback{"lsi_120s", "lsi-enclosure", 120},
                                           Comeback{"lsi_300s_new_node", "lsi-enclosure", 300, true},
                                           Comeback{"pmc_never", "pmc-jbod", std::nullopt}),
                         venc_test::CaseName());

/* An enclosure that cannot be initialised or whose platform is unknown:
 * the initialisation's line, and the run failed. */
TEST_F(Sesdiag, AnEnclosureThatCannotBeOpenedForTheDump)
{
    struct Case {
        std::string fault;
        std::string out;
        size_t turs;
        std::string why;   // the step and its reason, on standard error
    };
    const std::vector<Case> cases = {
        {"tur@*=notready", "Erro: Initilize JBOD failed\n", 60,
         "the enclosure was not ready after 60 TEST UNIT READY a second apart: CHECK CONDITION, NOT READY, 04h/01h "
         "(LOGICAL UNIT IS IN PROCESS OF BECOMING READY)"},
        {"rdr/00@*=busy", "Can't detect Ses Platform, LSI or PMC?\nErro: Initilize JBOD failed\n", 0,
         "the platform detection failed: page 00h (Supported Pages) could not be read: BUSY"},
        {"rdr/05@*=timeout", "Erro: Initilize JBOD failed\n", 1,
         "page 05h (Threshold In) could not be read: host status 03h (time-out)"},
        {"rdr/07@*=lie:-2", "Erro: Initilize JBOD failed\n", 1,
         "page 07h (Element Descriptor) is malformed or does not agree with the configuration (10)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        RunSetup s;
        s.faults = {c.fault};
        ASSERT_NO_FATAL_FAILURE(make_host(s));
        const Result r = run({"-d", host_->enclosure_node(), "-n"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "Error: cannot initialise " + host_->enclosure_node() + ": " + c.why + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(fs::is_empty(dir_));
        EXPECT_EQ(venc::filter_log(host_->log(), "tur").size(), c.turs) << "a minute of tries, a second apart";
    }
}

/* The dump file cannot be created: nothing but the first line, no command
 * of the dump is sent. */
TEST_F(Sesdiag, ADumpFileThatCannotBeCreated)
{
    ASSERT_NO_FATAL_FAILURE(make_host({}));
    const auto cli_before = venc::find_cli(host_->enclosure())->requests().size();
    const Result r = run({"-d", host_->enclosure_node(), "-n"}, {}, "/proc");
    EXPECT_EQ(r.out, init_lines() + kStart);
    EXPECT_EQ(r.err.rfind("Error: cannot create dump file diag_dump_A_" + kNamePrefix, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(venc::find_cli(host_->enclosure())->requests().size(), cli_before + 1) << "only the opening's fru get";
}

/* A dump file that stops taking bytes (a file size limit): the first failed
 * write is told, and the dump skips to its end: no "log clear", no reset. */
TEST_F(Sesdiag, ADumpFileThatCannotBeWritten)
{
    ASSERT_NO_FATAL_FAILURE(make_host({}));
    const std::string node = host_->enclosure_node();
    venc::proc::Options o;
    o.cwd = dir_;
    o.env = {"FAKETIME=" + kClockStart, "TZ=UTC"};
    /* 2 blocks of 512 bytes; the signal ignored, so a write past it fails. */
    const Result r = venc::proc::run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"", SESDIAG_PATH,
                                      "-d", node, "-n"}, o);
    EXPECT_EQ(r.status, 2);
    const std::regex line("Error: cannot write dump file diag_dump_A_" + kNamePrefix +
                          "[0-5][0-9]h[0-5][0-9]s\\.dat: File too large\n");
    EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
    EXPECT_EQ(r.out.rfind(init_lines() + kStart + "execute cli cmd <about> ok !\n", 0), 0u) << r.out;
    EXPECT_GE(r.out.size(), kFinished.size());
    EXPECT_EQ(r.out.substr(r.out.size() - kFinished.size()), kFinished);
    EXPECT_EQ(r.out.find("Reset JBOD"), std::string::npos);
    EXPECT_EQ(r.out.find("Exe Shell cmd"), std::string::npos) << "the first pass never got that far";
    std::vector<std::string> texts;
    for (const auto &q : venc::find_cli(host_->enclosure())->requests())
        texts.push_back(venc::normalize_command(q.text));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "log clear"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "reset 0"), 0);
    EXPECT_LE(dump_file('A').size(), 1024u);
}

/* Without CAP_SYS_RAWIO the kernel lets no SEND DIAGNOSTIC through a
 * read-only descriptor: every CLI command and the event log fail, the log
 * is not cleared, and the run fails. */
TEST_F(Sesdiag, WithoutRawIoEveryCliCommandFails)
{
    RunSetup s;
    s.unprivileged = true;
    ASSERT_NO_FATAL_FAILURE(make_host(s));
    const std::string node = host_->enclosure_node();
    const Result r = run({"-d", node, "-n"});
    const auto cmds = concat(kHuna, kHunaA);
    std::string out = kStart;
    std::vector<Record> want;
    expect_pass(cmds, node, &out, &want, cmds);
    want.push_back({"page log get before reboot", "", 0});
    want.push_back({"log clear", ""});
    want.push_back({"system reboot", ""});
    EXPECT_EQ(r.out.substr(0, out.size()), out);
    EXPECT_NE(r.err.find("Error: event log not captured, log clear skipped\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(venc::filter_log(host_->log(), "sd").empty()) << "no SEND DIAGNOSTIC reached the enclosure";
    EXPECT_EQ(host_->disk_commands(), 0u);
}

} // namespace
