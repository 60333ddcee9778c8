#include "ses_enc/enc_mgr/ka_log_page.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/om_buf.h"
#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/vorfw_util.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_log_print.h"
#include "ses_enc/ses/ka_diag_page.h"

// Written by the log information decoder and read by the dump. Decoders return only a result code,
// so the number travels through this variable. There is one for the whole process: a request to
// another enclosure overwrites it.
uint16_t g_curr_entry_num = 0;

namespace {

constexpr uint16_t kInfoCtrlLen = 7, kMiscCtrlLen = 7, kEntryCtrlLen = 10;
constexpr uint32_t kInfoStatLen = sizeof(log_info_stat), kMiscStatLen = sizeof(log_misc_stat);
constexpr uint32_t kEntriesOffset = sizeof(log_entry_stat), kEntrySize = sizeof(kaSeaLogEntry);
/* Entries the dump's first request asks for (1 to 251). */
constexpr uint16_t kEntriesPerRead = 250;
/* Entries one answer can carry: 12 + 16 x 4095 bytes keep its length field
 * within 16 bits. */
constexpr uint32_t kEntriesPerPage = (0xFFFF - kEntriesOffset) / kEntrySize;
static_assert(kEntriesPerPage == 4095);

/* The log information the client does not use: bytes 4 to 6 and seven
 * 16-bit values from byte 9. */
struct LogInfo {
    uint8_t head[3];
    uint16_t curr_entry_num;
    uint16_t values[7];
};

// Fields beyond the end of the page become 0. The caller has already checked that the entry number
// is there, so only the values after it can be filled in this way.
void s_log_info_data_disassignment(const om::ByteReader &r, LogInfo *info)
{
    for (size_t i = 0; i < sizeof info->head; i++)
        info->head[i] = r.u8(offsetof(log_info_stat, info) + i).value_or(0);
    info->curr_entry_num = r.be16(offsetof(log_info_stat, curr_entry_num)).value_or(0);
    for (size_t i = 0; i < 7; i++)
        info->values[i] = r.be16(offsetof(log_info_stat, values) + 2 * i).value_or(0);
}

/* A status page of fixed size: warnings only when its received length or
 * its length field differ from what it should be. */
void s_warn_lengths(const om::ByteReader &r, uint32_t expected, const char *what)
{
    // A page too short for its length field reads as length 0, so it normally causes both
    // warnings. Nothing is returned: the caller decides whether a wrong length matters.
    const uint16_t page_len = r.be16(2).value_or(0);
    if (r.size() != expected)
        KA_LOG_WARN(" %s total len not match, expected len = %d, actrual len = %d", what,
                    static_cast<int>(expected), static_cast<int>(r.size()));
    if (page_len != expected - 4)
        KA_LOG_WARN(" %s payload len not match, ecpected payload = %d, actrual payload len = %d", what,
                    static_cast<int>(expected - 4), static_cast<int>(page_len));
}

/* One exchange: control page out, half a second, status page in, decoded
 * by decode(bytes, length). */
template <typename Decoder>
int s_request(kaSeaEnc *enc, const uint8_t *ctrl, uint16_t ctrl_len, Decoder decode)
{
    if (!enc)
        return KA_SEA_INVALID;
    kaSeaDataBuf out{};
    if (kaSeaGetDataBuf(&out, ctrl_len) != 0)
        return KA_SEA_NO_MEMORY;
    std::memcpy(out.data, ctrl, ctrl_len);
    int rc = kaSeaSendDiagPage(enc, KA_SEA_LOG_PAGE, &out);
    if (rc != 0) {
        kaSeaRelDataBuf(&out);
        KA_LOG_CRIT("om_ses_send_page_ctrl error");
        return rc;
    }
    // The answer is fetched only after this pause, so each request takes at least half a second,
    // and a dump that needs three requests at least one and a half.
    ka_cli_sleep_ms(500);
    kaSeaDataBuf in{};
    rc = kaSeaReceiveDiagPage(enc, KA_SEA_LOG_PAGE, &in);
    if (rc != 0) {
        kaSeaRelDataBuf(&in);
        KA_LOG_CRIT("om_ses_get_page_status error");
        return rc;
    }
    // The decoder reads straight from the buffer, so it must finish before the release. If both
    // fail, the decoder's result is the one reported.
    const int drc = decode(in.data, in.len);
    const int rel = kaSeaRelDataBuf(&in);
    return drc != 0 ? drc : rel;
}

/* Reads one bounded word from standard input into buf (at most size - 1
 * characters, the rest of the word dropped); false at end of input. */
bool s_read_word(char *buf, size_t size)
{
    int ch;
    // Only spaces and tabs are skipped, not line feeds, so an empty line comes back as an answer
    // instead of being waited past.
    do {
        ch = std::getchar();
    } while (ch == ' ' || ch == '\t');
    if (ch == EOF)
        return false;
    size_t n = 0;
    while (ch != EOF && ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
        // One place is kept for the terminator, so a 16-byte buffer holds 15 characters. The rest
        // of a long word is still consumed, otherwise it would be taken as the answer to the next
        // prompt. The character that ends a word is consumed as well, so "7 12 5" typed on one
        // line answers the menu and both number prompts.
        if (n + 1 < size)
            buf[n++] = static_cast<char>(ch);
        ch = std::getchar();
    }
    /* A word ended by a line feed keeps it as its first character when it
     * is empty, so a bare Enter reads as "\n". */
    if (n == 0 && (ch == '\n' || ch == '\r') && size > 1)
        buf[n++] = static_cast<char>(ch);
    buf[n] = '\0';
    return true;
}

bool s_read_u16(uint16_t *value)
{
    char word[16];
    if (!s_read_word(word, sizeof word))
        return false;
    char *end = nullptr;
    const unsigned long v = std::strtoul(word, &end, 10);
    // Rejects input without digits, trailing characters such as in "12x", and values above 65535.
    // strtoul accepts a minus sign and wraps, so "-1" becomes a huge number and fails the range
    // test. The target is left unchanged on failure.
    if (end == word || *end != '\0' || v > 0xFFFF)
        return false;
    *value = static_cast<uint16_t>(v);
    return true;
}

} // namespace

// The page buffer must hold at least kInfoCtrlLen bytes; nothing here checks it. The same goes for
// the two fill functions below with their own lengths.
int s_fill_get_log_info_ctrl(uint8_t *page, uint8_t board, uint16_t *len)
{
    ses_fill_page_header(page, KA_SEA_LOG_PAGE, kInfoCtrlLen - 4);
    page[4] = KA_SEA_LOG_REQ_INFO;
    page[5] = board;
    page[6] = 0xFF;
    *len = kInfoCtrlLen;
    return 0;
}

int s_fill_misc_ctrl(uint8_t board, uint8_t operation, uint8_t *page, uint16_t *len)
{
    ses_fill_page_header(page, KA_SEA_LOG_PAGE, kMiscCtrlLen - 4);
    page[4] = KA_SEA_LOG_REQ_MISC;
    page[5] = board;
    page[6] = operation;
    *len = kMiscCtrlLen;
    return 0;
}

int s_fill_get_log_entry_desc_ctrl(uint8_t board, uint16_t start_entry, uint16_t entry_num, uint8_t *page,
                                   uint16_t *len)
{
    ses_fill_page_header(page, KA_SEA_LOG_PAGE, kEntryCtrlLen - 4);
    page[4] = KA_SEA_LOG_REQ_ENTRIES;
    page[5] = board;
    // The two 16-bit numbers take bytes 6-7 and 8-9, which complete the ten bytes of this page.
    big_convert_uint16_to_uint8_x2_vorex(start_entry, page + 6);
    big_convert_uint16_to_uint8_x2_vorex(entry_num, page + 8);
    *len = kEntryCtrlLen;
    return 0;
}

// A wrong length alone only warns. The decoding fails only if the entry number itself is missing,
// and the global then keeps its earlier value, so callers must check the result before reading it.
int s_decode_log_info_status(const uint8_t *page, uint32_t len)
{
    const om::ByteReader r(page, len);
    s_warn_lengths(r, kInfoStatLen, "ses_log_info_status");
    /* Without bytes 7-8 there is no entry number: keep the last one rather
     * than invent one. */
    if (!r.has(offsetof(log_info_stat, curr_entry_num), 2)) {
        KA_LOG_CRIT("log information answer of %u bytes holds no entry number", len);
        return KA_SEA_SHORT_PAGE;
    }
    LogInfo info{};
    s_log_info_data_disassignment(r, &info);
    g_curr_entry_num = info.curr_entry_num;
    return 0;
}

// Looks at the lengths only and returns 0 whatever they are, so a failure of a misc request comes
// from the exchange and not from the content of the answer.
int s_decode_log_misc_status(const uint8_t *page, uint32_t len)
{
    s_warn_lengths(om::ByteReader(page, len), kMiscStatLen, "log_misc_stat");
    return 0;
}

/* What an entries answer held, for the dump's account. */
struct EntriesPage {
    uint32_t claimed = 0;  /* bytes 8-9 */
    uint32_t printed = 0;  /* entries the page carried and that were printed */
    uint32_t left_out = 0; /* bytes 10-11: entries of the range the page left out */
};

/* Decodes and prints an entries answer: 0, or 17 (nothing printed) for an
 * answer shorter than its header or whose length field does not match. */
int s_decode_entries(const uint8_t *page, uint32_t len, EntriesPage *got)
{
    const om::ByteReader r(page, len);
    if (!r.has(0, kEntriesOffset)) {
        KA_LOG_WARN(" log_entry_stat answer of %u bytes is shorter than its header", len);
        return KA_SEA_FAILED;
    }
    const uint16_t page_len = *r.be16(2);
    if (page_len != len - 4) {
        KA_LOG_WARN(" log_entry_stat payload len not match, ecpected payload = %d, actrual payload len = %d",
                    static_cast<int>(page_len), static_cast<int>(len - 4));
        return KA_SEA_FAILED;
    }
    const uint16_t count = *r.be16(offsetof(log_entry_stat, entry_count));
    const uint32_t fit = (len - kEntriesOffset) / kEntrySize;
    if (count > fit)
        KA_LOG_WARN(" log_entry_stat claims %u entries, the page holds %u", count, fit);
    st_log_get_title_print();
    kaSeaLogAssemble log{};
    uint32_t printed = 0;
    for (uint32_t i = 0; i < count && i < fit; i++) {
        kaSeaLogEntry entry;
        r.copy(kEntriesOffset + kEntrySize * i, &entry, sizeof entry);
        const uint8_t flag = st_decode_nv_log(&entry, &log) != 0 ? 1 : 0;
        st_log_info_print(flag, log);
        printed++;
    }
    got->claimed = count;
    got->printed = printed;
    got->left_out = *r.be16(offsetof(log_entry_stat, value10));
    return 0;
}

/* One entries request of the dump: (start, second number) and the entries
 * the answer must carry. */
struct EntriesRequest {
    uint16_t start;
    uint16_t second;
    uint32_t want;
};

/* The dump's requests for a log of n entries, in order. Up to 250 entries:
 * (1, n + 1). Up to 251 + 4095: (1, 251) and (252, n + 1). Beyond that the
 * rest goes in pages of 4095 from 252, each asking up to its last entry,
 * the last one up to n + 1 (65535 at most: the number never wraps to 0).
 * An enclosure that reads the second number as a count clips it to what it
 * holds and to what a page carries, so both readings give these ranges. */
std::vector<EntriesRequest> s_dump_plan(uint32_t n)
{
    std::vector<EntriesRequest> plan;
    if (n == 0)
        return plan;
    const auto upto = [](uint32_t last) { return static_cast<uint16_t>(last < 0xFFFF ? last : 0xFFFF); };
    if (n <= kEntriesPerRead) {
        plan.push_back({1, upto(n + 1), n});
        return plan;
    }
    plan.push_back({1, kEntriesPerRead + 1, kEntriesPerRead + 1});
    for (uint32_t s = kEntriesPerRead + 2;; ) {
        const uint32_t last = n - s + 1 <= kEntriesPerPage ? n : s + kEntriesPerPage - 1;
        plan.push_back({static_cast<uint16_t>(s), upto(last == n ? n + 1 : last), last + 1 - s});
        if (last == n)
            break;
        s = last + 1;
    }
    return plan;
}

int s_entries_request(kaSeaEnc *enc, uint8_t board, uint16_t start, uint16_t entry_num, EntriesPage *got)
{
    uint8_t page[kEntryCtrlLen];
    uint16_t len = 0;
    s_fill_get_log_entry_desc_ctrl(board, start, entry_num, page, &len);
    return s_request(enc, page, len, [got](const uint8_t *p, uint32_t n) { return s_decode_entries(p, n, got); });
}

int s_decode_get_log_entry_status(const uint8_t *page, uint32_t len)
{
    EntriesPage got;
    return s_decode_entries(page, len, &got);
}

int ses_get_log_info(kaSeaEnc *enc, uint8_t board)
{
    uint8_t page[kInfoCtrlLen];
    uint16_t len = 0;
    s_fill_get_log_info_ctrl(page, board, &len);
    return s_request(enc, page, len, s_decode_log_info_status);
}

int ses_log_misc_ctrl(kaSeaEnc *enc, uint8_t board, uint8_t operation)
{
    uint8_t page[kMiscCtrlLen];
    uint16_t len = 0;
    s_fill_misc_ctrl(board, operation, page, &len);
    return s_request(enc, page, len, s_decode_log_misc_status);
}

int ses_get_log_entries(kaSeaEnc *enc, uint8_t board, uint16_t start_entry, uint16_t entry_num)
{
    EntriesPage got;
    return s_entries_request(enc, board, start_entry, entry_num, &got);
}

uint32_t ses_dump_log_page_whole(kaSeaEnc *enc, FILE *out, kaSeaLogDump *dump)
{
    kaSeaLogDump local{};
    kaSeaLogDump &d = dump ? *dump : local;
    d = {};
    if (!enc)
        return KA_SEA_INVALID;
    const uint8_t board = static_cast<uint8_t>(kaSeaGetSystemBoardEntityId(enc));
    if (kaSeaIsSesPageSupport(enc, KA_SEA_LOG_PAGE) != 1) {
        KA_LOG_CRIT("log page not support for this enclosure");
        return KA_SEA_FAILED;
    }
    if (!out)
        return KA_SEA_FAILED;
    g_output_file = out;
    int rc = ses_get_log_info(enc, board);
    if (rc != 0) {
        KA_LOG_CRIT("ses_get_log_info failed");
        return static_cast<uint32_t>(rc);
    }
    d.announced = g_curr_entry_num;
    const std::vector<EntriesRequest> plan = s_dump_plan(d.announced);
    for (size_t i = 0; i < plan.size(); i++) {
        const EntriesRequest &q = plan[i];
        const bool final = i + 1 == plan.size();
        EntriesPage got;
        rc = s_entries_request(enc, board, q.start, q.second, &got);
        if (rc != 0) {
            KA_LOG_CRIT("log entries from %u: request failed (%d)", q.start, rc);
            return static_cast<uint32_t>(rc);
        }
        d.saved += got.printed;
        /* A page that claims entries it does not carry, or that carries
         * fewer than its range holds, leaves entries unsaved. The last page
         * may carry entries logged since the information answer. */
        if (got.claimed != got.printed || got.printed < q.want || (!final && got.printed != q.want)) {
            KA_LOG_CRIT("log entries from %u: %u asked for, %u claimed, %u carried", q.start, q.want, got.claimed,
                        got.printed);
            return KA_SEA_FAILED;
        }
        if (final && got.left_out != 0) {
            /* More entries than the log information announced. */
            d.left_out = got.left_out;
            KA_LOG_CRIT("log entries: %u more than were read are left in the log", got.left_out);
            return KA_SEA_FAILED;
        }
    }
    d.whole = true;
    return 0;
}

uint32_t ses_dump_log_page_to_file(kaSeaEnc *enc, FILE *out)
{
    return ses_dump_log_page_whole(enc, out, nullptr);
}

void log_page_usage(void)
{
    std::printf("%s\n", "Log Options Usage:\n"
                        "    1 | GET_LOG_INFO.\n"
                        "    2 | CHECK_NEW_LOG_AVAIL.\n"
                        "    3 | SET_ALL_LOG_ENTRY_TO_BE_READ.\n"
                        "    4 | SET_ALL_LOG_ENTRY_TO_BE_UNREAD.\n"
                        "    5 | CLEAR_LOG_ENTRIES.\n"
                        "    6 | GET_LOG_ENTRY_BY_INCREASING.\n"
                        "    7 | GET_LOG_ENTRY_BY_SPECIFIED_RANGE.\n"
                        "    q | exit!");
}

// Runs one menu choice and returns. Results of the requests are not passed on: once the page is
// known to be supported the function returns 0, also at end of input.
int ses_log_page_op(kaSeaEnc *enc)
{
    if (!enc)
        return KA_SEA_INVALID;
    const uint8_t board = static_cast<uint8_t>(kaSeaGetSystemBoardEntityId(enc));
    if (kaSeaIsSesPageSupport(enc, KA_SEA_LOG_PAGE) != 1) {
        KA_LOG_CRIT("log page not support for this enclosure");
        return KA_SEA_FAILED;
    }
    log_page_usage();
    char word[64];
    if (!s_read_word(word, sizeof word))
        return 0;
    // Only the first character counts, so "12" runs option 1.
    switch (word[0]) {
    case '1':
        ses_get_log_info(enc, board);
        break;
    case '2':
    case '3':
    case '4':
        // The digit becomes the operation code by subtraction: '2' gives 0, '3' gives 1 and '4'
        // gives 2. Renumbering the menu would change what is sent.
        ses_log_misc_ctrl(enc, board, static_cast<uint8_t>(word[0] - '2'));
        break;
    case '5':
        std::printf("%s\n", "\n Are you sure want to clear all log, Y(Yes) or N(NO)?");
        // Anything but a word starting with y or Y, including a bare Enter or end of input, leaves
        // the log untouched.
        if (s_read_word(word, sizeof word) && (word[0] == 'y' || word[0] == 'Y'))
            ses_log_misc_ctrl(enc, board, CLEAR_LOG_ENTRIES);
        break;
    case '6':
        ses_get_log_entries(enc, board, 0xFFFF, 0xFFFF);
        break;
    case '7': {
        uint16_t start = 0, number = 0;
        std::printf("%s\n", "please input start entry");
        // An invalid number ends the choice without a request; there is no second prompt.
        if (!s_read_u16(&start))
            break;
        std::printf("you input start entry is %hu\n", start);
        std::printf("%s\n", "please input  entry number");
        if (!s_read_u16(&number))
            break;
        std::printf("you input  entry number is %hu\n", number);
        ses_get_log_entries(enc, board, start, number);
        break;
    }
    default: /* q, Q, h, H, an empty line and anything else */
        break;
    }
    return 0;
}

// The code is the index into the table, so the order of the texts is part of their meaning. Even
// codes are successes and the odd code after each is its failure: 2 is a successful misc control,
// 3 a failed one. The code is unsigned, so the upper bound is the only check needed; 6 and above
// are logged and get the fallback text.
const char *ses_page_op_comp_code2str(uint32_t code)
{
    static constexpr const char *texts[] = {
        "Get log info successfully",     "Get log info failed",  "Misc control Log successfully",
        "Misc control Log failed",       "Get Log Entry successfully", "Get Log Entry failed",
    };
    if (code < sizeof texts / sizeof texts[0])
        return texts[code];
    KA_LOG_CRIT("comp_code: 0x%02x is unknown", code);
    return "unknow page operation complete code";
}

// Uses the same pairing for the misc operations: 4 means all entries were set to unread, 5 that
// this failed. The last valid code is 7.
const char *ses_page_misc_op_comp_code2str(uint32_t code)
{
    static constexpr const char *texts[] = {
        "Check new log availability successfully",    "Check new log availability failed",
        "Set all log entry to be read successfully",  "Set all log entry to be read faield",
        "Set all log entry to be unread successfully", "Set all log entry to be unread failed",
        "Clear log successfully",                     "Clear log failed",
    };
    if (code < sizeof texts / sizeof texts[0])
        return texts[code];
    KA_LOG_CRIT("comp_code: 0x%02x is unknown", code);
    return "unknow page operation complete code";
}
