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

namespace {

constexpr const char *version_str = "0.6 20150409";
constexpr int s_exit_usage = 1;
constexpr int s_exit_failed = 2;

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

/* One row per state: its work and what it needs. */
using s_state_fn = int (*)(kaFwUpgradMgr *mgr, const kaFwStateArgs *args);
struct s_state_row {
    int state;
    s_state_fn work;
    bool needs_file;
    bool pmc_only;
};
constexpr s_state_row s_states[] = {
    {1, kaFwStatePackage, true, false},
    {2, kaFwStateVpdReset, false, true},
    {3, kaFwStateQuery, false, false},
    {4, kaFwStateImage, true, false},
    {5, kaFwStateToggle, false, true},
    {6, kaFwStateReset, false, false},
    {7, kaFwStateStore, true, true},
    {8, kaFwStateRestore, true, true},
};

const s_state_row *s_find_state(int state)
{
    for (const s_state_row &r : s_states)
        if (r.state == state)
            return &r;
    return nullptr;
}

/* A path the manager record can hold. */
bool s_path_fits(const char *path)
{
    return std::strlen(path) < KA_FW_MGR_PATH_MAX;
}

/* A buffer id written as decimal 0 to 255 (leading zeros allowed). */
bool s_parse_buffer_id(const char *text, uint8_t *id)
{
    const size_t n = std::strlen(text);
    if (n == 0 || std::strspn(text, "0123456789") != n)
        return false;
    unsigned v = 0;
    for (size_t i = 0; i < n; i++) {
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        if (v > 255)
            return false;
    }
    *id = static_cast<uint8_t>(v);
    return true;
}

} // namespace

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

int main(int argc, char **argv)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);

    const char *device = nullptr;
    const char *file = nullptr;
    int state = 0;
    kaFwStateArgs args = {nullptr, KA_SEA_UPGRADE_STRING_OUT, 0, false, false, false};
    bool bad = false;
    int c;
    while (!bad && (c = getopt_long(argc, argv, "d:f:p:b:S:R:C:qrlmswticoavnVh", long_opts, nullptr)) != -1) {
        switch (c) {
        case 'd':
            device = optarg;
            bad = !s_path_fits(optarg);
            break;
        case 'p':
            file = optarg;
            bad = !s_path_fits(optarg);
            if (state == 0 || state == 6)
                state = 1;
            break;
        case 'f':
            file = optarg;
            bad = !s_path_fits(optarg);
            if (state == 0)
                state = 4;
            break;
        case 'q': state = 3; break;
        case 'r':
            args.reset = true;
            if (state == 0)
                state = 6;
            break;
        case 'v': state = 2; break;
        case 't': state = 5; break;
        case 'c': args.config = true; break;
        case 'i': args.image = true; break;
        case 'm': args.method = KA_SEA_UPGRADE_MICROCODE; break;
        case 's': args.method = KA_SEA_UPGRADE_STRING_OUT; break;
        case 'w': args.method = KA_SEA_UPGRADE_WRITE_BUFFER; break;
        case 'b': bad = !s_parse_buffer_id(optarg, &args.buffer_id); break;
        case 'S':
        case 'R':
            file = optarg;
            bad = optarg && !s_path_fits(optarg);
            state = c == 'S' ? 7 : 8;
            break;
        case 'V':
            std::printf("version: %s\n", version_str);
            return 0;
        case 'h':
            usage();
            return s_exit_usage;
        default: bad = true; break;
        }
    }
    if (bad) {
        std::printf("Invalid option or argument.\n");
        usage();
        return s_exit_usage;
    }
    const s_state_row *row = s_find_state(state);
    if (!device || !row || (state == 5 && !args.config && !args.image) || (row->needs_file && !file)) {
        usage();
        return s_exit_usage;
    }
    args.file = file;

    kaSeaEnc *enc = nullptr;
    if (kaFwUpgreadEncInit(device, &enc) != 0) {
        std::printf("Erro: Initilize JBOD failed\n");
        kaSesToolTellInitFailure(device);
        kaSeaLogClear();
        return s_exit_failed;
    }
    if (kaGetSesPlatfrom() == KA_SES_PLATFORM_LSI && row->pmc_only) {
        std::printf("LSI platform not the this function\n");
        usage();
        kaSeaEncDestroy(enc);
        kaSeaLogClear();
        return s_exit_usage;
    }

    kaFwUpgradMgr *mgr = kaGetFwUpgradMgr();
    kaInitFwUpgradMgr(enc, file);
    std::snprintf(mgr->dev_path, sizeof mgr->dev_path, "%s", device);

    const int rc = row->work(mgr, &args);
    std::fflush(stdout);

    if (mgr->enc)
        kaSeaEncDestroy(mgr->enc);
    mgr->enc = nullptr;
    kaDestoryFwUpgradMgr();
    kaSeaLogClear();
    return rc == 0 ? 0 : s_exit_failed;
}
