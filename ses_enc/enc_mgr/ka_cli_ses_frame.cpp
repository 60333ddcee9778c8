/* The CLI-over-SES pages: building requests and checking answers. */
#include "ses_enc/enc_mgr/ka_cli_ses.h"

#include <cstring>

#include "base/ka_settings.h"
#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/vorfw_util.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"

namespace {

/* Consecutive answer pages that asked for more (the every-third progress);
 * process-wide, left alone by pages that are rejected. */
uint16_t pool_count = 0;

constexpr size_t kPageHdrLen = 4;
constexpr size_t kSeqReqHdrLen = 6;  /* page header, sequence number */
// 4 header bytes, flags at 4, sequence at 6-7, four unused bytes and the data length at 12-13 put
// the data at 14.
constexpr size_t kSeqAnsHdrLen = 14; /* ... flags, sequence, unused, data length */
constexpr size_t kOffReqHdrLen = 8;  /* page header, segment length, offset */
// 4 header bytes, three 16-bit fields and the status byte: 4 + 6 + 1 = 11.
constexpr size_t kOffAnsHdrLen = 11; /* ... total, offset, segment length, status */
constexpr uint8_t kFlagLast = 0x01;
constexpr uint8_t kFlagOverrun = 0x02;

/* The largest page SEND DIAGNOSTIC carries (16-bit parameter list length). */
constexpr size_t kMaxPageLen = 0xFFFF;

struct StatText {
    uint32_t status;
    const char *text;
};

constexpr StatText g_cli_page_stat_table[] = {
    {0, "OK"},
    {1, "Request length is too big"},
    {2, "Request offset is out of range"},
    {3, "Need read more data"},
};

/* Writes the page header, the frame's fields behind it and the text. */
int s_fill_request(const char *cmd, uint8_t page_code, kaSeaDataBuf *page, size_t hdr_len,
                   const uint8_t *fields, size_t nfields)
{
    if (!cmd || !page || !page->data)
        return 10;
    const size_t n = strlen(cmd);
    // For "fru get" (7 characters) the sequenced frame needs 6 + 7 + 1 = 14 bytes and the offset
    // frame 16. The upper limit keeps the cast to 16 bits below from cutting the length.
    if (page->len != hdr_len + n + 1 || page->len > kMaxPageLen)
        return 10;
    // The length field leaves out the four header bytes, so a 14-byte page carries 10.
    ses_fill_page_header(page->data, page_code, static_cast<uint16_t>(page->len - kPageHdrLen));
    // The fields must fill the gap between page header and text exactly: 2 bytes for the sequenced
    // frame, 4 for the offset frame.
    std::memcpy(page->data + kPageHdrLen, fields, nfields);
    std::memcpy(page->data + hdr_len, cmd, n + 1);
    return 0;
}

/* The page length field must account for exactly the bytes that arrived. */
bool s_length_matches(const om::ByteReader &r, uint16_t *page_len)
{
    auto plen = r.be16(2);
    // A page of 60 received bytes must announce 56. Both a cut-off page and one with extra bytes
    // behind it are refused.
    if (!plen || *plen + kPageHdrLen != r.size()) {
        KA_LOG_WARN("cli over ses page length %u does not match the %zu bytes received",
                    plen ? *plen : 0u, r.size());
        return false;
    }
    *page_len = *plen;
    return true;
}

/* The profile's more-data rule for a sequenced page, with its progress lines. */
bool s_seq_wants_more(uint8_t flags, uint16_t page_len)
{
    const kaSeaCliSesProfile &prof = kaSeaSettingsGet()->cli_ses;
    // A nonzero more_min_page_len adds a second condition: with 100, a page length of 100 ends the
    // answer even without the last flag, and 101 asks for more.
    const bool more = !(flags & kFlagLast) &&
                      (prof.more_min_page_len == 0 || page_len > prof.more_min_page_len);
    switch (prof.progress) {
    case KA_SEA_CLI_PROGRESS_EVERY_PAGE:
        if (more)
            kaSeaLogDisply("%s", prof.progress_text);
        break;
    case KA_SEA_CLI_PROGRESS_EVERY_THIRD:
        if (!more) {
            // The page that ends an answer restarts the count, so the next answer's progress
            // begins again from its first page.
            pool_count = 0;
            break;
        }
        pool_count++;
        // Pages 1 and 2 print nothing, page 3 prints the first text, and pages 6, 9 and so on
        // print the other one.
        if (pool_count == 3)
            kaSeaLogDisply("%s", prof.progress_text);
        else if (pool_count > 3 && pool_count % 3 == 0)
            kaSeaLogDisply("%s", prof.progress_more_text);
        break;
    case KA_SEA_CLI_PROGRESS_NONE:
        break;
    }
    return more;
}

} // namespace

void ses_fill_page_header(uint8_t *page, uint8_t page_code, uint16_t length)
{
    page[0] = page_code;
    page[1] = 0;
    big_convert_uint16_to_uint8_x2_vorex(length, page + 2);
}

int s_cacl_cli_over_ses_ctl_len(const char *cmd)
{
    if (!cmd)
        return -1;
    const size_t hdr = kaSeaSettingsGet()->cli_ses.frame == KA_SEA_CLI_FRAME_OFFSET
                           ? kOffReqHdrLen
                           : kSeqReqHdrLen;
    const size_t len = hdr + strlen(cmd) + 1;
    // The longest command is 65535 - 7 = 65528 characters in the sequenced frame and 65526 in the
    // offset frame.
    return len <= kMaxPageLen ? static_cast<int>(len) : -1;
}

int s_fill_cli_over_ses_ctl(uint16_t seq, const char *cmd, uint8_t page_code, kaSeaDataBuf *page)
{
    const uint8_t fields[] = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    return s_fill_request(cmd, page_code, page, kSeqReqHdrLen, fields, sizeof(fields));
}

int s_fill_cli_over_ses_offset_ctl(uint16_t req_len, uint16_t req_offset, const char *cmd,
                                   uint8_t page_code, kaSeaDataBuf *page)
{
    // Both values go out high byte first: a segment length of 1024 becomes 04h 00h.
    const uint8_t fields[] = {static_cast<uint8_t>(req_len >> 8), static_cast<uint8_t>(req_len),
                              static_cast<uint8_t>(req_offset >> 8),
                              static_cast<uint8_t>(req_offset)};
    return s_fill_request(cmd, page_code, page, kOffReqHdrLen, fields, sizeof(fields));
}

int s_decode_cli_over_ses_status(uint16_t seq, const uint8_t *page, uint32_t len,
                                 kaSeaDataBuf *answer)
{
    const om::ByteReader r(page, len);
    uint16_t page_len = 0;
    if (!s_length_matches(r, &page_len))
        return KA_CLI_SES_REJECTED;
    const auto flags = r.u8(4);
    const auto seq_field = r.be16(6);
    const auto dlen = r.be16(12);
    // A field that lies beyond the received bytes comes back empty, so this one test covers every
    // page too short for its header, and the dereferences below rely on it.
    if (!flags || !seq_field || !dlen) {
        KA_LOG_WARN("cli over ses page of %u bytes is shorter than its header", len);
        return KA_CLI_SES_REJECTED;
    }
    // The data may end before the page does but not after it: a 40-byte page can hold at most 40 -
    // 14 = 26 data bytes.
    const auto data = r.sub(kSeqAnsHdrLen, *dlen);
    if (!data) {
        KA_LOG_WARN("cli over ses data length %u runs past the %u-byte page", *dlen, len);
        return KA_CLI_SES_REJECTED;
    }
    if (*flags & kFlagOverrun) {
        KA_LOG_WARN("recevive data overrun or timerout!");
        return KA_CLI_SES_REJECTED;
    }
    const int result = s_seq_wants_more(*flags, page_len) ? KA_CLI_SES_MORE : KA_CLI_SES_LAST;
    if (*seq_field != seq) {
        KA_LOG_WARN("recevive data sequence number mismatch!");
        return KA_CLI_SES_REJECTED;
    }
    const int rc = ka_cli_answer_append(answer, data->span());
    // A failed append takes precedence over the verdict, since reading on would leave a hole in
    // the answer.
    return rc != 0 ? rc : result;
}

int s_decode_cli_over_ses_offset_status(uint16_t req_offset, const uint8_t *page, uint32_t len,
                                        kaSeaDataBuf *answer, uint16_t *seg_len)
{
    // Cleared first so that a rejected page never leaves the caller with an old length to advance
    // by.
    if (seg_len)
        *seg_len = 0;
    const om::ByteReader r(page, len);
    uint16_t page_len = 0;
    if (!s_length_matches(r, &page_len))
        return KA_CLI_SES_REJECTED;
    const auto total = r.be16(4);
    const auto offset = r.be16(6);
    const auto slen = r.be16(8);
    const auto status = r.u8(10);
    if (!total || !offset || !slen || !status) {
        KA_LOG_WARN("cli over ses page of %u bytes is shorter than its header", len);
        return KA_CLI_SES_REJECTED;
    }
    // This frame has no sequence number; the echoed offset is what ties a page to its request and
    // keeps segments from being appended twice or out of order.
    if (*offset != req_offset) {
        KA_LOG_WARN("cli over ses segment at offset %u, %u was asked for", *offset, req_offset);
        return KA_CLI_SES_REJECTED;
    }
    const auto data = r.sub(kOffAnsHdrLen, *slen);
    if (!data) {
        KA_LOG_WARN("cli over ses segment length %u runs past the %u-byte page", *slen, len);
        return KA_CLI_SES_REJECTED;
    }
    const int rc = ka_cli_answer_append(answer, data->span());
    if (rc != 0)
        return rc;
    if (seg_len)
        *seg_len = *slen;
    // With a total of 2500, the segment at 1024 of 1024 bytes reaches 2048 and asks for more; the
    // next, at 2048 with 452 bytes, reaches 2500 and ends. The sum is taken in 32 bits because two
    // 16-bit values can exceed 65535.
    if (uint32_t{*offset} + *slen < *total)
        return KA_CLI_SES_MORE;
    // The status shares its number range with the verdicts: a status of 3 equals KA_CLI_SES_MORE
    // and makes the exchange loop read on even though the total has been reached.
    return *status;
}

const char *cli_over_ses_page_stat2str(uint32_t status)
{
    // The returned text is a constant string in every case, never null, and must not be freed.
    for (const StatText &row : g_cli_page_stat_table)
        if (row.status == status)
            return row.text;
    KA_LOG_CRIT("status: 0x%02x is unknown", status);
    return "unknow cli over ses page status";
}
