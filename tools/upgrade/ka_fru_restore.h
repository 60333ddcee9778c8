/*
 * FRU restore: the restore file read back into the FRU record and written
 * into the enclosure again with "fru --dbg set", one command per value.
 *
 * Restore-file lines, as read here (a superset of what the store writes):
 * blanks before the text are skipped, a "#" starts a comment, the rest is
 * trimmed and split at runs of ":" into the board (the first board text
 * found inside the first token), the field name and the value, which is the
 * rest of the line and so may itself hold ":". A file that cannot be read,
 * that has a line over 1023 characters or a value byte outside 20h-7Eh is
 * refused whole: nothing is sent.
 *
 * Only what the host's own canister can set is written: its part and serial
 * numbers always, and, when the midplane flag is set, the drive board's and
 * the local canister's SAS address. The peer canister's values are skipped.
 */
#ifndef SESENC_TOOLS_UPGRADE_KA_FRU_RESTORE_H
#define SESENC_TOOLS_UPGRADE_KA_FRU_RESTORE_H

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/om_list.h"
#include "tools/upgrade/ka_fru_info.h"

struct kaSeaEnc;

/* One accepted file line. */
constexpr uint32_t KA_SEA_INV_FIELD_MAX = 31;
struct kaSeaEncInvItem {
    list_head node;
    char field[KA_SEA_INV_FIELD_MAX + 1];
    uint8_t board;
    uint32_t len;
    uint8_t *value; /* len bytes, no terminator; owned by the item (the record takes 64 at most) */
    uint32_t line;  /* the file line it came from, from 1 */
};

/* Longest line taken, line end excluded. */
constexpr uint32_t KA_SEA_INV_LINE_MAX = 1023;

/* Results of reading a restore file beyond 0 (items) and 17 (none). */
enum : int {
    KA_SEA_INV_UNREADABLE = -1, /* cannot be opened or read */
    KA_SEA_INV_BAD_LINE = 10,   /* a line over 1023 characters or a value outside 20h-7Eh */
};

/* 0 with the board whose text occurs first (table order) in the token, or
 * 19 when none does. */
int s_parseBoardType(std::string_view token, uint32_t *board);

/* Appends an item at the tail: 0, or 1 when memory is short. */
int kaCreateAndAddEncInvItem(list_head *head, uint8_t board, std::string_view field, std::string_view value);
void kaSeaEncInvListDestroy(list_head *head);

/* Reads restore-file lines from an open stream onto the list: 0 when at
 * least one item was made, 17 when none, KA_SEA_INV_BAD_LINE or
 * KA_SEA_INV_UNREADABLE (the list then holds what came before). */
int kaSeaEncRetrievInvListFromStream(FILE *file, list_head *head);
/* The same for the file at path. */
int kaSeaEncRetrievInvListFromFile(const char *path, list_head *head);

/* Restore operations of the field table: 0, or -1 when the board is out of
 * range or the record's list is full. The record's lists hold 4 part
 * numbers and 4 serial numbers of any board and 2 SAS addresses of the
 * canisters, in arrival order. */
int fru_restore_enc_pn(kaSeaEnc *enc, const kaSeaFruItem *item, kaSeaFruInfo *info);
int fru_restore_enc_sn(kaSeaEnc *enc, const kaSeaFruItem *item, kaSeaFruInfo *info);
int fru_restore_enc_sas_address(kaSeaEnc *enc, const kaSeaFruItem *item, kaSeaFruInfo *info);

/* What the fill did with an item that a row of the field table took up. */
enum kaSeaFruFill : uint8_t {
    KA_SEA_FRU_FILL_TAKEN, /* into the record whole */
    KA_SEA_FRU_FILL_CUT,   /* into the record, its value cut to 64 characters */
    KA_SEA_FRU_FILL_FULL,  /* dropped: the record's list for the field was full */
    KA_SEA_FRU_FILL_BOARD, /* dropped: the field's list takes no value of the board */
};
struct kaSeaFruFillNote {
    const kaSeaEncInvItem *inv; /* the file line: its number, its whole value */
    kaSeaFruItem item;          /* as offered to the record */
    kaSeaFruFill fill;
};

/* The items into record entries through the field table; with notes, one
 * note per item offered to the record, in list order (they point into the
 * list). */
void fru_inv_restore_specific(kaSeaEnc *enc, list_head *head, kaSeaFruInfo *info,
                              std::vector<kaSeaFruFillNote> *notes = nullptr);

/* Loads the file into the record: 0 (also for a file without items), or
 * the reader's KA_SEA_INV_UNREADABLE or KA_SEA_INV_BAD_LINE with the record
 * left empty. */
int restore_fru_info(kaSeaEnc *enc, const char *path, kaSeaFruInfo *info);

/* The record holds a part or serial number of the board. */
bool fru_info_has_board(const kaSeaFruInfo *info, uint32_t board);
/* The record holds a drive-board serial number: the file check sets the
 * midplane flag, so the VPD reset takes the midplane too. */
bool fru_info_has_drive_board_sn(const kaSeaFruInfo *info);

/* What the write-back of a whole record does with one of its items, on the
 * host whose canister is local. */
enum kaSeaFruWriteBack : uint8_t {
    KA_SEA_FRU_WB_SKIPPED,    /* passed by: empty, or the drive board's or a SAS address without the flag */
    KA_SEA_FRU_WB_DISCARDED,  /* the peer canister's: discarded, 0 */
    KA_SEA_FRU_WB_WRITTEN,    /* set with one "fru --dbg set" command */
    KA_SEA_FRU_WB_NO_COMMAND, /* no command sets it (the chassis's): 17, nothing sent */
};
kaSeaFruWriteBack fru_write_back_of(const kaSeaFruItem *item, uint32_t local, bool midplane);

/* Checks a restore file before anything is wiped: the restore's own fill
 * into a scratch record, then every value the write-back would set
 * (fru_write_back_of, with the midplane flag as it is or as the file check
 * will set it) must be in the record whole, and the record must hold no
 * value that it would fail (a chassis value). 0; -1 with om_reason() naming
 * the first such line; the reader's result for a file that cannot be read. */
int fru_restore_check_caps(kaSeaEnc *enc, const char *path);

/* The last two characters of a value of 3 or more become "0". */
void fru_recalc_sas_addr(kaSeaFruItem *item);

/* Writing back: one item (0, 17 for a board or field without a command, or
 * the exchange's result); the whole record; the local canister's serial
 * numbers. The record writers go on past a failing item and return the
 * first failure; om_reason() then says how many items failed and names the
 * first ("2 values not written back, the first canister_A:fru_sn"). */
uint32_t cli_over_ses_write_can_field(kaSeaEnc *enc, const kaSeaFruItem *item);
uint32_t cli_over_ses_write_middle_plane_field(kaSeaEnc *enc, const kaSeaFruItem *item);
uint32_t cli_over_ses_write_field(kaSeaEnc *enc, const kaSeaFruItem *item);
uint32_t fru_write_fru_info_2_board(kaSeaEnc *enc, kaSeaFruInfo *info);
uint32_t fru_write_canister_sn_2_board(kaSeaEnc *enc, kaSeaFruInfo *info);

/* Load, "restore fru info ...", write the whole record back. A file that
 * cannot be loaded sends nothing and gives the load's result. */
uint32_t fru_info_restore(kaSeaEnc *enc, const char *path);
/* Load, "restore fru canister sn ...", write the local canister's serial
 * numbers back. */
uint32_t fru_info_restore_can_sn(kaSeaEnc *enc, const char *path);
/* 1 when the file holds a drive-board serial number (the midplane flag is
 * then set), else 0. */
int fru_check_exist_mp_info(kaSeaEnc *enc, const char *path);

#endif
