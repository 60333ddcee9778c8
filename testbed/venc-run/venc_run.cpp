/*
 * venc-run: runs a command on a host that has the virtual enclosure as
 * /dev/sg0 (plus a few disks), under virtual time.
 *
 *   venc-run [--profile NAME|FILE] [--fault SPEC]... [--log FILE]
 *            [--timeline NAME|FILE] [--state FILE] [--unprivileged]
 *            [--no-proc-scsi] [--disks N] [--real-time]
 *            [--reset-end-inquiry K] [--reset-back-at-once] [--reset-new-node]
 *            [--no-ses-probe] [--device SPEC]... -- COMMAND [ARG...]
 *   venc-run --list-profiles
 *
 * --device adds a SCSI device beside the enclosure:
 *   SPEC := ("ses" | "other") { "," key [ "=" value ] }
 *   keys: profile=NAME (ses; default pmc-jbod), vendor=V, serial=S,
 *         unreadable (ses: VPD 80h refused), type=N (other; default 3),
 *         before (listed before the enclosure), reboots (ses: reboots
 *         whenever the enclosure does)
 *   e.g. --device ses,vendor=ACME,serial=K663057305,before
 *
 * Exits with COMMAND's exit code, 128 + the signal when it was killed, 125
 * when the enclosure could not be set up, 127 when COMMAND cannot be run.
 */
#include "testbed/host/venc_host.h"
#include "testbed/model/venc_firmware.h"
#include "testbed/model/venc_fru.h"

#include <getopt.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

extern char **environ;

namespace {

constexpr int kSetupFailed = 125;
constexpr int kCannotRun = 127;
constexpr const char *kPreloadedMark = "VENC_RUN_PRELOADED";

volatile sig_atomic_t g_child = 0;

void forward(int sig)
{
    if (g_child > 0)
        kill(g_child, sig);
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: venc-run [--profile NAME|FILE] [--fault SPEC]... [--log FILE]\n"
                 "                [--timeline NAME|FILE] [--state FILE] [--unprivileged]\n"
                 "                [--no-proc-scsi] [--disks N] [--real-time]\n"
                 "                [--reset-end-inquiry K] [--reset-back-at-once] [--reset-new-node]\n"
                 "                [--no-ses-probe] [--device SPEC]... -- COMMAND [ARG...]\n"
                 "       venc-run --list-profiles\n"
                 "  --profile      enclosure profile (default pmc-jbod)\n"
                 "  --fault        inject a fault, e.g. \"rdr/02@3=busy\" (repeatable)\n"
                 "  --log          append every command the enclosure sees to FILE (JSON lines)\n"
                 "  --timeline     status timeline: one the profile names, or a JSON file\n"
                 "  --state        the enclosure's state (FRU data, firmware) is loaded from FILE when it\n"
                 "                 exists and saved there at the end, so runs see one enclosure\n"
                 "  --unprivileged callers lack CAP_SYS_RAWIO (kernel command filter on)\n"
                 "  --no-proc-scsi no /proc/scsi/scsi, as on Debian's own kernels\n"
                 "  --disks        number of ordinary disks beside the enclosure (default 2)\n"
                 "  --real-time    do not speed up time\n"
                 "  --reset-end-inquiry K  a reset ends at the K-th INQUIRY the host sees after it\n"
                 "  --reset-back-at-once   a reset ends once its command is answered\n"
                 "  --reset-new-node       the enclosure comes back as another sg node and target\n"
                 "  --no-ses-probe         the kernel's ses driver does not probe a device that comes\n"
                 "                         back (its unit attention goes to the first program)\n"
                 "  --device SPEC  another device: ses|other[,profile=P][,vendor=V][,serial=S]\n"
                 "                 [,unreadable][,type=N][,before][,reboots] (repeatable)\n");
}

bool has_preload(const char *lib)
{
    const char *p = std::getenv("LD_PRELOAD");
    return p && std::strstr(p, lib) != nullptr;
}

/* The emulation needs this process itself under the preloads: re-executes
 * with them in the environment unless that was done already. */
void reexec_preloaded(char **argv, bool real_time)
{
    if (std::getenv(kPreloadedMark))
        return;
    std::string preload = VENC_UMOCKDEV_PRELOAD;
    if (!real_time && !has_preload("libfaketime"))
        preload += std::string(":") + VENC_FAKETIME_LIBRARY;
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    if (!real_time)
        setenv("FAKETIME", VENC_FAKETIME, 0);
    std::string asan = VENC_ASAN_OPTIONS;
    if (const char *old = std::getenv("ASAN_OPTIONS"); old && *old)
        asan = std::string(old) + ":" + asan;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    setenv(kPreloadedMark, "1", 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "venc-run: cannot re-execute under the preloads: %s\n", std::strerror(errno));
    std::exit(kSetupFailed);
}

/* One --device SPEC; false when it cannot be read. */
bool parse_device(const std::string &spec, venc::ExtraDevice *x)
{
    size_t pos = 0;
    bool first = true;
    while (pos <= spec.size()) {
        size_t end = spec.find(',', pos);
        if (end == std::string::npos)
            end = spec.size();
        const std::string item = spec.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (first) {
            first = false;
            if (item == "ses")
                x->profile = "pmc-jbod";
            else if (item != "other")
                return false;
        } else if (key == "profile" && !value.empty() && !x->profile.empty()) {
            x->profile = value;
        } else if (key == "vendor" && !value.empty()) {
            x->vendor = value;
        } else if (key == "serial" && !value.empty()) {
            x->unit_serial = value;
        } else if (item == "unreadable" && !x->profile.empty()) {
            x->serial_unreadable = true;
        } else if (key == "type" && !value.empty() && x->profile.empty()) {
            char *e = nullptr;
            const long t = std::strtol(value.c_str(), &e, 0);
            if (*e != '\0' || t < 0 || t > 0x1F || t == 0x0D)
                return false;
            x->type = static_cast<uint8_t>(t);
        } else if (item == "before") {
            x->before = true;
        } else if (item == "reboots" && !x->profile.empty()) {
            x->reboots_with_enclosure = true;
        } else {
            return false;
        }
    }
    return !first;
}

bool read_text(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return static_cast<bool>(in) || in.eof();
}

/* The whole state: the FRU data and the firmware store. An enclosure that is
 * rebooting is saved as it comes back: the flagged partitions running. */
nlohmann::json whole_state(const venc::Enclosure &enc)
{
    nlohmann::json state = venc::saved_state(enc);
    if (auto fw = venc::find_firmware(enc)) {
        nlohmann::json f = fw->state();
        if (enc.vanished())
            for (auto &k : f["kinds"])
                k["running"] = k["boot_flag"];
        state["firmware"] = f;
    }
    return state;
}

/* The revision INQUIRY shows for a saved firmware store: its running uvt
 * partition's. */
void take_saved_revision(venc::Config &cfg, const nlohmann::json &state)
{
    try {
        const auto &uvt = state.at("firmware").at("kinds").at(venc::FW_KIND_UVT);
        cfg.identity.revision = uvt.at("partitions").at(uvt.at("running").get<size_t>() & 1).at("revision");
    } catch (const nlohmann::json::exception &) {
    }
}

/* The profile's enclosure with the saved state laid over it (none when the
 * file does not exist yet). */
std::unique_ptr<venc::Enclosure> enclosure_with_state(const venc::HostOptions &opts, const std::string &state_path,
                                                     std::string *error)
{
    const std::string &name = opts.profile;
    const bool is_path = name.find('/') != std::string::npos || name.ends_with(".json");
    std::string text;
    if (!read_text(is_path ? name : venc::profile_dir() + "/" + name + ".json", &text)) {
        *error = "no profile " + name;
        return nullptr;
    }
    auto cfg = venc::parse_profile(text, error);
    if (!cfg)
        return nullptr;
    std::string saved;
    nlohmann::json state = nlohmann::json::object();
    if (read_text(state_path, &saved)) {
        state = nlohmann::json::parse(saved, nullptr, false);
        if (state.is_discarded() || !state.is_object()) {
            *error = state_path + " is not a saved state";
            return nullptr;
        }
        if (!venc::apply_saved_state(*cfg, state, error))
            return nullptr;
        take_saved_revision(*cfg, state);
    }
    auto enc = venc::make_enclosure(std::move(*cfg), error);
    if (enc && state.contains("firmware"))
        if (auto fw = venc::find_firmware(*enc); fw && !fw->load_state(state["firmware"], error))
            return nullptr;
    return enc;
}

/* Written beside the file and renamed over it: a state is never half saved. */
bool save_state(const venc::Enclosure &enc, const std::string &path)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << whole_state(enc).dump(1) << "\n";
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    enum { kProfile = 1, kFault, kLog, kTimeline, kState, kUnpriv, kNoProc, kDisks, kRealTime, kList, kHelp,
           kResetInq, kResetAtOnce, kResetNewNode, kNoProbe, kDevice };
    static const option longopts[] = {
        {"profile", required_argument, nullptr, kProfile},
        {"fault", required_argument, nullptr, kFault},
        {"log", required_argument, nullptr, kLog},
        {"timeline", required_argument, nullptr, kTimeline},
        {"state", required_argument, nullptr, kState},
        {"unprivileged", no_argument, nullptr, kUnpriv},
        {"no-proc-scsi", no_argument, nullptr, kNoProc},
        {"disks", required_argument, nullptr, kDisks},
        {"real-time", no_argument, nullptr, kRealTime},
        {"list-profiles", no_argument, nullptr, kList},
        {"help", no_argument, nullptr, kHelp},
        {"reset-end-inquiry", required_argument, nullptr, kResetInq},
        {"reset-back-at-once", no_argument, nullptr, kResetAtOnce},
        {"reset-new-node", no_argument, nullptr, kResetNewNode},
        {"no-ses-probe", no_argument, nullptr, kNoProbe},
        {"device", required_argument, nullptr, kDevice},
        {nullptr, 0, nullptr, 0},
    };
    venc::HostOptions opts;
    bool real_time = false;
    bool list = false;
    std::string state_path;
    // "+": stop at the first non-option, so COMMAND's own options stay its own.
    int c;
    while ((c = getopt_long(argc, argv, "+", longopts, nullptr)) != -1) {
        switch (c) {
        case kProfile: opts.profile = optarg; break;
        case kFault: opts.faults.emplace_back(optarg); break;
        case kLog: opts.log_file = optarg; break;
        case kTimeline: opts.timeline = optarg; break;
        case kState: state_path = optarg; break;
        case kUnpriv: opts.unprivileged = true; break;
        case kNoProc: opts.proc_scsi = false; break;
        case kDisks: {
            char *end = nullptr;
            long n = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || n < 0 || n > 16) {
                std::fprintf(stderr, "venc-run: --disks takes 0 to 16\n");
                return kSetupFailed;
            }
            opts.disks = static_cast<unsigned>(n);
            break;
        }
        case kRealTime: real_time = true; break;
        case kResetInq: {
            char *end = nullptr;
            long n = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || n < 1 || n > 1000000) {
                std::fprintf(stderr, "venc-run: --reset-end-inquiry takes 1 to 1000000\n");
                return kSetupFailed;
            }
            opts.reset_end_inquiry = static_cast<unsigned>(n);
            break;
        }
        case kResetAtOnce: opts.reset_back_at_once = true; break;
        case kResetNewNode: opts.reset_new_node = true; break;
        case kNoProbe: opts.ses_driver_probe = false; break;
        case kDevice: {
            venc::ExtraDevice x;
            if (!parse_device(optarg, &x)) {
                std::fprintf(stderr, "venc-run: bad --device %s\n", optarg);
                return kSetupFailed;
            }
            opts.extra.push_back(x);
            break;
        }
        case kList: list = true; break;
        case kHelp: usage(stdout); return 0;
        default: usage(stderr); return kSetupFailed;
        }
    }
    if (list) {
        for (const auto &p : venc::list_profiles())
            std::printf("%s\n", p.c_str());
        return 0;
    }
    if (optind >= argc) {
        usage(stderr);
        return kSetupFailed;
    }
    reexec_preloaded(argv, real_time);
    // The command runs under the preloads but is not venc-run re-executed.
    // Changed before the host starts its threads, which read the environment.
    unsetenv(kPreloadedMark);

    std::unique_ptr<venc::Enclosure> stateful;
    if (!state_path.empty()) {
        std::string err;
        stateful = enclosure_with_state(opts, state_path, &err);
        if (!stateful) {
            std::fprintf(stderr, "venc-run: %s\n", err.c_str());
            return kSetupFailed;
        }
    }
    venc::Host host = stateful ? venc::Host(std::move(stateful), opts) : venc::Host(opts);
    if (!host.ok()) {
        std::fprintf(stderr, "venc-run: %s\n", host.error().c_str());
        return kSetupFailed;
    }

    struct sigaction sa = {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);

    // posix_spawn, not fork: this process has the host's threads, and a
    // forked child could block on a lock one of them held.
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[optind], nullptr, nullptr, argv + optind, environ);
    if (err != 0) {
        std::fprintf(stderr, "venc-run: cannot run %s: %s\n", argv[optind], std::strerror(err));
        return kCannotRun;
    }
    g_child = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "venc-run: waitpid: %s\n", std::strerror(errno));
            return kSetupFailed;
        }
    }
    g_child = 0;
    if (!state_path.empty() && !save_state(host.enclosure(), state_path)) {
        std::fprintf(stderr, "venc-run: cannot save the state to %s\n", state_path.c_str());
        return kSetupFailed;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kSetupFailed;
}
