/* The CLI-over-SES exchange: one command, its answer paged in. */
#include "ses_enc/enc_mgr/ka_cli_ses.h"

#include <cassert>
#include <cstring>

#include "base/ka_settings.h"
#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"
#include "ses_enc/ses/ka_diag_page.h"

namespace {

/* Sequence number of the next sequenced request; process-wide. */
uint16_t cmd_seq_num = 0;
// Put into the request by s_send_request; the answer loop advances by the length each page
// reports, not by this number.
constexpr uint16_t kOffSegLen = 1024; /* segment length asked for in the offset frame */
constexpr unsigned kCheckRuns = 3;

/* Build the request, send it, and release it when the send refused it. */
uint32_t s_send_request(kaSeaEnc *enc, uint8_t page_code, const char *cmd, uint16_t seq,
                        uint16_t offset)
{
    // The length already depends on the configured frame, so the same setting must still hold when
    // the filler is chosen below. Otherwise the filler's exact size check refuses the record.
    const int len = s_cacl_cli_over_ses_ctl_len(cmd);
    if (len < 0) {
        KA_LOG_WARN("cli command of %zu bytes does not fit the request page", strlen(cmd));
        return 10;
    }
    kaSeaDataBuf req = {};
    uint32_t rc = static_cast<uint32_t>(kaSeaGetDataBuf(&req, static_cast<uint32_t>(len)));
    if (rc != 0)
        return rc;
    if (kaSeaSettingsGet()->cli_ses.frame == KA_SEA_CLI_FRAME_OFFSET)
        s_fill_cli_over_ses_offset_ctl(kOffSegLen, offset, cmd, page_code, &req);
    else
        s_fill_cli_over_ses_ctl(seq, cmd, page_code, &req);
    rc = static_cast<uint32_t>(kaSeaSendDiagPage(enc, page_code, &req));
    if (rc != 0)
        KA_LOG_WARN("kaSeaSendDiagPage error");
    if (req.data)
        kaSeaRelDataBuf(&req);
    return rc;
}

/* Read one answer page and check it with decode(page) -> verdict. 0 with the
 * verdict (KA_CLI_SES_LAST and *empty for an empty page), the receive's
 * result, or the data buffer's code when the answer could not grow. */
template <typename Decode>
uint32_t s_read_answer_page(kaSeaEnc *enc, uint8_t page_code, Decode decode, int *verdict, bool *empty)
{
    *verdict = KA_CLI_SES_LAST;
    *empty = false;
    kaSeaDataBuf page = {};
    const uint32_t rc = static_cast<uint32_t>(kaSeaReceiveDiagPage(enc, page_code, &page));
    if (rc != 0)
        KA_LOG_WARN("kaSeaReceiveDiagPage error");
    if (rc != 0 || page.len == 0) {
        if (page.data)
            kaSeaRelDataBuf(&page);
        *empty = rc == 0;
        return rc;
    }
    const int d = decode(page);
    kaSeaRelDataBuf(&page);
    /* Verdicts and status bytes lie below 100h, the data buffer's codes above. */
    if (d > 0xFF)
        return static_cast<uint32_t>(d);
    *verdict = d;
    return 0;
}

/* How an answer ended at a page that asked for no more: whole only when
 * the enclosure marked it its last, and not when that page was empty after
 * one that asked for more (the rest never came). */
kaSeaCliAnswerEnd s_end_at(int verdict, bool empty, bool more_asked)
{
    return verdict == KA_CLI_SES_LAST && !(empty && more_asked) ? KA_CLI_ANSWER_WHOLE : KA_CLI_ANSWER_BROKEN;
}

/* Sets *end by the last page's verdict: the paging is whole only when the
 * enclosure marked its last page. */
uint32_t s_exchange_sequenced(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, uint32_t *send_rc,
                              kaSeaCliAnswerEnd *end)
{
    const kaSeaCliSesProfile &prof = kaSeaSettingsGet()->cli_ses;
    const uint8_t code = kaSeaGetCliOverSesPageCode(enc);
    const uint16_t seq = cmd_seq_num;
    int64_t budget = prof.max_reads > 0 ? int64_t{prof.max_reads} - 1 : 0;
    bool more_asked = false;

    uint32_t rc = s_send_request(enc, code, cmd, seq, 0);
    *send_rc = rc;
    *end = KA_CLI_ANSWER_BROKEN;
    while (rc == 0) {
        ka_cli_sleep_ms(prof.read_wait_ms);
        int d = KA_CLI_SES_LAST;
        bool empty = false;
        rc = s_read_answer_page(enc, code, [&](const kaSeaDataBuf &page) {
            return s_decode_cli_over_ses_status(seq, page.data, page.len, answer);
        }, &d, &empty);
        if (rc != 0)
            break;
        if (d != KA_CLI_SES_MORE) {
            *end = s_end_at(d, empty, more_asked);
            break;
        }
        more_asked = true;
        if (!ka_cli_answer_next_read(&budget, end))
            break;
    }
    cmd_seq_num++;
    return rc;
}

/* The answer is whole when the segments reached the total the pages
 * announced with the status byte OK. */
uint32_t s_exchange_offset(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, uint32_t *send_rc,
                           kaSeaCliAnswerEnd *end)
{
    const kaSeaCliSesProfile &prof = kaSeaSettingsGet()->cli_ses;
    const uint8_t code = kaSeaGetCliOverSesPageCode(enc);
    const bool log_get = strncmp(cmd, "log get", 7) == 0;
    uint16_t offset = 0;
    int64_t budget = prof.max_reads > 0 ? int64_t{prof.max_reads} - 1 : 0;

    bool more_asked = false;
    uint32_t rc = 0;
    *end = KA_CLI_ANSWER_BROKEN;
    for (;;) {
        rc = s_send_request(enc, code, cmd, 0, offset);
        if (offset == 0)
            *send_rc = rc;
        if (rc != 0)
            break;
        ka_cli_sleep_ms(offset == 0 ? (log_get ? prof.first_wait_log_ms : prof.first_wait_ms)
                                    : prof.read_wait_ms);
        uint16_t seg_len = 0;
        int d = KA_CLI_SES_LAST;
        bool empty = false;
        rc = s_read_answer_page(enc, code, [&](const kaSeaDataBuf &page) {
            return s_decode_cli_over_ses_offset_status(offset, page.data, page.len, answer,
                                                       &seg_len);
        }, &d, &empty);
        if (rc != 0)
            break;
        if (d != KA_CLI_SES_MORE) {
            /* Status 1 or 2 (the request was wrong) and a rejected page
             * are no last page either. */
            *end = s_end_at(d, empty, more_asked);
            break;
        }
        more_asked = true;
        if (uint32_t{offset} + seg_len > 0xFFFF) {
            /* The next offset would not fit the request's 16-bit field. */
            KA_LOG_WARN("cli over ses answer longer than the offset field can page");
            *end = KA_CLI_ANSWER_CUT;
            break;
        }
        offset = static_cast<uint16_t>(offset + seg_len);
        if (!ka_cli_answer_next_read(&budget, end))
            break;
    }
    return rc;
}

uint32_t s_exchange(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, uint32_t *send_rc,
                    kaSeaCliAnswerEnd *end)
{
    kaSeaEnc *enc_hndl = enc;
    assert((0x0u) != enc_hndl);
    assert(((void *)0) != cmd);
    ka_cli_answer_reset(answer);
    /* Both leave *end BROKEN after any failure: WHOLE and CUT are only set
     * on the way out of a read that succeeded. */
    const uint32_t rc = kaSeaSettingsGet()->cli_ses.frame == KA_SEA_CLI_FRAME_OFFSET
                            ? s_exchange_offset(enc_hndl, cmd, answer, send_rc, end)
                            : s_exchange_sequenced(enc_hndl, cmd, answer, send_rc, end);
    return ka_cli_answer_finish(rc, answer);
}

// Here ctx is the enclosure handle itself, not the address of a variable holding it.
uint32_t s_exchange_fn(void *ctx, const char *cmd, kaSeaDataBuf *answer)
{
    return kaSeaExcCliSesCmd(static_cast<kaSeaEnc *>(ctx), cmd, answer);
}

} // namespace

uint8_t kaSeaGetCliOverSesPageCode(kaSeaEnc *enc)
{
    // With cli_page_by_type set, a code recorded in the handle is ignored and the enclosure type
    // alone decides.
    if (!kaSeaSettingsGet()->cli_page_by_type) {
        // FFh is treated like 0: both fall through to the choice by type.
        const uint8_t code = static_cast<uint8_t>(kaSeaGetCliPageNo(enc));
        /* 0 means no code was ever recorded: never send on page 00h. */
        if (code != 0xFF && code != 0)
            return code;
    }
    switch (kaSeaGetEncType(enc)) {
    case 4:
    case 6:
        return 0x10;
    case 5:
        return 0x83;
    default:
        return 0xB0;
    }
}

uint32_t kaSeaExcCliSesCmd(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer)
{
    uint32_t send_rc = 0;
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    return s_exchange(enc, cmd, answer, &send_rc, &end);
}

uint32_t kaSeaExcCliSesCmdEnd(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, kaSeaCliAnswerEnd *end)
{
    assert(((void *)0) != end);
    uint32_t send_rc = 0;
    return s_exchange(enc, cmd, answer, &send_rc, end);
}

uint32_t kaSeaExcCliSesCmdSend(kaSeaEnc *enc, const char *cmd, kaSeaDataBuf *answer, uint32_t *send_rc)
{
    assert(((void *)0) != send_rc);
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    return s_exchange(enc, cmd, answer, send_rc, &end);
}

uint32_t kaSeaExcCliSesCmdAndCheckResult(kaSeaEnc *enc, const char *cmd, const char *expected)
{
    return ka_cli_run_checked(s_exchange_fn, enc, cmd, expected, kCheckRuns, "fail, retry...");
}
