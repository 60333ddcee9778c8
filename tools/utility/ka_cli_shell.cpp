/* The interactive CLI shell and the one-shot command. */
#include "tools/utility/ka_cli_shell.h"

#include <cctype>
#include <cstring>

#include "base/om_buf.h"
#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_cli_lsi.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "tools/utility/ka_ses_platform.h"

namespace {

// 1279 characters and the NUL, 1280 bytes in all.
constexpr size_t kLineBuf = KA_SES_CLI_LINE_MAX + 1;

/* Send one command by the stored platform's transport; the answer is the
 * caller's on success, *end tells how it ended. */
uint32_t s_run_cli_cmd(kaSeaEnc *enc, int fd, char *cmd, kaSeaDataBuf *answer, bool *skipped,
                       kaSeaCliAnswerEnd *end)
{
    *skipped = false;
    *end = KA_CLI_ANSWER_WHOLE;
    if (kaGetSesPlatfrom() == KA_SES_PLATFORM_LSI) {
        kaSeaFilterInputCmd(cmd, cmd);
        if (cmd[0] == '\0') {
            *skipped = true;
            return 0;
        }
        return kaSeaExcLsiCliCmdEnd(fd, cmd, answer, end);
    }
    return kaSeaExcCliSesCmdEnd(enc, cmd, answer, end);
}

/* Prints what arrived; an answer that did not arrive whole is told on
 * standard error after it. False for such an answer. */
bool s_print_answer(kaSeaDataBuf *answer, kaSeaCliAnswerEnd end)
{
    const uint32_t len = answer->len;
    if (answer->data && answer->len)
        std::fwrite(answer->data, 1, answer->len, stdout);
    std::fflush(stdout);
    if (answer->data)
        kaSeaRelDataBuf(answer);
    if (end == KA_CLI_ANSWER_WHOLE)
        return true;
    std::fprintf(stderr, "Error: the answer is incomplete (%s after %u bytes)\n", ka_cli_answer_end2str(end),
                 len);
    std::fflush(stderr);
    return false;
}

} // namespace

const char *kaSesGetCliOverSesPrompt(int canister)
{
    if (kaGetSesPlatfrom() == KA_SES_PLATFORM_LSI)
        return "CLI Shell $";
    // 3 becomes 1 and 4 becomes 2, while 5 becomes 3 and falls to the default.
    if (canister > 2)
        canister -= 2;
    switch (canister) {
    case 1: return "ESCE A $";
    case 2: return "ESCE B $";
    default: return "ESCE ? $";
    }
}

void kaSeaFilterInputCmd(char *dst, const char *src)
{
    size_t out = 0;
    for (size_t in = 0; src[in] != '\0'; in++) {
        // The character tests are undefined for negative values, which a plain char above 127 may
        // have.
        const unsigned char c = static_cast<unsigned char>(src[in]);
        if (c == '"' || c == '\'' || std::iscntrl(c) || !std::isprint(c))
            continue;
        dst[out++] = static_cast<char>(c);
    }
    dst[out] = '\0';
}

long kaSesCliOneShotConvert(char *dst, size_t cap, const char *src)
{
    if (cap == 0)
        return -1;
    size_t out = 0;
    for (size_t in = 0; src[in] != '\0'; in++) {
        // Keeps one byte for the NUL: with a cap of 4, "a##b" fits as "a b", while "abcd" is
        // turned down.
        if (out + 1 >= cap) {
            dst[0] = '\0';
            return -1;
        }
        // Looking one ahead stays within the string, as the next byte is at worst its NUL. Pairs
        // are taken from the left, so "###" gives a blank and one "#".
        if (src[in] == '#' && src[in + 1] == '#') {
            dst[out++] = ' ';
            in++;
        } else {
            dst[out++] = src[in];
        }
    }
    dst[out] = '\0';
    return static_cast<long>(out);
}

int kaSesCliReadLine(FILE *in, char *buf, size_t cap)
{
    size_t n = 0;
    bool overflow = false;
    int c = EOF;
    while ((c = std::getc(in)) != EOF) {
        // Once set, overflow stays set while reading goes on to the line end, so the next call
        // starts on a fresh line. With a cap of 4, "ab" and its line end fit, "abc" and its line
        // end do not.
        if (n + 1 >= cap)
            overflow = true;
        if (!overflow)
            buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (cap)
        buf[overflow ? 0 : n] = '\0';
    if (overflow)
        return -1;
    // A last line without a line end still counts as a line; the call after it returns 0.
    return (n == 0 && c == EOF) ? 0 : 1;
}

void kaSesCliOverSesLoop(kaSeaEnc *enc)
{
    const int canister = static_cast<int>(kaSeaGetSystemBoardEntityId(enc)) + 1;
    const int fd = kaSeaGetEncDevHandle(enc);
    char line[kLineBuf];

    std::printf("enter cli over ses shell\n");
    std::printf("input 'quit' to exit\n");
    for (;;) {
        std::printf("\n%s ", kaSesGetCliOverSesPrompt(canister));
        std::fflush(stdout);
        std::fflush(stderr);

        std::memset(line, 0, sizeof line);
        const int got = kaSesCliReadLine(stdin, line, sizeof line);
        if (got == 0)
            break;
        if (got < 0) {
            /* Its tail must not reach the expander as a command of its own. */
            std::printf("Cli command line too long (more than %zu characters), not sent\n",
                        KA_SES_CLI_LINE_MAX - 1);
            continue;
        }
        if (std::strncmp(line, "quit", 4) == 0)
            break;

        kaSeaDataBuf answer = {nullptr, 0};
        bool skipped = false;
        kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
        const uint32_t rc = s_run_cli_cmd(enc, fd, line, &answer, &skipped, &end);
        if (skipped)
            continue;
        if (rc != 0) {
            std::printf("Cli command process failed\n");
            KA_LOG_WARN("cli command failed: %u", rc);
            continue;
        }
        s_print_answer(&answer, end);
    }
    std::printf("exit cli over ses shell\n");
    std::fflush(stdout);
}

uint32_t kaSesCliOverSesWOInteraction(kaSeaEnc *enc, const char *cmd)
{
    if (!cmd)
        return 0;
    char text[kLineBuf];
    if (kaSesCliOneShotConvert(text, sizeof text, cmd) < 0) {
        KA_LOG_WARN("cli command longer than %zu characters, not sent", KA_SES_CLI_LINE_MAX);
        return KA_SEA_DATABUF_BAD_ARG;
    }
    std::fflush(stdout);
    std::fflush(stderr);

    kaSeaDataBuf answer = {nullptr, 0};
    bool skipped = false;
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    const uint32_t rc = s_run_cli_cmd(enc, kaSeaGetEncDevHandle(enc), text, &answer, &skipped, &end);
    if (skipped)
        return 0;
    if (rc != 0) {
        KA_LOG_WARN("cli command failed: %u", rc);
        return rc;
    }
    return s_print_answer(&answer, end) ? 0 : KA_SES_CLI_INCOMPLETE;
}
