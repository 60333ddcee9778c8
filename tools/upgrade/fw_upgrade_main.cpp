/*
 * sesfwup: firmware upgrade, reset, revision query, VPD reset and FRU store
 * and restore of one enclosure through its SES sg device.
 *
 * Exit status: 0 when the state's work succeeded; 1 for usage errors, the
 * LSI refusal and a command-line device that cannot be opened; 2 when the
 * initialisation or the work failed.
 */
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ka_settings.h"
#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/ses/ka_ses_fw.h"
#include "tools/upgrade/ka_fw_upgrade_mgr.h"
#include "tools/upgrade/ka_fw_upgrade_proc.h"
#include "tools/utility/ka_ses_platform.h"

void usage(void)
{
    std::printf("Usage: ./exe_binary  [-r]/[-a] -d /dev/sg_xxx -p xxx.zip \n"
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
                "    -h | --help, Print this help.\n");
}

namespace {

constexpr const char *version_str = "0.6 20150409";
constexpr int s_exit_usage = 1;
constexpr int s_exit_failed = 2;
/* s_parse: the command line is parsed and the run goes on. */
constexpr int s_parse_done = -1;

// The null flag in each entry makes getopt_long return the short letter, so both spellings share
// one switch case. The all-zero entry ends the table.
const option long_opts[] = {
    {"device", required_argument, nullptr, 'd'},
    {"package", required_argument, nullptr, 'p'},
    {"file", required_argument, nullptr, 'f'},
    {"query", no_argument, nullptr, 'q'},
    {"reset", no_argument, nullptr, 'r'},
    {"toggle", no_argument, nullptr, 't'},
    {"config", no_argument, nullptr, 'c'},
    {"image", no_argument, nullptr, 'i'},
    {"microcode", no_argument, nullptr, 'm'},
    {"string_out", no_argument, nullptr, 's'},
    {"write_buffer", no_argument, nullptr, 'w'},
    {"store", no_argument, nullptr, 'S'},
    {"restore", no_argument, nullptr, 'R'},
    {"legacy", no_argument, nullptr, 'l'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

/* The states of the command line; one run is one state. */
enum : int {
    KA_FW_STATE_NONE = 0,
    KA_FW_STATE_PACKAGE = 1,
    KA_FW_STATE_VPD_RESET = 2,
    KA_FW_STATE_QUERY = 3,
    KA_FW_STATE_IMAGE = 4,
    KA_FW_STATE_TOGGLE = 5,
    KA_FW_STATE_RESET = 6,
    KA_FW_STATE_STORE = 7,
    KA_FW_STATE_RESTORE = 8,
};

constexpr unsigned s_from(int state)
{
    return 1u << state;
}
constexpr unsigned s_from_any = ~0u;

/* One row per state: the option that chooses it, the states it takes over
 * from, its work and what it needs. */
using s_state_fn = int (*)(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);
struct s_state_row {
    int state;
    int option;
    unsigned from;
    s_state_fn work;
    bool needs_file;
    bool needs_partition; /* -c or -i */
    bool pmc_only;
};
constexpr s_state_row s_states[] = {
    {KA_FW_STATE_PACKAGE, 'p', s_from(KA_FW_STATE_NONE) | s_from(KA_FW_STATE_RESET), kaFwStatePackage, true,
     false, false},
    {KA_FW_STATE_VPD_RESET, 'v', s_from_any, kaFwStateVpdReset, false, false, true},
    {KA_FW_STATE_QUERY, 'q', s_from_any, kaFwStateQuery, false, false, false},
    {KA_FW_STATE_IMAGE, 'f', s_from(KA_FW_STATE_NONE), kaFwStateImage, true, false, false},
    {KA_FW_STATE_TOGGLE, 't', s_from_any, kaFwStateToggle, false, true, true},
    {KA_FW_STATE_RESET, 'r', s_from(KA_FW_STATE_NONE), kaFwStateReset, false, false, false},
    {KA_FW_STATE_STORE, 'S', s_from_any, kaFwStateStore, true, false, true},
    {KA_FW_STATE_RESTORE, 'R', s_from_any, kaFwStateRestore, true, false, true},
};

// Returns null for a number without a row. This includes 0, the value main keeps when no option
// chose any work.
const s_state_row *s_find_state(int state)
{
    for (const s_state_row &r : s_states)
        if (r.state == state)
            return &r;
    return nullptr;
}

/* What the command line asks for. */
struct s_cmdline {
    const char *device = nullptr;
    int state = KA_FW_STATE_NONE;
    kaFwStateArgs args = {nullptr, KA_SEA_UPGRADE_STRING_OUT, 0, false, false, false};
};

/* A path the manager record can hold. */
bool s_path_fits(const char *path)
{
    // Strictly less, to leave room for the NUL. The path must not be null.
    return std::strlen(path) < KA_FW_MGR_PATH_MAX;
}

/* A buffer id written as decimal 0 to 255 (leading zeros allowed). */
bool s_parse_buffer_id(const char *text, uint8_t *id)
{
    const size_t n = std::strlen(text);
    // Refuses the empty string, signs, blanks and hex forms, so the loop below sees digits only.
    if (n == 0 || std::strspn(text, "0123456789") != n)
        return false;
    unsigned v = 0;
    for (size_t i = 0; i < n; i++) {
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        // Checking after each digit keeps v at 2559 or less, so a long digit string cannot
        // overflow it. "256" goes 2, 25, 256 and is refused, while "007" gives 7. On failure *id
        // is left unchanged.
        if (v > 255)
            return false;
    }
    *id = static_cast<uint8_t>(v);
    return true;
}

/* The values option c sets; false for an option or argument refused. */
bool s_apply_values(int c, const char *arg, s_cmdline &cl)
{
    switch (c) {
    case 'd':
        cl.device = arg;
        return s_path_fits(arg);
    case 'p':
    case 'f':
        cl.args.file = arg;
        return s_path_fits(arg);
    case 'S':
    case 'R': /* no argument for --store and --restore */
        cl.args.file = arg;
        return !arg || s_path_fits(arg);
    case 'r': cl.args.reset = true; return true;
    case 'c': cl.args.config = true; return true;
    case 'i': cl.args.image = true; return true;
    case 'm': cl.args.method = KA_SEA_UPGRADE_MICROCODE; return true;
    case 's': cl.args.method = KA_SEA_UPGRADE_STRING_OUT; return true;
    case 'w': cl.args.method = KA_SEA_UPGRADE_WRITE_BUFFER; return true;
    case 'b': return s_parse_buffer_id(arg, &cl.args.buffer_id);
    case 'q':
    case 'v':
    case 't': return true;
    default: return false;
    }
}

/* The state option c chooses, when it takes over from the state so far. */
void s_choose_state(int c, s_cmdline &cl)
{
    for (const s_state_row &r : s_states) {
        if (r.option != c)
            continue;
        if (r.from & s_from(cl.state))
            cl.state = r.state;
        return;
    }
}

/* Parses the options in their order into cl: s_parse_done, or the exit
 * status when the parse ends the run (the version, the help, or the first
 * option refused). */
int s_parse(int argc, char **argv, s_cmdline &cl)
{
    int c;
    while ((c = getopt_long(argc, argv, "d:f:p:b:S:R:C:qrlmswticoavnVh", long_opts, nullptr)) != -1) {
        if (c == 'V') {
            std::printf("version: %s\n", version_str);
            return 0;
        }
        if (c == 'h') {
            usage();
            return s_exit_usage;
        }
        if (!s_apply_values(c, optarg, cl)) {
            std::printf("Invalid option or argument.\n");
            usage();
            return s_exit_usage;
        }
        s_choose_state(c, cl);
    }
    return s_parse_done;
}

/* The row of the state chosen, when the command line names a device and
 * what the state needs; else null. */
const s_state_row *s_checked_state(const s_cmdline &cl)
{
    const s_state_row *row = s_find_state(cl.state);
    if (!cl.device || !row || (row->needs_partition && !cl.args.config && !cl.args.image) ||
        (row->needs_file && !cl.args.file))
        return nullptr;
    return row;
}

/* Opens the enclosure, runs the state's work on the manager record and
 * tears down; the exit status. */
int s_run(const s_cmdline &cl, const s_state_row &row)
{
    kaSeaEnc *enc = nullptr;
    if (kaFwUpgreadEncInit(cl.device, &enc) != 0) {
        std::printf("Erro: Initilize JBOD failed\n");
        kaSesToolTellInitFailure(cl.device);
        kaSeaLogClear();
        return s_exit_failed;
    }
    if (kaGetSesPlatfrom() == KA_SES_PLATFORM_LSI && row.pmc_only) {
        std::printf("LSI platform not the this function\n");
        usage();
        kaSeaEncDestroy(enc);
        kaSeaLogClear();
        return s_exit_usage;
    }

    kaFwUpgradMgr *mgr = kaGetFwUpgradMgr();
    kaInitFwUpgradMgr(enc, cl.args.file);
    std::snprintf(mgr->dev_path, sizeof mgr->dev_path, "%s", cl.device);

    const int rc = row.work(mgr, &cl.args);
    std::fflush(stdout);

    if (mgr->enc)
        kaSeaEncDestroy(mgr->enc);
    mgr->enc = nullptr;
    kaDestoryFwUpgradMgr();
    kaSeaLogClear();
    return rc == 0 ? 0 : s_exit_failed;
}

} // namespace

int main(int argc, char **argv)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    s_cmdline cl;
    if (const int status = s_parse(argc, argv, cl); status != s_parse_done)
        return status;
    const s_state_row *row = s_checked_state(cl);
    if (!row) {
        usage();
        return s_exit_usage;
    }
    return s_run(cl, *row);
}
