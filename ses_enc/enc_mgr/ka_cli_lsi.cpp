#include "ses_enc/enc_mgr/ka_cli_lsi.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/vorfw_util.h"
#include "scsi/om_scsi_cmd.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"

namespace {

/* Sent with every request; never advanced. */
const uint16_t sequenceId = 0;

constexpr uint8_t kMode = 0x01;
constexpr uint8_t kBufferId = 0xC4;
constexpr uint32_t kTimeout = 30;
constexpr size_t kReqHdrLen = 4;
constexpr size_t kSegHdrLen = 6;
constexpr uint32_t kSegAreaLen = 1024;
constexpr uint16_t kMaxSegData = kSegAreaLen - kSegHdrLen;
constexpr uint8_t kFlagLast = 0x08;
constexpr uint8_t kFlagError = 0x10;
// The loop starts its budget at 10 and lowers it after each segment that asks for more, so the
// eleventh such segment drives it to -1 and ends the exchange.
constexpr int kMaxReads = 11;
constexpr unsigned kCheckRuns = 6;
/* WRITE BUFFER's parameter list length field is 24 bits wide. */
constexpr size_t kMaxReqLen = 0xFFFFFF;

uint32_t s_exchange_fn(void *ctx, const char *cmd, kaSeaDataBuf *answer)
{
    return kaSeaExcLsiCliCmd(*static_cast<int *>(ctx), cmd, answer);
}

} // namespace

int s_cacl_lsi_cli_wb_cmd_ctl_len(const char *cmd)
{
    if (!cmd)
        return -1;
    // Four header bytes, the text and its NUL: a three-letter command needs 4 + 3 + 1 = 8 bytes.
    const size_t len = kReqHdrLen + strlen(cmd) + 1;
    return len <= kMaxReqLen ? static_cast<int>(len) : -1;
}

int s_fill_lsi_cli_wb_cmd_ctl(const char *cmd, kaSeaDataBuf *req)
{
    if (!cmd || !req || !req->data)
        return 10;
    const size_t n = strlen(cmd);
    // The size must match exactly, because the copy below writes the text with its NUL right up to
    // the end of the record.
    if (req->len != kReqHdrLen + n + 1)
        return 10;
    req->data[0] = 0; /* no flag is ever set */
    req->data[1] = 0;
    little_convert_uint16_to_uint8_x2_vorex(sequenceId, req->data + 2);
    std::memcpy(req->data + kReqHdrLen, cmd, n + 1);
    return 0;
}

uint32_t kaSeaLsiCliWriteBuffer(int fd, uint32_t offset, kaSeaDataBuf *req)
{
    const int rc = om_scsi_write_buffer(fd, kMode, kBufferId, offset, req->len, req->data, kTimeout);
    if (rc != 0) {
        KA_LOG_WARN("[%s] could not process writebuffer, req_offset = %d.", __func__,
                    static_cast<int>(offset));
        return static_cast<uint32_t>(rc);
    }
    // Released only here: after a failed write the record still belongs to the caller, which has
    // to release it.
    kaSeaRelDataBuf(req);
    return 0;
}

uint32_t s_lsi_cli_take_segment(const uint8_t *area, uint32_t got, kaSeaDataBuf *seg)
{
    /* Only the bytes that arrived count. */
    const om::ByteReader r(area, got < kSegAreaLen ? got : kSegAreaLen);
    const auto dlen = r.le16(4);
    if (!dlen) {
        KA_LOG_WARN("lsi cli segment of %u bytes is shorter than its header", got);
        return 10;
    }
    // The length comes from the device, so it is held against both the segment limit and the bytes
    // that arrived. With 20 bytes received, a length of 14 passes (6 + 14 = 20) and 15 is refused.
    if (*dlen > kMaxSegData || !r.has(kSegHdrLen, *dlen)) {
        KA_LOG_WARN("lsi cli segment data length %u, %u bytes arrived", *dlen, got);
        return 10;
    }
    const uint32_t len = kSegHdrLen + *dlen;
    const int brc = kaSeaGetDataBuf(seg, len);
    if (brc != 0)
        return static_cast<uint32_t>(brc);
    r.copy(0, seg->data, len);
    return 0;
}

uint32_t kaSeaLsiCliReadBuffer(int fd, uint32_t offset, kaSeaDataBuf *seg)
{
    uint8_t area[kSegAreaLen] = {};
    uint32_t got = 0;
    const int rc = om_scsi_read_buffer_len(fd, kMode, kBufferId, offset, kSegAreaLen, area,
                                           kTimeout, &got);
    if (rc != 0)
        return static_cast<uint32_t>(rc);
    return s_lsi_cli_take_segment(area, got, seg);
}

int s_decode_lis_cli_wb_status(const kaSeaDataBuf *seg, kaSeaDataBuf *answer)
{
    const kaSeaDataBuf *lsi_cli_read_data = seg;
    assert(((void *)0) != lsi_cli_read_data);
    const om::ByteReader r(lsi_cli_read_data->data, lsi_cli_read_data->len);
    const auto flags = r.u8(0);
    const auto dlen = r.le16(4);
    if (!flags || !dlen)
        return KA_LSI_CLI_BAD_SEGMENT;
    // Tested before the data is looked at, so a segment flagged as an error adds nothing to the
    // answer.
    if (*flags & kFlagError)
        return KA_LSI_CLI_ERROR;
    const auto data = r.sub(kSegHdrLen, *dlen);
    if (!data)
        return KA_LSI_CLI_BAD_SEGMENT;
    const int rc = ka_cli_answer_append(answer, data->span());
    if (rc != 0)
        return rc;
    return (*flags & kFlagLast) ? KA_LSI_CLI_LAST : KA_LSI_CLI_MORE;
}

namespace {

/* One exchange: *send_rc gets what became of the request (the WRITE
 * BUFFER's result, or the failure that kept it from being sent), *end how
 * the answer ended. */
uint32_t s_exchange(int fd, const char *cmd, kaSeaDataBuf *answer, kaSeaCliAnswerEnd *end, uint32_t *send_rc)
{
    /* Descriptor 0 is a valid descriptor. */
    assert(fd >= 0);
    assert(((void *)0) != cmd);
    ka_cli_answer_reset(answer);
    *end = KA_CLI_ANSWER_BROKEN;

    const int req_len = s_cacl_lsi_cli_wb_cmd_ctl_len(cmd);
    if (req_len < 0) {
        KA_LOG_WARN("cli command of %zu bytes does not fit one write buffer", strlen(cmd));
        *send_rc = 10;
        return 10;
    }
    kaSeaDataBuf req = {};
    uint32_t rc = static_cast<uint32_t>(kaSeaGetDataBuf(&req, static_cast<uint32_t>(req_len)));
    *send_rc = rc;
    if (rc != 0)
        return rc;
    s_fill_lsi_cli_wb_cmd_ctl(cmd, &req);
    rc = kaSeaLsiCliWriteBuffer(fd, 0, &req);
    *send_rc = rc;
    if (rc != 0) {
        KA_LOG_WARN("kaSeaLsiCliWriteBuffer cmd return KO");
        printf("\nExecute CLI command(write buffer) failed");
        fflush(stdout);
        kaSeaRelDataBuf(&req);
        return rc;
    }

    uint32_t offset = 0;
    int64_t budget = kMaxReads - 1;
    for (;;) {
        ka_cli_sleep_ms(1000);
        kaSeaDataBuf seg = {};
        rc = kaSeaLsiCliReadBuffer(fd, offset, &seg);
        if (rc != 0 || seg.len == 0) {
            KA_LOG_WARN("kaSeaLsiCliReadBuffer error");
            if (seg.data)
                kaSeaRelDataBuf(&seg);
            rc = KA_LSI_CLI_BAD_SEGMENT;
            break;
        }
        const int d = s_decode_lis_cli_wb_status(&seg, answer);
        offset += seg.len;
        kaSeaRelDataBuf(&seg);
        if (d == KA_LSI_CLI_BAD_SEGMENT || d > 0xFF) {
            rc = static_cast<uint32_t>(d);
            break;
        }
        if (d != KA_LSI_CLI_MORE) {
            /* A segment flagged in error ends the answer before its end. */
            *end = d == KA_LSI_CLI_LAST ? KA_CLI_ANSWER_WHOLE : KA_CLI_ANSWER_BROKEN;
            break;
        }
        if (!ka_cli_answer_next_read(&budget, end))
            break;
    }
    /* *end is still BROKEN after any failure: WHOLE and CUT are only set on
     * the way out of a segment that was read and taken. */
    return ka_cli_answer_finish(rc, answer);
}

} // namespace

uint32_t kaSeaExcLsiCliCmd(int fd, const char *cmd, kaSeaDataBuf *answer)
{
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    uint32_t send_rc = 0;
    return s_exchange(fd, cmd, answer, &end, &send_rc);
}

uint32_t kaSeaExcLsiCliCmdEnd(int fd, const char *cmd, kaSeaDataBuf *answer, kaSeaCliAnswerEnd *end)
{
    assert(((void *)0) != end);
    uint32_t send_rc = 0;
    return s_exchange(fd, cmd, answer, end, &send_rc);
}

uint32_t kaSeaExcLsiCliCmdSend(int fd, const char *cmd, kaSeaDataBuf *answer, uint32_t *send_rc)
{
    assert(((void *)0) != send_rc);
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    return s_exchange(fd, cmd, answer, &end, send_rc);
}

uint32_t kaSeaExcLsiCliCmdAndCheckResult(int fd, const char *cmd, const char *expected)
{
    // The descriptor travels as the address of this parameter, which s_exchange_fn turns back into
    // an int; the address is valid only until this function returns.
    return ka_cli_run_checked(s_exchange_fn, &fd, cmd, expected, kCheckRuns, "retry...");
}
