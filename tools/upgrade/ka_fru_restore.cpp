#include "tools/upgrade/ka_fru_restore.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"

namespace {

constexpr uint32_t s_token_max = 64;

bool s_is_trim_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view s_trim(std::string_view s)
{
    while (!s.empty() && s_is_trim_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && s_is_trim_space(s.back()))
        s.remove_suffix(1);
    return s;
}

/* The text up to the next ":" and what follows the colons after it. */
std::string_view s_next_token(std::string_view *rest)
{
    std::string_view s = *rest;
    while (!s.empty() && s.front() == ':')
        s.remove_prefix(1);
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

/* Restore operations share this: board check, then the list's room. */
int s_restore_into(const kaSeaFruItem *item, bool board_ok, kaSeaFruItem *list, uint32_t *num, uint32_t room,
                   const char *full_text)
{
    if (!board_ok) {
        KA_LOG_CRIT("boardId = %d out of range", static_cast<int>(item->board));
        return -1;
    }
    if (!list)
        return 0;
    if (*num >= room) {
        KA_LOG_CRIT("%s", full_text);
        return -1;
    }
    list[(*num)++] = *item;
    return 0;
}

uint32_t s_first_failure(uint32_t result, uint32_t rc)
{
    return result != 0 ? result : rc;
}

uint32_t s_send(kaSeaEnc *enc, const char *fmt_prefix, const kaSeaFruItem *item, const char *expected)
{
    const std::string cmd = std::string(fmt_prefix) +
                            std::string(reinterpret_cast<const char *>(item->value), item->len);
    return kaSeaExcCliSesCmdAndCheckResult(enc, cmd.c_str(), expected);
}

/* Loads the file, telling the user on standard error when it is refused. */
int s_load(kaSeaEnc *enc, const char *path, kaSeaFruInfo *info)
{
    const int rc = restore_fru_info(enc, path, info);
    if (rc != 0) {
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
    uint8_t *bytes = value.empty() ? nullptr : static_cast<uint8_t *>(std::malloc(value.size()));
    if (!item || (!value.empty() && !bytes)) {
        KA_LOG_CRIT("out of memory");
        delete item;
        std::free(bytes);
        return 1;
    }
    const std::string_view f = s_cut(field, KA_SEA_INV_FIELD_MAX);
    std::memcpy(item->field, f.data(), f.size());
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
    return s_restore_into(item, item->board <= KA_SEA_BOARD_CHASSIS, info ? info->pn : nullptr,
                          info ? &info->pn_num : nullptr, KA_SEA_FRU_PN_MAX, "pn_numout of range");
}

int fru_restore_enc_sn(kaSeaEnc *, const kaSeaFruItem *item, kaSeaFruInfo *info)
{
    return s_restore_into(item, item->board <= KA_SEA_BOARD_CHASSIS, info ? info->sn : nullptr,
                          info ? &info->sn_num : nullptr, KA_SEA_FRU_SN_MAX, "sn_numout of range");
}

int fru_restore_enc_sas_address(kaSeaEnc *, const kaSeaFruItem *item, kaSeaFruInfo *info)
{
    return s_restore_into(item, item->board <= KA_SEA_BOARD_CANISTER_B, info ? info->sas : nullptr,
                          info ? &info->sas_num : nullptr, KA_SEA_FRU_SAS_MAX, "sas addre_numout of range");
}

void fru_inv_restore_specific(kaSeaEnc *enc, list_head *head, kaSeaFruInfo *info)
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
            if (row.restore(enc, &item, info) != 0)
                KA_LOG_WARN("restore %s field fail", row.text);
        }
    }
}

int restore_fru_info(kaSeaEnc *enc, const char *path, kaSeaFruInfo *info)
{
    list_head head;
    list_init(&head);
    int rc = kaSeaEncRetrievInvListFromFile(path, &head);
    if (rc == 0 || rc == 17) {
        fru_inv_restore_specific(enc, &head, info);
        rc = 0;
    }
    kaSeaEncInvListDestroy(&head);
    return rc;
}

bool fru_info_has_board(const kaSeaFruInfo *info, uint32_t board)
{
    for (uint32_t i = 0; i < info->pn_num; i++)
        if (info->pn[i].board == board && info->pn[i].len != 0)
            return true;
    for (uint32_t i = 0; i < info->sn_num; i++)
        if (info->sn[i].board == board && info->sn[i].len != 0)
            return true;
    return false;
}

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
    const uint32_t local = kaSeaGetSystemBoardEntityId(enc);
    bool midplane = kaSeaGetMiddlePlainVpdFlag() != 0;
    for (list_head *n = head.next; n != &head; n = n->next) {
        const kaSeaEncInvItem *inv = list_entry(n, kaSeaEncInvItem, node);
        midplane = midplane || (inv->board == KA_SEA_BOARD_DRIVE_BOARD && inv->len != 0 &&
                                std::strcmp(inv->field, fruInfoTab[KA_SEA_FRU_SN].text) == 0);
    }
    /* The record's lists as fru_inv_restore_specific fills them. */
    struct List {
        const char *what;
        uint32_t room, taken;
        bool canisters_only;
    } lists[] = {{"part numbers", KA_SEA_FRU_PN_MAX, 0, false},
                 {"serial numbers", KA_SEA_FRU_SN_MAX, 0, false},
                 {"SAS addresses", KA_SEA_FRU_SAS_MAX, 0, true}};
    int result = 0;
    for (list_head *n = head.next; n != &head && result == 0; n = n->next) {
        const kaSeaEncInvItem *inv = list_entry(n, kaSeaEncInvItem, node);
        for (const kaSeaFruFieldDesc &row : fruInfoTab) {
            if (std::strcmp(inv->field, row.text) != 0 || !row.restore || row.field >= 3)
                continue;
            List &l = lists[row.field];
            const bool board_ok = inv->board <= (l.canisters_only ? KA_SEA_BOARD_CANISTER_B : KA_SEA_BOARD_CHASSIS);
            const bool taken = board_ok && l.taken < l.room;
            if (taken)
                l.taken++;
            const bool written = inv->len != 0 &&
                                 (row.field == KA_SEA_FRU_SAS_ADDRESS
                                      ? inv->board == local && midplane
                                      : inv->board == local || (inv->board == KA_SEA_BOARD_DRIVE_BOARD && midplane));
            /* The write-back tries a chassis value and fails it: no command
             * writes one. */
            if (taken && inv->len != 0 && inv->board == KA_SEA_BOARD_CHASSIS) {
                om_reason_set("line %u: %s:%s cannot be written back, no command writes a chassis value",
                              inv->line, kaSeaBoardId2Str(inv->board), row.text);
                result = -1;
                continue;
            }
            if (!written)
                continue;
            if (!taken) {
                om_reason_set("line %u: %s:%s would be dropped, the record holds %u %s and the lines before fill them",
                              inv->line, kaSeaBoardId2Str(inv->board), row.text, l.room, l.what);
                result = -1;
            } else if (inv->len > KA_SEA_FRU_VALUE_MAX) {
                om_reason_set("line %u: %s:%s has a value of %u characters, the record holds %u", inv->line,
                              kaSeaBoardId2Str(inv->board), row.text, inv->len, KA_SEA_FRU_VALUE_MAX);
                result = -1;
            }
        }
    }
    kaSeaEncInvListDestroy(&head);
    return result;
}

void fru_recalc_sas_addr(kaSeaFruItem *item)
{
    if (item->len >= 3) {
        item->value[item->len - 1] = '0';
        item->value[item->len - 2] = '0';
    }
}

uint32_t cli_over_ses_write_can_field(kaSeaEnc *enc, const kaSeaFruItem *item)
{
    const uint32_t local = kaSeaGetSystemBoardEntityId(enc);
    if (item->board != local) {
        KA_LOG_WARN("discard peer can field setting");
        return 0;
    }
    const std::string esm = std::to_string(local);
    switch (item->field) {
    case KA_SEA_FRU_PN: return s_send(enc, ("fru --dbg set --esm " + esm + " 0x0204 ").c_str(), item, "Done");
    case KA_SEA_FRU_SN: return s_send(enc, ("fru --dbg set --esm " + esm + " 0x0203 ").c_str(), item, "Done");
    case KA_SEA_FRU_SAS_ADDRESS: return s_send(enc, "fru --dbg set -encl 0 0x0115 ", item, nullptr);
    default:
        KA_LOG_CRIT("unkown inv type %d", static_cast<int>(item->field));
        return 17;
    }
}

uint32_t cli_over_ses_write_middle_plane_field(kaSeaEnc *enc, const kaSeaFruItem *item)
{
    switch (item->field) {
    case KA_SEA_FRU_PN: return s_send(enc, "fru --dbg set -encl 0 0x0107   ", item, "Done");
    case KA_SEA_FRU_SN: return s_send(enc, "fru --dbg set -encl 0 0x0106   ", item, "Done");
    default:
        KA_LOG_CRIT("unkown inv type %d", static_cast<int>(item->field));
        return 17;
    }
}

uint32_t cli_over_ses_write_field(kaSeaEnc *enc, const kaSeaFruItem *item)
{
    switch (item->board) {
    case KA_SEA_BOARD_CANISTER_A:
    case KA_SEA_BOARD_CANISTER_B: return cli_over_ses_write_can_field(enc, item);
    case KA_SEA_BOARD_DRIVE_BOARD: return cli_over_ses_write_middle_plane_field(enc, item);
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
    const bool midplane = kaSeaGetMiddlePlainVpdFlag() != 0;
    s_write_tally tally;
    for (uint32_t board = KA_SEA_BOARD_CANISTER_A; board <= KA_SEA_BOARD_CHASSIS; board++) {
        if (board == KA_SEA_BOARD_DRIVE_BOARD && !midplane)
            continue;
        for (uint32_t i = 0; i < info->pn_num; i++)
            if (info->pn[i].board == board && info->pn[i].len != 0)
                tally.add(enc, &info->pn[i]);
        for (uint32_t i = 0; i < info->sn_num; i++)
            if (info->sn[i].board == board && info->sn[i].len != 0)
                tally.add(enc, &info->sn[i]);
        if (!midplane)
            continue;
        for (uint32_t i = 0; i < info->sas_num; i++) {
            if (info->sas[i].board != board || info->sas[i].len == 0)
                continue;
            fru_recalc_sas_addr(&info->sas[i]);
            tally.add(enc, &info->sas[i]);
        }
    }
    return tally.done();
}

uint32_t fru_write_canister_sn_2_board(kaSeaEnc *enc, kaSeaFruInfo *info)
{
    const uint32_t local = kaSeaGetSystemBoardEntityId(enc);
    s_write_tally tally;
    for (uint32_t i = 0; i < info->sn_num; i++)
        if (info->sn[i].board == local && info->sn[i].len != 0)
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
    if (restore_fru_info(enc, path, &info) != 0)
        return 0;
    for (uint32_t i = 0; i < info.sn_num; i++) {
        if (info.sn[i].board == KA_SEA_BOARD_DRIVE_BOARD && info.sn[i].len != 0) {
            kaSeaSetMiddlePlainVpdFlag(1);
            return 1;
        }
    }
    return 0;
}
