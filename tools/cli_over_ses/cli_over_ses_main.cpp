/*
 * sesshell: the expander firmware's command line through one SES sg device,
 * as an interactive shell or one command given with -c.
 */
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "base/ka_settings.h"
#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "tools/utility/ka_cli_shell.h"
#include "tools/utility/ka_ses_platform.h"

/* The program's one record: the enclosure it opened. */
struct kaCliOverSesToolMgr {
    kaSeaEnc *enc;
};

namespace {

kaCliOverSesToolMgr g_cliToolMgr = {nullptr};

const char *const version_str = "r671 Fri Dec 18 15:35:53 CST 2015";

const option long_opts[] = {
    {"device", required_argument, nullptr, 'd'},
    {"cmd", required_argument, nullptr, 'c'},
    {"cli_over_ses", no_argument, nullptr, 'o'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

kaCliOverSesToolMgr *kaGetFwUpgradMgr(void)
{
    return &g_cliToolMgr;
}

int kaInitCliOverSesToolMgr(kaSeaEnc *enc)
{
    g_cliToolMgr.enc = enc;
    return 0;
}

/* The record owns nothing: the handle is destroyed by main. */
void kaDestoryFwUpgradMgr(void)
{
    g_cliToolMgr.enc = nullptr;
}

void usage(void)
{
    std::printf("Usage: ./exe_binary -d /dev/sg_XXX [-o] -c 'xxx' \n"
                "    -d | --device=/dev/sgXXX SG device.\n"
                "    -o | --cli_over_ses.\n"
                "    -c | --cmd shell mode, without no interaction.\n"
                "    -V | --version, current svn build version\n"
                "    -h | --help, Print this help.\n");
}

int main(int argc, char **argv)
{
    kaSeaSettingsSelect(&g_settings_sesshell);

    const char *device = nullptr;
    const char *cli_cmd = nullptr;
    int c;
    while ((c = getopt_long(argc, argv, "d:c:oVh", long_opts, nullptr)) != -1) {
        switch (c) {
        case 'd': device = optarg; break;
        case 'c': cli_cmd = optarg; break;
        case 'o': break; /* CLI over SES is the only mode */
        case 'V':
            std::printf("version: %s\n", version_str);
            return 0;
        case 'h':
            usage();
            return 1;
        default:
            std::printf("Invalid option or argument.\n");
            usage();
            return 1;
        }
    }
    if (!device) {
        usage();
        return 1;
    }
    /* Refused before anything is opened: a longer command cannot be sent whole. */
    if (cli_cmd && std::strlen(cli_cmd) > KA_SES_CLI_LINE_MAX) {
        std::printf("Error: the command is longer than %zu characters.\n", KA_SES_CLI_LINE_MAX);
        usage();
        return 1;
    }

    kaSeaEnc *enc = nullptr;
    if (kaCliOverSesToolEncInit(device, &enc) != 0) {
        std::printf("Erro: Initilize JBOD failed\n");
        kaSesToolTellInitFailure(device);
        kaSeaLogClear();
        return 2;
    }
    kaInitCliOverSesToolMgr(enc);

    /* A failed one-shot command prints no answer; it is told on standard
     * error and in the exit status. A command that fails in the shell is
     * reported there and the shell goes on. */
    int status = 0;
    if (cli_cmd) {
        std::printf("cli_cmd = %s\n", cli_cmd);
        const uint32_t rc = kaSesCliOverSesWOInteraction(enc, cli_cmd);
        if (rc == KA_SES_CLI_INCOMPLETE) {
            status = 2; /* already told after the answer */
        } else if (rc != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "Error: cli command failed (%u)\n", rc);
            status = 2;
        }
    } else {
        kaSesCliOverSesLoop(enc);
    }

    kaSeaEncDestroy(enc);
    kaDestoryFwUpgradMgr();
    kaSeaLogClear();
    return status;
}
