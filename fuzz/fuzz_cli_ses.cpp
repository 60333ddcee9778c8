/*
 * The CLI-over-SES answer decoders on arbitrary status pages.
 *
 * Input: byte 0 picks the program (its frame, more-data rule and progress
 * lines), bytes 1-2 the sequence number or the requested offset, the rest is
 * the page as received. Every accepted page may add at most the bytes that
 * follow its header to the answer.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"

namespace {

const kaSeaSettings *const g_programs[] = {&g_settings_sesdiag, &g_settings_sesshell,
                                           &g_settings_sesfwup};

/* The decoders show progress lines on standard output: keep them quiet. */
const bool g_quiet = [] {
    return freopen("/dev/null", "w", stdout) != nullptr;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)g_quiet;
    if (size < 3)
        return 0;
    const kaSeaSettings *prog = g_programs[data[0] % 3];
    kaSeaSettingsSelect(prog);
    const uint16_t key = static_cast<uint16_t>(data[1] << 8 | data[2]);
    const uint8_t *page = data + 3;
    const uint32_t len = static_cast<uint32_t>(size - 3);

    kaSeaDataBuf answer = {};
    if (prog->cli_ses.frame == KA_SEA_CLI_FRAME_OFFSET) {
        uint16_t seg_len = 0;
        /* A status byte of 4 reads like a rejected page; both end the
         * exchange alike, so only the bytes kept are checked here. */
        s_decode_cli_over_ses_offset_status(key, page, len, &answer, &seg_len);
        if (answer.len != seg_len || (len >= 11 ? answer.len > len - 11 : answer.len != 0))
            abort();
    } else {
        const int rc = s_decode_cli_over_ses_status(key, page, len, &answer);
        if (rc != KA_CLI_SES_LAST && rc != KA_CLI_SES_MORE && rc != KA_CLI_SES_REJECTED)
            abort();
        if (rc == KA_CLI_SES_REJECTED && answer.len != 0)
            abort();
        if (len >= 14 ? answer.len > len - 14 : answer.len != 0)
            abort();
    }
    if (answer.data)
        kaSeaRelDataBuf(&answer);
    kaSeaSettingsSelect(nullptr);
    return 0;
}
