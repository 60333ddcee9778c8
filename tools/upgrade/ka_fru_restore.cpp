#include "tools/upgrade/ka_fru_restore.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"

namespace {

// Limits the board token and the value. It equals KA_SEA_FRU_VALUE_MAX, so a value cut to it fits
// a record item whole; raising it alone would only move the cut to fru_inv_restore_specific.
constexpr uint32_t s_token_max = 64;

bool s_is_trim_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view s_trim(std::string_view s)
{
    while (!s.empty() && s_is_trim_space(s.front()))
        s.remove_prefix(1);
    // Trimming the back also drops the "\r" of a file with CRLF line ends, which would otherwise
    // fail the 20h-7Eh check as part of the value.
    while (!s.empty() && s_is_trim_space(s.back()))
        s.remove_suffix(1);
    return s;
}

/* The text up to the next ":" and what follows the colons after it. */
std::string_view s_next_token(std::string_view *rest)
{
    // Runs of colons count as one separator, so an empty token can't be expressed: "canister_A::X"
    // gives board "canister_A", field "X" and an empty value. A value also loses any colons at its
    // very start.
    std::string_view s = *rest;
    while (!s.empty() && s.front() == ':')
        s.remove_prefix(1);
    // Without a colon find gives npos, substr takes everything and the rest becomes empty.
    const size_t colon = s.find(':');
    const std::string_view tok = s.substr(0, colon);
    s.remove_prefix(tok.size());
    while (!s.empty() && s.front() == ':')
        s.remove_prefix(1);
    *rest = s;
    return tok;
}

std::string_view s_cut(std::string_view s, size_t n)
{
    return s.substr(0, n < s.size() ? n : s.size());
}

/* One line (its end removed): 0 with or without an item, 1 when memory is
 * short, KA_SEA_INV_BAD_LINE for a value outside 20h-7Eh. *made tells
 * whether an item was added. */
int s_take_line(om::ByteReader bytes, list_head *head, bool *made)
{
    *made = false;
    std::string_view line = bytes.text(0, bytes.size()).value_or(std::string_view());
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == '\r' || line.front() == '\n')
        return 0;
    line = s_trim(line.substr(0, line.find('#')));

    const std::string_view board_tok = s_cut(s_next_token(&line), s_token_max);
    const std::string_view field_tok = s_cut(s_next_token(&line), KA_SEA_INV_FIELD_MAX);
    const std::string_view value_tok = line; /* the rest: values may hold ":" */
    uint32_t board = 0;
    if (s_parseBoardType(board_tok, &board) != 0)
        return 0;
    if (!fru_value_is_printable(value_tok)) {
        KA_LOG_CRIT("%.*s value holds a byte outside 20h-7Eh", static_cast<int>(field_tok.size()),
                    field_tok.data());
        return KA_SEA_INV_BAD_LINE;
    }
    /* The whole value: the record takes 64 characters of it, and the cap
     * check tells a longer one. */
    if (kaCreateAndAddEncInvItem(head, static_cast<uint8_t>(board), field_tok, value_tok) != 0)
        return 1;
    *made = true;
    return 0;
}

/* The record's lists, by field: where the restore operations put a value,
 * how many the list holds and the last board it takes (boards 0 to that). */
struct s_fru_list {
    uint32_t kaSeaFruInfo::*num;
    kaSeaFruItem *(*items)(kaSeaFruInfo *);
    uint32_t room;
    kaSeaBoardId last_board;
    const char *full_text; /* logged when the list is full */
    const char *what;      /* the list in the user's words */
};
constexpr s_fru_list s_lists[] = {
    {&kaSeaFruInfo::pn_num, [](kaSeaFruInfo *i) { return i->pn; }, KA_SEA_FRU_PN_MAX, KA_SEA_BOARD_CHASSIS,
     "pn_numout of range", "part numbers"},
    {&kaSeaFruInfo::sn_num, [](kaSeaFruInfo *i) { return i->sn; }, KA_SEA_FRU_SN_MAX, KA_SEA_BOARD_CHASSIS,
     "sn_numout of range", "serial numbers"},
    {&kaSeaFruInfo::sas_num, [](kaSeaFruInfo *i) { return i->sas; }, KA_SEA_FRU_SAS_MAX, KA_SEA_BOARD_CANISTER_B,
     "sas addre_numout of range", "SAS addresses"},
};
static_assert(std::size(s_lists) == KA_SEA_FRU_UNKNOWN, "one list per field with a restore operation");

/* Whether the list takes the item: the board first, then the room (a
 * missing record has room for anything). */
kaSeaFruFill s_fill_of(const kaSeaFruItem *item, const s_fru_list &l, const kaSeaFruInfo *info)
{
    if (item->board > l.last_board)
        return KA_SEA_FRU_FILL_BOARD;
    if (info && info->*l.num >= l.room)
        return KA_SEA_FRU_FILL_FULL;
    return KA_SEA_FRU_FILL_TAKEN;
}

/* The restore operations: the item into the field's list when it takes it. */
int s_restore_into(const kaSeaFruItem *item, kaSeaFruField field, kaSeaFruInfo *info)
{
    const s_fru_list &l = s_lists[field];
    switch (s_fill_of(item, l, info)) {
    case KA_SEA_FRU_FILL_BOARD: KA_LOG_CRIT("boardId = %d out of range", static_cast<int>(item->board)); return -1;
    case KA_SEA_FRU_FILL_FULL: KA_LOG_CRIT("%s", l.full_text); return -1;
    default: break;
    }
    if (info)
        l.items(info)[(info->*l.num)++] = *item;
    return 0;
}

/* What became of an item offered to the record: the operation's result
 * and the value's cut, or, when it was refused (the record is then as it
 * was before), why. */
kaSeaFruFill s_fill_after(int rc, const kaSeaEncInvItem *inv, const kaSeaFruItem *item, const kaSeaFruInfo *info)
{
    if (rc == 0)
        return inv->len > item->len ? KA_SEA_FRU_FILL_CUT : KA_SEA_FRU_FILL_TAKEN;
    const bool board = item->field < std::size(s_lists) &&
                       s_fill_of(item, s_lists[item->field], info) == KA_SEA_FRU_FILL_BOARD;
    return board ? KA_SEA_FRU_FILL_BOARD : KA_SEA_FRU_FILL_FULL;
}

uint32_t s_first_failure(uint32_t result, uint32_t rc)
{
    // Keeps the earliest nonzero result: 0, 17, 5 in turn gives 17.
    return result != 0 ? result : rc;
}

/* The writer of an item, by its board. */
enum class s_writer { canister, drive_board, none };

s_writer s_writer_of(uint32_t board)
{
    switch (board) {
    case KA_SEA_BOARD_CANISTER_A:
    case KA_SEA_BOARD_CANISTER_B: return s_writer::canister;
    case KA_SEA_BOARD_DRIVE_BOARD: return s_writer::drive_board;
    default: return s_writer::none;
    }
}

/* The canister writer sets only the host's own canister's values. */
bool s_peer(const kaSeaFruItem *item, uint32_t local)
{
    return item->board != local;
}

/* The commands that set a value: "fru --dbg set", the target (the local
 * canister's ESM, or the enclosure), the field code and the blanks before
 * the value, and the text the answer must hold (none: any answer). */
struct s_fru_cmd {
    s_writer writer;
    kaSeaFruField field;
    bool esm;
    const char *code;
    const char *expected;
};
constexpr s_fru_cmd s_commands[] = {
    {s_writer::canister, KA_SEA_FRU_PN, true, "0x0204 ", "Done"},
    {s_writer::canister, KA_SEA_FRU_SN, true, "0x0203 ", "Done"},
    {s_writer::canister, KA_SEA_FRU_SAS_ADDRESS, false, "0x0115 ", nullptr},
    {s_writer::drive_board, KA_SEA_FRU_PN, false, "0x0107   ", "Done"},
    {s_writer::drive_board, KA_SEA_FRU_SN, false, "0x0106   ", "Done"},
};

const s_fru_cmd *s_command(s_writer writer, kaSeaFruField field)
{
    for (const s_fru_cmd &c : s_commands)
        if (c.writer == writer && c.field == field)
            return &c;
    return nullptr;
}

uint32_t s_send(kaSeaEnc *enc, const s_fru_cmd &c, const kaSeaFruItem *item)
{
    const std::string target = c.esm ? "--esm " + std::to_string(kaSeaGetSystemBoardEntityId(enc)) : "-encl 0";
    const std::string cmd = "fru --dbg set " + target + " " + c.code +
                            std::string(reinterpret_cast<const char *>(item->value), item->len);
    return kaSeaExcCliSesCmdAndCheckResult(enc, cmd.c_str(), c.expected);
}

/* Loads the file, telling the user on standard error when it is refused. */
int s_load(kaSeaEnc *enc, const char *path, kaSeaFruInfo *info)
{
    const int rc = restore_fru_info(enc, path, info);
    if (rc != 0) {
        // Flushes pending standard output first, so that the error appears after the text printed
        // before it.
        std::fflush(stdout);
        if (rc == KA_SEA_INV_BAD_LINE)
            std::fprintf(stderr, "Error: %s has a line over %u characters or a value byte outside "
                                 "20h-7Eh, nothing restored\n", path, KA_SEA_INV_LINE_MAX);
        else
            std::fprintf(stderr, "Error: cannot read %s, nothing restored\n", path);
    }
    return rc;
}

} // namespace

int s_parseBoardType(std::string_view token, uint32_t *board)
{
    for (const kaSeaBoardDesc &b : boardIdDescTab) {
        // A match anywhere in the token is enough: "old canister_B" gives 1. On 19 *board is left
        // untouched.
        if (token.find(b.text) != std::string_view::npos) {
            *board = b.id;
            return 0;
        }
    }
    return 19;
}

int kaCreateAndAddEncInvItem(list_head *head, uint8_t board, std::string_view field, std::string_view value)
{
    auto *item = new (std::nothrow) kaSeaEncInvItem{};
    // An empty value gets no buffer, so a null pointer with length 0 is a valid item and is not
    // taken for a failed allocation.
    uint8_t *bytes = value.empty() ? nullptr : static_cast<uint8_t *>(std::malloc(value.size()));
    if (!item || (!value.empty() && !bytes)) {
        KA_LOG_CRIT("out of memory");
        // Either allocation may have succeeded; delete and free accept null, so one path releases
        // both.
        delete item;
        std::free(bytes);
        return 1;
    }
    const std::string_view f = s_cut(field, KA_SEA_INV_FIELD_MAX);
    std::memcpy(item->field, f.data(), f.size());
    // The cut to 31 characters leaves room for this terminator, which the strcmp against the field
    // table relies on.
    item->field[f.size()] = '\0';
    item->board = board;
    item->len = static_cast<uint32_t>(value.size());
    if (bytes)
        std::memcpy(bytes, value.data(), value.size());
    item->value = bytes;
    list_add_tail(&item->node, head);
    return 0;
}

void kaSeaEncInvListDestroy(list_head *head)
{
    if (!head)
        return;
    while (!list_empty(head)) {
        list_head *n = head->next;
        // The node is part of the item, so it has to be unlinked before the item is freed. The
        // value came from malloc and the item from new, hence the two ways of releasing them.
        list_del(n);
        auto *item = list_entry(n, kaSeaEncInvItem, node);
        std::free(item->value);
        delete item;
    }
}

int kaSeaEncRetrievInvListFromStream(FILE *file, list_head *head)
{
    assert(((void *)0) != head);
    /* One line and the byte after its longest allowed length. */
    uint8_t line[KA_SEA_INV_LINE_MAX + 1];
    uint32_t items = 0;
    uint32_t number = 0;
    for (;;) {
        number++;
        size_t n = 0;
        int c = 0;
        bool too_long = false;
        while ((c = std::getc(file)) != EOF && c != '\n') {
            if (n == KA_SEA_INV_LINE_MAX) {
                too_long = true;
                break;
            }
            line[n++] = static_cast<uint8_t>(c);
        }
        if (too_long) {
            KA_LOG_CRIT("restore file line longer than %u characters", KA_SEA_INV_LINE_MAX);
            return KA_SEA_INV_BAD_LINE;
        }
        if (c == EOF && std::ferror(file))
            return KA_SEA_INV_UNREADABLE;
        if (c == EOF && n == 0)
            break;
        bool made = false;
        const int rc = s_take_line(om::ByteReader(line, n), head, &made);
        if (rc == KA_SEA_INV_BAD_LINE)
            return rc;
        if (made) {
            list_entry(head->prev, kaSeaEncInvItem, node)->line = number;
            items++;
        }
        if (c == EOF)
            break;
    }
    return items > 0 ? 0 : 17;
}

int kaSeaEncRetrievInvListFromFile(const char *path, list_head *head)
{
    assert(((void *)0) != path);
    assert(((void *)0) != head);
    // The "e" asks glibc for close-on-exec, so a program started meanwhile does not inherit the
    // descriptor.
    FILE *file = std::fopen(path, "re");
    if (!file) {
        KA_LOG_CRIT("open %s failed", path);
        return KA_SEA_INV_UNREADABLE;
    }
    const int rc = kaSeaEncRetrievInvListFromStream(file, head);
    std::fclose(file);
    return rc;
}

int fru_restore_enc_pn(kaSeaEnc *, const kaSeaFruItem *item, kaSeaFruInfo *info)
{
    return s_restore_into(item, KA_SEA_FRU_PN, info);
}

int fru_restore_enc_sn(kaSeaEnc *, const kaSeaFruItem *item, kaSeaFruInfo *info)
{
    return s_restore_into(item, KA_SEA_FRU_SN, info);
}

int fru_restore_enc_sas_address(kaSeaEnc *, const kaSeaFruItem *item, kaSeaFruInfo *info)
{
    return s_restore_into(item, KA_SEA_FRU_SAS_ADDRESS, info);
}

void fru_inv_restore_specific(kaSeaEnc *enc, list_head *head, kaSeaFruInfo *info,
                              std::vector<kaSeaFruFillNote> *notes)
{
    for (list_head *n = head->next; n != head; n = n->next) {
        const kaSeaEncInvItem *inv = list_entry(n, kaSeaEncInvItem, node);
        for (const kaSeaFruFieldDesc &row : fruInfoTab) {
            if (std::strcmp(inv->field, row.text) != 0 || !row.restore)
                continue;
            kaSeaFruItem item;
            std::memset(&item, 0, sizeof item);
            item.board = inv->board;
            item.field = row.field;
            item.len = inv->len < KA_SEA_FRU_VALUE_MAX ? inv->len : KA_SEA_FRU_VALUE_MAX;
            if (item.len)
                std::memcpy(item.value, inv->value, item.len);
            const int rc = row.restore(enc, &item, info);
            if (rc != 0)
                KA_LOG_WARN("restore %s field fail", row.text);
            if (notes)
                notes->push_back({inv, item, s_fill_after(rc, inv, &item, info)});
        }
    }
}

int restore_fru_info(kaSeaEnc *enc, const char *path, kaSeaFruInfo *info)
{
    list_head head;
    list_init(&head);
    int rc = kaSeaEncRetrievInvListFromFile(path, &head);
    // 17 means the file was readable but held no items, which counts as success with nothing
    // added. Any other result leaves the record as the caller passed it.
    if (rc == 0 || rc == 17) {
        fru_inv_restore_specific(enc, &head, info);
        rc = 0;
    }
    // Needed on failure too, since the reader leaves the items made before the bad line on the
    // list.
    kaSeaEncInvListDestroy(&head);
    return rc;
}

bool fru_info_has_board(const kaSeaFruInfo *info, uint32_t board)
{
    // SAS addresses do not count: a board with nothing else in the record gives false.
    for (uint32_t i = 0; i < info->pn_num; i++)
        if (info->pn[i].board == board && info->pn[i].len != 0)
            return true;
    for (uint32_t i = 0; i < info->sn_num; i++)
        if (info->sn[i].board == board && info->sn[i].len != 0)
            return true;
    return false;
}

bool fru_info_has_drive_board_sn(const kaSeaFruInfo *info)
{
    for (uint32_t i = 0; i < info->sn_num; i++)
        if (info->sn[i].board == KA_SEA_BOARD_DRIVE_BOARD && info->sn[i].len != 0)
            return true;
    return false;
}

kaSeaFruWriteBack fru_write_back_of(const kaSeaFruItem *item, uint32_t local, bool midplane)
{
    if (item->len == 0 ||
        (!midplane && (item->board == KA_SEA_BOARD_DRIVE_BOARD || item->field == KA_SEA_FRU_SAS_ADDRESS)))
        return KA_SEA_FRU_WB_SKIPPED;
    const s_writer writer = s_writer_of(item->board);
    if (writer == s_writer::canister && s_peer(item, local))
        return KA_SEA_FRU_WB_DISCARDED;
    return s_command(writer, item->field) ? KA_SEA_FRU_WB_WRITTEN : KA_SEA_FRU_WB_NO_COMMAND;
}

namespace {

/* Whether a line the restore's fill took up refuses the file: a value the
 * write-back would write that the record dropped or cut, or one that it
 * would fail. The reason goes to om_reason(). */
bool s_refuses(const kaSeaFruFillNote &n, uint32_t local, bool midplane)
{
    const kaSeaFruWriteBack wb = fru_write_back_of(&n.item, local, midplane);
    const bool kept = n.fill == KA_SEA_FRU_FILL_TAKEN || n.fill == KA_SEA_FRU_FILL_CUT;
    const char *board = kaSeaBoardId2Str(n.item.board);
    const char *field = fruInfoTab[n.item.field].text;
    if (kept && wb == KA_SEA_FRU_WB_NO_COMMAND) {
        om_reason_set("line %u: %s:%s cannot be written back, no command writes a chassis value", n.inv->line,
                      board, field);
        return true;
    }
    if (wb != KA_SEA_FRU_WB_WRITTEN || n.fill == KA_SEA_FRU_FILL_TAKEN)
        return false;
    if (n.fill == KA_SEA_FRU_FILL_CUT)
        om_reason_set("line %u: %s:%s has a value of %u characters, the record holds %u", n.inv->line, board,
                      field, n.inv->len, KA_SEA_FRU_VALUE_MAX);
    else
        om_reason_set("line %u: %s:%s would be dropped, the record holds %u %s and the lines before fill them",
                      n.inv->line, board, field, s_lists[n.item.field].room, s_lists[n.item.field].what);
    return true;
}

} // namespace

int fru_restore_check_caps(kaSeaEnc *enc, const char *path)
{
    om_reason_clear();
    list_head head;
    list_init(&head);
    const int rc = kaSeaEncRetrievInvListFromFile(path, &head);
    if (rc != 0 && rc != 17) {
        kaSeaEncInvListDestroy(&head);
        return rc;
    }
    /* The restore's own fill, into a scratch record, and the midplane flag
     * as the file check will leave it. */
    kaSeaFruInfo scratch;
    fru_info_init(&scratch);
    std::vector<kaSeaFruFillNote> notes;
    fru_inv_restore_specific(enc, &head, &scratch, &notes);
    const uint32_t local = kaSeaGetSystemBoardEntityId(enc);
    const bool midplane = kaSeaGetMiddlePlainVpdFlag() != 0 || fru_info_has_drive_board_sn(&scratch);
    int result = 0;
    for (const kaSeaFruFillNote &n : notes) {
        if (s_refuses(n, local, midplane)) {
            result = -1;
            break;
        }
    }
    kaSeaEncInvListDestroy(&head);
    return result;
}

void fru_recalc_sas_addr(kaSeaFruItem *item)
{
    // Changes the record's own copy and keeps the length: "12345678" becomes "12345600", while
    // "12" stays as it is. Repeating it changes nothing more.
    if (item->len >= 3) {
        item->value[item->len - 1] = '0';
        item->value[item->len - 2] = '0';
    }
}

uint32_t cli_over_ses_write_can_field(kaSeaEnc *enc, const kaSeaFruItem *item)
{
    if (s_peer(item, kaSeaGetSystemBoardEntityId(enc))) {
        KA_LOG_WARN("discard peer can field setting");
        return 0;
    }
    const s_fru_cmd *cmd = s_command(s_writer::canister, item->field);
    if (!cmd) {
        KA_LOG_CRIT("unkown inv type %d", static_cast<int>(item->field));
        return 17;
    }
    return s_send(enc, *cmd, item);
}

uint32_t cli_over_ses_write_middle_plane_field(kaSeaEnc *enc, const kaSeaFruItem *item)
{
    const s_fru_cmd *cmd = s_command(s_writer::drive_board, item->field);
    if (!cmd) {
        KA_LOG_CRIT("unkown inv type %d", static_cast<int>(item->field));
        return 17;
    }
    return s_send(enc, *cmd, item);
}

uint32_t cli_over_ses_write_field(kaSeaEnc *enc, const kaSeaFruItem *item)
{
    switch (s_writer_of(item->board)) {
    case s_writer::canister: return cli_over_ses_write_can_field(enc, item);
    case s_writer::drive_board: return cli_over_ses_write_middle_plane_field(enc, item);
    default:
        KA_LOG_CRIT("unkown inv type %d", static_cast<int>(item->field));
        return 17;
    }
}

namespace {

/* The write-back's results item by item: the first failure, and which
 * items failed, told through om_reason() at the end. */
struct s_write_tally {
    uint32_t result = 0;
    uint32_t failed = 0;
    const kaSeaFruItem *first = nullptr;

    void add(kaSeaEnc *enc, const kaSeaFruItem *item)
    {
        const uint32_t rc = cli_over_ses_write_field(enc, item);
        if (rc != 0 && failed++ == 0)
            first = item;
        result = s_first_failure(result, rc);
    }
    uint32_t done() const
    {
        if (failed > 0)
            om_reason_set("%u value%s not written back, the first %s:%s", failed, failed == 1 ? "" : "s",
                          kaSeaBoardId2Str(first->board),
                          first->field < std::size(fruInfoTab) ? fruInfoTab[first->field].text : "fru_unkown");
        return result;
    }
};

} // namespace

uint32_t fru_write_fru_info_2_board(kaSeaEnc *enc, kaSeaFruInfo *info)
{
    const uint32_t local = kaSeaGetSystemBoardEntityId(enc);
    const bool midplane = kaSeaGetMiddlePlainVpdFlag() != 0;
    const auto handed = [&](const kaSeaFruItem &item, uint32_t board) {
        return item.board == board && fru_write_back_of(&item, local, midplane) != KA_SEA_FRU_WB_SKIPPED;
    };
    s_write_tally tally;
    for (uint32_t board = KA_SEA_BOARD_CANISTER_A; board <= KA_SEA_BOARD_CHASSIS; board++) {
        for (uint32_t i = 0; i < info->pn_num; i++)
            if (handed(info->pn[i], board))
                tally.add(enc, &info->pn[i]);
        for (uint32_t i = 0; i < info->sn_num; i++)
            if (handed(info->sn[i], board))
                tally.add(enc, &info->sn[i]);
        for (uint32_t i = 0; i < info->sas_num; i++) {
            if (!handed(info->sas[i], board))
                continue;
            fru_recalc_sas_addr(&info->sas[i]);
            tally.add(enc, &info->sas[i]);
        }
    }
    return tally.done();
}

uint32_t fru_write_canister_sn_2_board(kaSeaEnc *enc, kaSeaFruInfo *info)
{
    /* The serial numbers the write-back without the midplane flag sets:
     * the local canister's. */
    const uint32_t local = kaSeaGetSystemBoardEntityId(enc);
    s_write_tally tally;
    for (uint32_t i = 0; i < info->sn_num; i++)
        if (fru_write_back_of(&info->sn[i], local, false) == KA_SEA_FRU_WB_WRITTEN)
            tally.add(enc, &info->sn[i]);
    return tally.done();
}

uint32_t fru_info_restore(kaSeaEnc *enc, const char *path)
{
    kaSeaFruInfo info;
    fru_info_init(&info);
    const int rc = s_load(enc, path, &info);
    if (rc != 0)
        return static_cast<uint32_t>(rc);
    std::printf("restore fru info ...\n");
    return fru_write_fru_info_2_board(enc, &info);
}

uint32_t fru_info_restore_can_sn(kaSeaEnc *enc, const char *path)
{
    kaSeaFruInfo info;
    fru_info_init(&info);
    const int rc = s_load(enc, path, &info);
    if (rc != 0)
        return static_cast<uint32_t>(rc);
    std::printf("restore fru canister sn ...\n");
    return fru_write_canister_sn_2_board(enc, &info);
}

int fru_check_exist_mp_info(kaSeaEnc *enc, const char *path)
{
    kaSeaFruInfo info;
    fru_info_init(&info);
    if (restore_fru_info(enc, path, &info) != 0 || !fru_info_has_drive_board_sn(&info))
        return 0;
    kaSeaSetMiddlePlainVpdFlag(1);
    return 1;
}
