/*
 * sesdiag: captures what a service engineer needs to diagnose a shelf into
 * one dump file: the answers of fixed lists of expander CLI commands, the
 * output of sg_inq and sg_ses for the device and the event log; then clears
 * the log, reboots the enclosure, finds it again and captures a second time.
 *
 * The dump file is a stream of records, each a header line
 * "Execute Command: <text>" CR LF followed by the raw output.
 */
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "base/om_buf.h"
#include "base/om_log.h"
#include "base/om_util.h"
#include "ses_enc/enc_mgr/ka_cli_lsi.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_log_page.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "tools/Diagnostic/diag_tables.h"
#include "tools/utility/ka_enc_reboot.h"
#include "tools/utility/ka_enc_reset.h"
#include "tools/utility/ka_ses_platform.h"

inline constexpr size_t KA_DIAG_PATH_SIZE = 80;

/* The program's one record. */
struct kaDiagToolMgr {
    char dev_path[KA_DIAG_PATH_SIZE];  /* -d, replaced by the node found after the reboot */
    char dump_file[KA_DIAG_PATH_SIZE]; /* diag_dump_A_<time>.dat or diag_dump_B_<time>.dat */
    kaSeaEnc *enc;                     /* empty after a reset until reopened */
    kaSeaDataBuf last_sn;              /* the serial the search after the reboot looks for */
};

kaDiagToolMgr *kaGetFwUpgradMgr(void);
uint32_t kaInitDiagToolMgr(kaSeaEnc *enc);
void kaReInitDiagToolMgr(kaSeaEnc *enc);
void kaDestoryFwUpgradMgr(void);
void usage(void);
uint32_t kaSeaEncDumpDiagnosticTrace(kaDiagToolMgr *mgr);
void kaSeaDumpCommonDiagTrace(kaDiagToolMgr *mgr, const kaCliCmdEntry *main_tbl, const kaCliCmdEntry *can_tbl,
                              FILE *file);
void kaSeaLogCmd(const char *cmd, FILE *file);
uint32_t kaSegDumpShellCmdTrace(const char *entry, const char *dev_path, FILE *file);
uint32_t kaSeaEncReboot(kaDiagToolMgr *mgr);

namespace {

kaDiagToolMgr g_diagToolMgr = {};

const char *const version_str = "0.6 20150409";

const option long_opts[] = {
    {"device", required_argument, nullptr, 'd'},
    {"diagnostic", no_argument, nullptr, 'n'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

constexpr unsigned kAttempts = 3;
constexpr size_t kHeaderMax = 256;  /* header text and its NUL */
constexpr size_t kShellPiece = 1024;
constexpr uint32_t kNotFound = 17;
constexpr uint32_t kDumpFileFailed = static_cast<uint32_t>(-1);

/* How the run went beyond what its standard output shows: any failed step makes
 * the exit status 2; a dump file that cannot be written ends the dump. */
struct RunState {
    bool failed = false;
    bool write_failed = false;
};
RunState g_run;

struct CliTables {
    const kaCliCmdEntry *main;
    const kaCliCmdEntry *canister;
};

CliTables s_choose_tables(uint32_t platform, uint32_t enc_type, uint32_t canister)
{
    const bool a = canister == 0;
    if (platform == KA_SES_PLATFORM_LSI)
        return {gLsiCliCmdList, a ? gLsiCliCmdListCanA : gLsiCliCmdListCanB};
    if (enc_type == 4 || enc_type == 6)
        return {gHunaCliCmdList, a ? gHunaCliCmdListCanA : gHunaCliCmdListCanB};
    return {gCommonCliCmdList, a ? gCommonCliCmdListCanA : gCommonCliCmdListCanB};
}

/* Records the first failed write of the dump file and tells it once. */
void s_write_failure(int err)
{
    if (g_run.write_failed)
        return;
    g_run.write_failed = true;
    g_run.failed = true;
    std::fflush(stdout);
    std::fprintf(stderr, "Error: cannot write dump file %s: %s\n", g_diagToolMgr.dump_file, std::strerror(err));
}

/* Appends bytes to the dump file and flushes them; false once writing failed. */
bool s_append(FILE *file, const void *data, size_t len)
{
    if (g_run.write_failed)
        return false;
    errno = 0;
    if ((len > 0 && std::fwrite(data, 1, len, file) != len) || std::fflush(file) != 0) {
        s_write_failure(errno ? errno : EIO);
        return false;
    }
    return true;
}

/* Whatever a library printer wrote into the file reached it. */
bool s_check_file(FILE *file)
{
    if (g_run.write_failed)
        return false;
    errno = 0;
    if (std::ferror(file) || std::fflush(file) != 0) {
        s_write_failure(errno ? errno : EIO);
        return false;
    }
    return true;
}

int s_sink(void *ctx, const void *data, size_t len)
{
    return s_append(static_cast<FILE *>(ctx), data, len) ? 0 : 1;
}

/* The dump file, created anew: two runs started in one second share a
 * name, and a name planted as a link is not followed. */
FILE *s_create_dump_file(const char *name)
{
    const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w+");
    if (!f) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

uint32_t s_run_cli(uint32_t platform, kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, kaSeaCliAnswerEnd *end)
{
    if (platform == KA_SES_PLATFORM_LSI)
        return kaSeaExcLsiCliCmdEnd(kaSeaGetEncDevHandle(enc), cmd, answer, end);
    return kaSeaExcCliSesCmdEnd(enc, cmd, answer, end);
}

/* An answer kept in the dump although it did not arrive whole: one that
 * broke off fails the run; one cut at the reads allowed per command (five
 * on the PMC platform) is only told. */
void s_tell_incomplete(const char *cmd, kaSeaCliAnswerEnd end, uint32_t kept)
{
    if (end == KA_CLI_ANSWER_WHOLE)
        return;
    std::fflush(stdout);
    if (end == KA_CLI_ANSWER_CUT) {
        std::fprintf(stderr, "Warning: answer to cli cmd <%s> cut at the read limit, %u bytes kept in the dump\n",
                     cmd, kept);
        return;
    }
    g_run.failed = true;
    std::fprintf(stderr, "Error: answer to cli cmd <%s> incomplete (a segment failed), %u bytes kept in the dump\n",
                 cmd, kept);
}

/* The event log into the file after its header. False when the log is
 * listed but could not be read whole (*rc its first failed request, *dump
 * how far it got), or when the file could not be written. */
bool s_dump_event_log(kaSeaEnc *enc, FILE *file, const char *title, uint32_t *rc, kaSeaLogDump *dump = nullptr)
{
    *rc = 0;
    kaSeaLogCmd(title, file);
    if (g_run.write_failed)
        return false;
    const uint32_t r = ses_dump_log_page_whole(enc, file, dump);
    if (!s_check_file(file))
        return false;
    if (r != 0 && kaSeaIsSesPageSupport(enc, KA_SEA_LOG_PAGE) == 1) {
        g_run.failed = true;
        *rc = r;
        return false;
    }
    return true;
}

/* What a reboot that failed leaves: the first pass, and no second. */
void s_no_second_pass()
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: no second pass, the dump holds the first one only\n");
}

} // namespace

kaDiagToolMgr *kaGetFwUpgradMgr(void)
{
    return &g_diagToolMgr;
}

/* Clears the record, stores the handle, names the dump file and takes the
 * serial to look for after the reboot: the unit serial read at this
 * opening, so the shelf that is reset is the one found again; the default
 * serial only when the enclosure gave none. */
uint32_t kaInitDiagToolMgr(kaSeaEnc *enc)
{
    g_diagToolMgr = {};
    g_diagToolMgr.enc = enc;
    char when[32];
    kaSeaFmtTimeString2(when, sizeof when);
    std::snprintf(g_diagToolMgr.dump_file, sizeof g_diagToolMgr.dump_file, "diag_dump_%c_%s.dat",
                  kaSeaGetSystemBoardEntityId(enc) == 0 ? 'A' : 'B', when);
    const kaSeaDataBuf *sn = kaSeaGetSesEncStdUnistSn(enc);
    if (sn && sn->data && sn->len > 0)
        return kaSeaCopyDataBuffer(&g_diagToolMgr.last_sn, sn);
    return kaSeaSetEncDefaultSn(&g_diagToolMgr.last_sn);
}

void kaReInitDiagToolMgr(kaSeaEnc *enc)
{
    g_diagToolMgr.enc = enc;
}

void kaDestoryFwUpgradMgr(void)
{
    if (g_diagToolMgr.last_sn.len > 0)
        kaSeaRelDataBuf(&g_diagToolMgr.last_sn);
}

void usage(void)
{
    std::printf("Usage: ./exe_binary  [-r]/[-a] -d /dev/sg_xxx -p xxx.zip \n"
                "    -d | --device=/dev/sgXXX SG device.\n"
                "    -n | --diagnostic , dump diagostic log\n"
                "    -h | --help, Print this help.\n");
}

/* One header line: "Execute Command: <text>" (at most 255 characters) CR LF. */
void kaSeaLogCmd(const char *cmd, FILE *file)
{
    if (!cmd || cmd[0] == '\0' || !file)
        return;
    char line[kHeaderMax];
    const int n = std::snprintf(line, sizeof line, "Execute Command: %s", cmd);
    const size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    if (s_append(file, line, len))
        s_append(file, "\r\n", 2);
}

/* Runs one external program into the file: the table entry's words and the
 * device path, each a separate argument, no shell in between. The header
 * names the entry and the path. 0, or -1 when the program could not be
 * started. */
uint32_t kaSegDumpShellCmdTrace(const char *entry, const char *dev_path, FILE *file)
{
    const std::string text = std::string(entry) + " " + dev_path;
    kaSeaLogCmd(text.c_str(), file);
    std::printf("Exe Shell cmd: %s\n", text.c_str());
    std::fflush(stdout);

    std::vector<std::string> words;
    for (const char *p = entry; *p;) {
        while (*p == ' ')
            ++p;
        const char *q = p;
        while (*q && *q != ' ')
            ++q;
        if (q > p)
            words.emplace_back(p, q);
        p = q;
    }
    std::vector<const char *> argv;
    for (const auto &w : words)
        argv.push_back(w.c_str());
    argv.push_back(dev_path);
    argv.push_back(nullptr);
    return exec_cmd_stream(argv.data(), kShellPiece, s_sink, file) == 0 ? 0 : kDumpFileFailed;
}

/* One pass: the main table, the canister's table, then the external
 * programs. */
void kaSeaDumpCommonDiagTrace(kaDiagToolMgr *mgr, const kaCliCmdEntry *main_tbl, const kaCliCmdEntry *can_tbl,
                              FILE *file)
{
    const uint32_t platform = kaGetSesPlatfrom();
    for (const kaCliCmdEntry *tbl : {main_tbl, can_tbl}) {
        for (const kaCliCmdEntry *e = tbl; e->cmd; ++e) {
            bool ok = false;
            for (unsigned attempt = 0; attempt < kAttempts && !ok; ++attempt) {
                kaSeaLogCmd(e->cmd, file);
                if (g_run.write_failed)
                    return;
                kaSeaDataBuf answer = {};
                kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
                if (s_run_cli(platform, mgr->enc, e->cmd, &answer, &end) == 0) {
                    ok = true;
                    std::printf("execute cli cmd <%s> ok !\n", e->cmd);
                    if (answer.len > 0)
                        s_append(file, answer.data, answer.len);
                    s_tell_incomplete(e->cmd, end, answer.len);
                    if (answer.data)
                        kaSeaRelDataBuf(&answer);
                } else {
                    std::printf("execute cli cmd <%s> fail !\n", e->cmd);
                }
                std::fflush(stdout);
                if (g_run.write_failed)
                    return;
            }
            if (!ok) {
                g_run.failed = true;
                std::fflush(stdout);
                std::fprintf(stderr, "Error: cli cmd <%s> failed %u times, the dump holds no answer to it\n", e->cmd,
                             kAttempts);
            }
        }
    }
    for (const kaCliCmdEntry *e = gShellCmdList; e->cmd; ++e) {
        int err = 0;
        bool started = false;
        for (unsigned attempt = 0; attempt < kAttempts && !started; ++attempt) {
            started = kaSegDumpShellCmdTrace(e->cmd, mgr->dev_path, file) == 0;
            if (!started)
                err = errno;
            if (g_run.write_failed)
                return;
        }
        if (!started) {
            g_run.failed = true;
            std::fflush(stdout);
            std::fprintf(stderr, "Error: cannot run %s: %s\n", e->cmd, std::strerror(err));
        }
    }
}

/* Reset, find the enclosure again by the unit serial read at the first
 * opening (a reboot keeps it), and open it. 0; the refused reset's result;
 * the reboot's failure (not found, no sign of a reboot, not told apart from
 * another shelf); the open+init family's result, or 2 when the device
 * cannot be opened. Every failure is told on standard error. */
uint32_t kaSeaEncReboot(kaDiagToolMgr *mgr)
{
    char node[KA_SEA_NODE_NAME_SIZE] = "";
    const uint32_t rc = kaSeaEncRebootFind(&mgr->enc, nullptr, kaSeaRebootMatchFor(&mgr->last_sn), &mgr->last_sn, node,
                                           nullptr);
    if (rc != 0) {
        s_no_second_pass();
        return rc;
    }
    std::snprintf(mgr->dev_path, sizeof mgr->dev_path, "%s", node);

    std::fflush(stdout);
    kaSeaEnc *enc = nullptr;
    const uint32_t init = kaDiagToolEncReopen(mgr->dev_path, &enc);
    if (init != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: cannot reopen %s after reboot\n", mgr->dev_path);
        s_no_second_pass();
        return init;
    }
    kaReInitDiagToolMgr(enc);
    return 0;
}

/* The whole dump; the reboot's result, or -1 when the dump file cannot be
 * created. */
uint32_t kaSeaEncDumpDiagnosticTrace(kaDiagToolMgr *mgr)
{
    const uint32_t canister = kaSeaGetSystemBoardEntityId(mgr->enc);
    const uint32_t enc_type = kaSeaGetEncType(mgr->enc);
    std::printf("RVK JBOD self diagnostic...\n");
    std::fflush(stdout);

    FILE *file = s_create_dump_file(mgr->dump_file);
    if (!file) {
        const int err = errno;
        g_run.failed = true;
        std::fprintf(stderr, "Error: cannot create dump file %s: %s\n", mgr->dump_file, std::strerror(err));
        return kDumpFileFailed;
    }

    uint32_t result = kNotFound;
    do {
        const CliTables first = s_choose_tables(kaGetSesPlatfrom(), enc_type, canister);
        kaSeaDumpCommonDiagTrace(mgr, first.main, first.canister, file);
        if (g_run.write_failed)
            break;

        uint32_t log_rc = 0;
        kaSeaLogDump saved{};
        const bool captured = s_dump_event_log(mgr->enc, file, "page log get before reboot", &log_rc, &saved);
        if (g_run.write_failed)
            break;

        kaSeaLogCmd("log clear", file);
        if (g_run.write_failed)
            break;
        if (captured) {
            const uint32_t rc = kaGetSesPlatfrom() == KA_SES_PLATFORM_LSI
                                    ? kaSeaExcLsiCliCmdAndCheckResult(kaSeaGetEncDevHandle(mgr->enc), "log clear", nullptr)
                                    : kaSeaExcCliSesCmdAndCheckResult(mgr->enc, "log clear", nullptr);
            std::printf("execute cli cmd <log clear> %s !\n", rc == 0 ? "ok" : "fail");
            std::fflush(stdout);
            if (rc != 0) {
                g_run.failed = true;
                char why[160];
                std::fprintf(stderr, "Error: log clear failed (%s), the event log stays on the enclosure\n",
                             kaSesToolFailureWords(static_cast<int>(rc), why, sizeof why));
            }
        } else {
            /* A log never saved, or saved in part, is not erased. */
            std::fflush(stdout);
            if (saved.announced == 0 && saved.saved == 0)
                std::fprintf(stderr, "Error: event log not captured, log clear skipped\n");
            else
                std::fprintf(stderr, "Error: event log incomplete: %u of %u entries saved in the dump, log clear skipped\n",
                             saved.saved, std::max(saved.announced, saved.saved) + saved.left_out);
        }

        kaSeaLogCmd("system reboot", file);
        if (g_run.write_failed)
            break;
        result = kaSeaEncReboot(mgr);
        if (result != 0) {
            g_run.failed = true;
            break;
        }

        if (!s_dump_event_log(mgr->enc, file, "page log get after reboot", &log_rc)) {
            if (g_run.write_failed)
                break;
            std::fflush(stdout);
            char why[160];
            std::fprintf(stderr, "Error: event log not captured after reboot (%s)\n",
                         kaSesToolFailureWords(static_cast<int>(log_rc), why, sizeof why));
        }
        const CliTables second = s_choose_tables(kaGetSesPlatfrom(), enc_type, canister);
        kaSeaDumpCommonDiagTrace(mgr, second.main, second.canister, file);
    } while (false);

    if (std::fclose(file) != 0)
        s_write_failure(errno ? errno : EIO);
    std::printf("Dump log finished!\n");
    std::fflush(stdout);
    return result;
}

int main(int argc, char **argv)
{
    kaSeaSettingsSelect(&g_settings_sesdiag);

    const char *device = nullptr;
    bool dump = false;
    int c;
    while ((c = getopt_long(argc, argv, "d:nVh", long_opts, nullptr)) != -1) {
        switch (c) {
        case 'd':
            device = optarg;
            /* The record holds 79 characters; a longer path is refused, not cut. */
            if (std::strlen(device) >= KA_DIAG_PATH_SIZE) {
                std::printf("Invalid option or argument.\n");
                usage();
                return 1;
            }
            break;
        case 'n': dump = true; break;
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
    if (!device || !dump) {
        usage();
        return 1;
    }

    kaSeaEnc *enc = nullptr;
    if (kaDiagToolEncInit(device, &enc) != 0) {
        std::printf("Erro: Initilize JBOD failed\n");
        kaSesToolTellInitFailure(device);
        kaSeaLogClear();
        return 2;
    }
    if (kaInitDiagToolMgr(enc) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: out of memory\n");
        kaSeaEncDestroy(enc);
        kaSeaLogClear();
        return 2;
    }
    std::snprintf(g_diagToolMgr.dev_path, sizeof g_diagToolMgr.dev_path, "%s", device);

    const uint32_t rc = kaSeaEncDumpDiagnosticTrace(&g_diagToolMgr);

    if (g_diagToolMgr.enc)
        kaSeaEncDestroy(g_diagToolMgr.enc);
    g_diagToolMgr.enc = nullptr;
    kaDestoryFwUpgradMgr();
    kaSeaLogClear();
    return rc == 0 && !g_run.failed ? 0 : 2;
}
