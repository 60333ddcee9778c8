#include "ses_enc/enc_mgr/ka_cli_answer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/om_log.h"

const char *ka_cli_answer_end2str(kaSeaCliAnswerEnd end)
{
    switch (end) {
    case KA_CLI_ANSWER_WHOLE: return "whole";
    case KA_CLI_ANSWER_BROKEN: return "a segment failed";
    case KA_CLI_ANSWER_CUT: return "cut at the read limit";
    }
    return "unknown";
}

void ka_cli_answer_reset(kaSeaDataBuf *answer)
{
    if (!answer)
        return;
    answer->data = nullptr;
    answer->len = 0;
}

int ka_cli_answer_append(kaSeaDataBuf *answer, std::span<const uint8_t> segment)
{
    if (!answer || segment.empty())
        return 0;
    // Summed in 64 bits, since a 32-bit sum could wrap and slip past the limit.
    const uint64_t total = uint64_t{answer->len} + segment.size();
    if (total > UINT32_MAX)
        return 0x5001;
    kaSeaDataBuf grown = {};
    int rc = kaSeaGetDataBuf(&grown, static_cast<uint32_t>(total));
    if (rc != 0)
        return rc;
    if (answer->len)
        std::memcpy(grown.data, answer->data, answer->len);
    std::memcpy(grown.data + answer->len, segment.data(), segment.size());
    // The old buffer goes last, so a failed allocation above leaves the previous answer intact.
    if (answer->data)
        kaSeaRelDataBuf(answer);
    *answer = grown;
    return 0;
}

uint32_t ka_cli_answer_finish(uint32_t rc, kaSeaDataBuf *answer)
{
    if (!answer)
        return rc;
    if (rc != 0) {
        if (answer->data)
            kaSeaRelDataBuf(answer);
        ka_cli_answer_reset(answer);
        return rc;
    }
    kaSeaLogHexDump("cli over ses response data", answer->data, answer->len);
    return 0;
}

bool ka_cli_answer_next_read(int64_t *reads_left, kaSeaCliAnswerEnd *end)
{
    if (--*reads_left >= 0)
        return true;
    KA_LOG_WARN("cli cmds max retry reached");
    *end = KA_CLI_ANSWER_CUT;
    return false;
}

void ka_cli_sleep_ms(uint32_t ms)
{
    timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep() stores the time left in ts, so the next round sleeps just the
    // rest.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

namespace {

bool s_answer_has(const kaSeaDataBuf &answer, const char *expected)
{
    // The explicit length bounds the search, so the answer needs no terminating NUL.
    std::string_view hay(reinterpret_cast<const char *>(answer.data), answer.len);
    return hay.find(expected) != std::string_view::npos;
}

} // namespace

uint32_t ka_cli_run_checked(ka_cli_exchange_fn run, void *ctx, const char *cmd,
                            const char *expected, unsigned runs, const char *fail_text)
{
    uint32_t rc = 0;
    // The first success ends the loop; otherwise the last error is returned. With runs at 0
    // nothing is executed and the result is 0.
    for (unsigned i = 0; i < runs; i++) {
        kaSeaDataBuf answer = {};
        rc = run(ctx, cmd, &answer);
        /* Commands that reboot the expander answer nothing: that is success. */
        if (rc == 0 && answer.len != 0 && expected && !s_answer_has(answer, expected))
            rc = 17;
        if (answer.data)
            kaSeaRelDataBuf(&answer);
        if (rc == 0) {
            printf("execute cli cmd <%s> ok !\n", cmd);
            fflush(stdout);
            return 0;
        }
        printf("execute cli cmd <%s> %s !\n", cmd, fail_text);
        fflush(stdout);
        ka_cli_sleep_ms(1000);
    }
    return rc;
}
