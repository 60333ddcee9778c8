/*
 * FRU identity of the enclosure's boards: the record, its board and field
 * tables, and the store into a restore file.
 *
 * A VPD reset wipes the part numbers, serial numbers and SAS addresses that
 * the expander firmware keeps for the two canisters and the drive board
 * (the midplane). The store asks the firmware for them ("fru get"), keeps
 * them in a record and writes one restore-file line per value:
 *
 *     <board text>:<field text>:<value bytes>\n
 *
 * The restore (ka_fru_restore.h) reads the file back. Both refuse a value
 * that holds a byte outside 20h-7Eh, so a value the restore would refuse is
 * never stored, and no procedure wipes what it could not write back.
 *
 * The store writes the new restore file beside the old one and renames it
 * over the old one only when the answer gave at least one value; otherwise
 * the old file stays as it was.
 */
#ifndef SESENC_TOOLS_UPGRADE_KA_FRU_INFO_H
#define SESENC_TOOLS_UPGRADE_KA_FRU_INFO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "base/om_buf.h"

struct kaSeaEnc;

/* Boards, by the text the restore file names them with. */
using kaSeaBoardId = uint32_t;
enum : kaSeaBoardId {
    KA_SEA_BOARD_CANISTER_A = 0,
    KA_SEA_BOARD_CANISTER_B = 1,
    KA_SEA_BOARD_DRIVE_BOARD = 2,
    KA_SEA_BOARD_CHASSIS = 3,
};

struct kaSeaBoardDesc {
    kaSeaBoardId id;
    const char *text;
};
inline constexpr kaSeaBoardDesc boardIdDescTab[] = {
    {KA_SEA_BOARD_CANISTER_A, "canister_A"},
    {KA_SEA_BOARD_CANISTER_B, "canister_B"},
    {KA_SEA_BOARD_DRIVE_BOARD, "drive_board"},
    {KA_SEA_BOARD_CHASSIS, "chassis"},
};

/* The row's text, "unkown_board" for any other value. */
const char *kaSeaBoardId2Str(kaSeaBoardId id);

/* Fields of an FRU item. */
using kaSeaFruField = uint32_t;
enum : kaSeaFruField {
    KA_SEA_FRU_PN = 0,
    KA_SEA_FRU_SN = 1,
    KA_SEA_FRU_SAS_ADDRESS = 2,
    KA_SEA_FRU_UNKNOWN = 3,
};

/* One value: exactly len bytes of value count (no terminator when full). */
constexpr uint32_t KA_SEA_FRU_VALUE_MAX = 64;
struct kaSeaFruItem {
    uint32_t board;
    uint32_t field;
    uint32_t len;
    uint8_t value[KA_SEA_FRU_VALUE_MAX];
};

/* Items in arrival order; a full list takes no more. */
constexpr uint32_t KA_SEA_FRU_PN_MAX = 4;
constexpr uint32_t KA_SEA_FRU_SN_MAX = 4;
constexpr uint32_t KA_SEA_FRU_SAS_MAX = 2;
struct kaSeaFruInfo {
    uint32_t pn_num;
    kaSeaFruItem pn[KA_SEA_FRU_PN_MAX];
    uint32_t sn_num;
    kaSeaFruItem sn[KA_SEA_FRU_SN_MAX];
    uint32_t sas_num;
    kaSeaFruItem sas[KA_SEA_FRU_SAS_MAX];
};

void fru_info_init(kaSeaFruInfo *info);

/* The field table: text, store operation, restore operation. The restore
 * operations live with the restore. */
using kaSeaFruStoreOp = int (*)(const char *field_text, const kaSeaFruItem *item, FILE *file);
using kaSeaFruRestoreOp = int (*)(kaSeaEnc *enc, const kaSeaFruItem *item, kaSeaFruInfo *info);
struct kaSeaFruFieldDesc {
    kaSeaFruField field;
    const char *text;
    kaSeaFruStoreOp store;
    kaSeaFruRestoreOp restore;
};
extern const kaSeaFruFieldDesc fruInfoTab[4];

/* Writes "<board>:<field>:<value>\n" and flushes: the flush's result (a
 * failure is logged). */
int fru_store_inv_to_file_generic(const char *field_text, const kaSeaFruItem *item, FILE *file);
/* Runs the store operation of every field-table row of the item's field. */
void fru_store_inv(kaSeaFruField field, const kaSeaFruItem *item, FILE *file);

/* The drive board's values are present: the midplane's VPD is reset and
 * restored too. Process-wide, only ever set. */
void kaSeaSetMiddlePlainVpdFlag(uint8_t value);
uint8_t kaSeaGetMiddlePlainVpdFlag(void);

/* The board the answer scan is in (starts at the drive board). */
uint32_t fru_current_board(void);

/* Bytes a stored or restored value may hold: 20h to 7Eh. */
bool fru_value_is_printable(std::string_view value);

/* Answer-line handlers: (line, board, record or none, restore file or none).
 * The line is NUL-terminated and modified in place. The result is 0, or 10
 * when the value holds a byte outside 20h-7Eh (nothing kept or written). */
int fru_parse_enc_pn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);
int fru_parse_enc_sn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);
int fru_parse_enc_sas_address(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);
int fru_parse_enc_middle_plane_pn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);
int fru_parse_enc_middle_plane_sn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);
int fru_parse_enc_chassis_pn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);
int fru_parse_enc_chassis_sn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);

/* Result of the answer scan. */
struct kaSeaFruScan {
    int result;      /* 0, or 10 for a value outside 20h-7Eh (the scan stopped there) */
    uint32_t lines;  /* restore-file lines written */
};

/* Scans a "fru get" answer: board switches on lines naming a canister or an
 * ESM, one handler per line by its prefix, pieces of at most 255
 * characters. Values go into the record (when given) and the file (when
 * given). */
kaSeaFruScan fru_scan_answer(std::span<const uint8_t> answer, kaSeaFruInfo *info, FILE *file);

/* Sends "fru get", keeps the raw answer in the scratch directory's
 * "tmp_fru_get.txt" and scans it into the record and a new restore file at
 * path: 0; -1 when a file cannot be made, written or renamed; the
 * exchange's result; 10 for a value outside 20h-7Eh; 17 when the answer
 * gave no value or did not arrive whole (a segment refused, or the reads
 * ran out: told on standard error). Unless 0, the file at path is left as
 * it was. */
int do_fru_info_store(kaSeaEnc *enc, const char *path, kaSeaFruInfo *info);

/* The store: scan, "store fru info ...", the local canister's serial number
 * into sn_out (when given; the last one wins), the midplane flag from the
 * drive board's serial numbers. The scan's result, or the serial buffer's
 * allocation result. */
uint32_t fru_info_store(kaSeaEnc *enc, const char *path, kaSeaDataBuf *sn_out);

#endif
