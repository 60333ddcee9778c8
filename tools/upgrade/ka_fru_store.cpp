#include "tools/upgrade/ka_fru_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "scsi/om_scsi.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "tools/upgrade/ka_fru_restore.h"
#include "tools/utility/ka_ses_platform.h"

// s_parse_pn_sn indexes this table by field value for its log text, so the part and serial number
// rows must stay at the index of their enum value. fru_store_inv searches by field and skips a row
// with a null store function.
const kaSeaFruFieldDesc fruInfoTab[4] = {
    {KA_SEA_FRU_PN, "fru_pn", fru_store_inv_to_file_generic, fru_restore_enc_pn},
    {KA_SEA_FRU_SN, "fru_sn", fru_store_inv_to_file_generic, fru_restore_enc_sn},
    {KA_SEA_FRU_SAS_ADDRESS, "sas_address", fru_store_inv_to_file_generic, fru_restore_enc_sas_address},
    {KA_SEA_FRU_UNKNOWN, "fru_unkown", nullptr, nullptr},
};

namespace {

// Board of the last canister heading fru_scan_answer met. It is not reset between scans, so a
// value line ahead of the first heading takes the drive board or the board an earlier scan ended
// on.
uint32_t g_curBoardId = KA_SEA_BOARD_DRIVE_BOARD;
uint8_t g_isMiddlePlaneVpdInfoExist = 0;

/* Answer lines are taken in pieces of at most this many characters. */
constexpr size_t s_piece_max = 255;
constexpr const char *s_tmp_fru_file = "tmp_fru_get.txt";
constexpr const char *s_zero_sas = "00-00-00-00-00-00-00-00";
constexpr int s_bad_value = 10;
constexpr int s_incomplete = 17;

using s_line_handler = int (*)(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file);
struct s_fru_store_func {
    const char *prefix;
    s_line_handler handler;
    bool drive_board; /* the handler's board is the drive board, not the current one */
};
// Matched against the start of a line, so "Midplane Board Part Number" does not hit the "Board
// Part Number" row. No prefix here begins another, which leaves the row order free. The row with
// the null prefix ends the scan loop and must stay last.
constexpr s_fru_store_func fru_store_funcs[] = {
    {"Board Part Number", fru_parse_enc_pn, false},
    {"Board Serial Number", fru_parse_enc_sn, false},
    {"Midplane Board Part Number", fru_parse_enc_middle_plane_pn, true},
    {"Midplane Board Serial Number", fru_parse_enc_middle_plane_sn, true},
    {"Manufacture Part Number", fru_parse_enc_pn, false},
    {"Manufacture Serial Number", fru_parse_enc_sn, false},
    {"Drive Board Part Number", fru_parse_enc_middle_plane_pn, true},
    {"Drive Board Serial Number", fru_parse_enc_middle_plane_sn, true},
    {"SAS Address", fru_parse_enc_sas_address, false},
    {nullptr, nullptr, false},
};

/* The item a "key: value" line gives, or false without a separator. */
bool s_line_item(char *line, uint32_t board, kaSeaFruField field, kaSeaFruItem *item, bool *printable)
{
    char *key = nullptr;
    char *value = nullptr;
    s_parse_response_line_kv(line, ':', &key, &value);
    if (!value)
        return false;
    // Printability is judged on the whole value, before the cut to KA_SEA_FRU_VALUE_MAX, so a bad
    // byte past the cut still rejects it.
    const std::string_view v(value);
    *printable = fru_value_is_printable(v);
    std::memset(item, 0, sizeof *item);
    item->board = board;
    item->field = field;
    item->len = static_cast<uint32_t>(v.size() < KA_SEA_FRU_VALUE_MAX ? v.size() : KA_SEA_FRU_VALUE_MAX);
    std::memcpy(item->value, v.data(), item->len);
    return true;
}

/* Part and serial numbers: kept while the list has room, written always. */
int s_parse_pn_sn(char *line, uint32_t board, kaSeaFruField field, kaSeaFruInfo *info, FILE *file)
{
    kaSeaFruItem item;
    bool printable = true;
    if (!s_line_item(line, board, field, &item, &printable))
        return 0;
    if (!printable) {
        KA_LOG_CRIT("%s of boardId = %u holds a byte outside 20h-7Eh", fruInfoTab[field].text, board);
        return s_bad_value;
    }
    if (info) {
        uint32_t &num = field == KA_SEA_FRU_PN ? info->pn_num : info->sn_num;
        kaSeaFruItem *list = field == KA_SEA_FRU_PN ? info->pn : info->sn;
        if (num < KA_SEA_FRU_PN_MAX)
            list[num++] = item;
    }
    if (file)
        fru_store_inv(field, &item, file);
    return 0;
}

/* A regular file, made exclusively, never through a symlink. */
int s_create_exclusive(int dirfd, const char *name, int flags, mode_t mode)
{
    return openat(dirfd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

/* Keeps the raw answer as the scratch directory's temp file and reads it
 * back. Each store writes a file of its own and renames it into place, so
 * two stores at once never read each other's answer. */
bool s_keep_answer(const kaSeaDataBuf &answer, std::vector<uint8_t> *back)
{
    const int dirfd = ses_open_private_dir(KA_SEA_SCRATCH_PARENT, KA_SEA_SCRATCH_REL);
    if (dirfd < 0)
        return false;
    const std::string own = std::string(s_tmp_fru_file) + "." + std::to_string(getpid());
    int fd = s_create_exclusive(dirfd, own.c_str(), O_RDWR, 0600);
    if (fd < 0 && errno == EEXIST && unlinkat(dirfd, own.c_str(), 0) == 0)
        fd = s_create_exclusive(dirfd, own.c_str(), O_RDWR, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    // The flush comes before the rename, so the shared name does not stand for a half-written
    // answer. The open stream follows the file, not its name, so the read below gets this
    // process's own bytes even if another store renames over it meanwhile.
    bool ok = f && (answer.len == 0 || std::fwrite(answer.data, 1, answer.len, f) == answer.len) &&
              std::fflush(f) == 0 &&
              renameat(dirfd, own.c_str(), dirfd, s_tmp_fru_file) == 0;
    if (!ok && fd >= 0)
        unlinkat(dirfd, own.c_str(), 0);
    if (ok) {
        /* Read back what the file holds. */
        std::rewind(f);
        back->resize(answer.len);
        ok = back->empty() || std::fread(back->data(), 1, back->size(), f) == back->size();
    }
    if (f)
        std::fclose(f);
    close(dirfd);
    if (!ok)
        KA_LOG_CRIT("fru temp file %s not written: %s", s_tmp_fru_file, std::strerror(errno));
    return ok;
}

/* Why the store wrote nothing, on standard error: the old file is as it was. */
__attribute__((format(printf, 1, 2))) void s_not_stored(const char *fmt, ...)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, ", nothing stored\n");
}

/* The new restore file beside the one at path. */
FILE *s_create_beside(const char *path, std::string *tmp)
{
    // The file is made in the target's directory because rename works only within one file system.
    // A taken name moves on to the next number, for example fru.conf.new.4711.0 and then
    // fru.conf.new.4711.1; any other error ends the loop.
    for (int i = 0; i < 100; i++) {
        *tmp = std::string(path) + ".new." + std::to_string(getpid()) + "." + std::to_string(i);
        const int fd = s_create_exclusive(AT_FDCWD, tmp->c_str(), O_WRONLY, 0666);
        if (fd >= 0) {
            FILE *f = fdopen(fd, "w");
            if (!f) {
                close(fd);
                unlink(tmp->c_str());
            }
            return f;
        }
        if (errno != EEXIST)
            break;
    }
    KA_LOG_CRIT("open %s failed", path);
    return nullptr;
}

} // namespace

const char *kaSeaBoardId2Str(kaSeaBoardId id)
{
    for (const kaSeaBoardDesc &b : boardIdDescTab)
        if (b.id == id)
            return b.text;
    return "unkown_board";
}

void fru_info_init(kaSeaFruInfo *info)
{
    std::memset(info, 0, sizeof *info);
}

void kaSeaSetMiddlePlainVpdFlag(uint8_t value)
{
    g_isMiddlePlaneVpdInfoExist = value;
}

uint8_t kaSeaGetMiddlePlainVpdFlag(void)
{
    return g_isMiddlePlaneVpdInfoExist;
}

uint32_t fru_current_board(void)
{
    return g_curBoardId;
}

bool fru_value_is_printable(std::string_view value)
{
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Writes one line of board text, field text and value, for example the board text followed by
// ":fru_pn:AB12". The value goes out by its length, not up to a terminator, and the flush brings a
// write error to light at this line.
int fru_store_inv_to_file_generic(const char *field_text, const kaSeaFruItem *item, FILE *file)
{
    std::fprintf(file, "%s:%s:", kaSeaBoardId2Str(item->board), field_text);
    std::fwrite(item->value, 1, item->len, file);
    std::fputc('\n', file);
    const int rc = std::fflush(file);
    if (rc != 0)
        KA_LOG_WARN("store %s field faile", field_text);
    return rc;
}

void fru_store_inv(kaSeaFruField field, const kaSeaFruItem *item, FILE *file)
{
    for (const kaSeaFruFieldDesc &row : fruInfoTab)
        if (row.field == field && row.store)
            row.store(row.text, item, file);
}

int fru_parse_enc_pn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file)
{
    return s_parse_pn_sn(line, board, KA_SEA_FRU_PN, info, file);
}

int fru_parse_enc_sn(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file)
{
    return s_parse_pn_sn(line, board, KA_SEA_FRU_SN, info, file);
}

// The board argument is ignored: the value belongs to the drive board whatever canister heading
// came before.
int fru_parse_enc_middle_plane_pn(char *line, uint32_t, kaSeaFruInfo *info, FILE *file)
{
    return s_parse_pn_sn(line, KA_SEA_BOARD_DRIVE_BOARD, KA_SEA_FRU_PN, info, file);
}

int fru_parse_enc_middle_plane_sn(char *line, uint32_t, kaSeaFruInfo *info, FILE *file)
{
    return s_parse_pn_sn(line, KA_SEA_BOARD_DRIVE_BOARD, KA_SEA_FRU_SN, info, file);
}

int fru_parse_enc_chassis_pn(char *line, uint32_t, kaSeaFruInfo *info, FILE *file)
{
    return s_parse_pn_sn(line, KA_SEA_BOARD_CHASSIS, KA_SEA_FRU_PN, info, file);
}

int fru_parse_enc_chassis_sn(char *line, uint32_t, kaSeaFruInfo *info, FILE *file)
{
    return s_parse_pn_sn(line, KA_SEA_BOARD_CHASSIS, KA_SEA_FRU_SN, info, file);
}

// Unlike part and serial numbers, a SAS address counts only for canister A or B and only when it
// does not start with the 23 characters of the zero address. Both checks come before the printable
// test and return 0, so such a line is skipped and the scan goes on, while an unprintable address
// stops it.
int fru_parse_enc_sas_address(char *line, uint32_t board, kaSeaFruInfo *info, FILE *file)
{
    kaSeaFruItem item;
    bool printable = true;
    if (!s_line_item(line, board, KA_SEA_FRU_SAS_ADDRESS, &item, &printable))
        return 0;
    if (board != KA_SEA_BOARD_CANISTER_A && board != KA_SEA_BOARD_CANISTER_B) {
        KA_LOG_CRIT("boardId = %d out of range", static_cast<int>(board));
        return 0;
    }
    const size_t zero_len = std::strlen(s_zero_sas);
    if (item.len >= zero_len && std::memcmp(item.value, s_zero_sas, zero_len) == 0) {
        KA_LOG_CRIT("sas address on boardId = %d is invalid", static_cast<int>(board));
        return 0;
    }
    if (!printable) {
        KA_LOG_CRIT("sas address of boardId = %u holds a byte outside 20h-7Eh", board);
        return s_bad_value;
    }
    if (info && info->sas_num < KA_SEA_FRU_SAS_MAX)
        info->sas[info->sas_num++] = item;
    if (file)
        fru_store_inv(KA_SEA_FRU_SAS_ADDRESS, &item, file);
    return 0;
}

kaSeaFruScan fru_scan_answer(std::span<const uint8_t> answer, kaSeaFruInfo *info, FILE *file)
{
    kaSeaFruScan scan = {0, 0};
    const om::ByteReader bytes(answer);
    size_t pos = 0;
    while (pos < bytes.size()) {
        /* One piece: through the next line feed, at most s_piece_max bytes. */
        const om::ByteReader rest = bytes.tail(pos).prefix(s_piece_max);
        const std::string_view all = rest.text(0, rest.size()).value_or(std::string_view());
        const size_t lf = all.find('\n');
        const std::string_view piece = lf == std::string_view::npos ? all : all.substr(0, lf + 1);
        // A line longer than the limit continues as the next piece: 300 bytes with the line feed
        // give pieces of 255 and 45, and the second is matched against the prefixes like a line of
        // its own.
        pos += piece.size();

        // The letter search is case-sensitive, so the small a in "Canister" does not select board
        // A. A is tried first, so a heading with both letters means canister A; one with neither
        // leaves the board as it was.
        if (piece.find("Canister") != std::string_view::npos || piece.find("ESM") != std::string_view::npos) {
            if (piece.find('A') != std::string_view::npos)
                g_curBoardId = KA_SEA_BOARD_CANISTER_A;
            else if (piece.find('B') != std::string_view::npos)
                g_curBoardId = KA_SEA_BOARD_CANISTER_B;
        }
        for (const s_fru_store_func *f = fru_store_funcs; f->prefix; f++) {
            if (piece.substr(0, std::strlen(f->prefix)) != f->prefix)
                continue;
            /* A NUL inside the line is a value byte the handler would not see. */
            if (piece.find('\0') != std::string_view::npos) {
                KA_LOG_CRIT("fru answer line \"%s\" holds a NUL byte", f->prefix);
                scan.result = s_bad_value;
                return scan;
            }
            char line[s_piece_max + 1];
            std::memcpy(line, piece.data(), piece.size());
            line[piece.size()] = '\0';
            const long before = file ? std::ftell(file) : 0;
            const int rc = f->handler(line, f->drive_board ? KA_SEA_BOARD_DRIVE_BOARD : g_curBoardId, info, file);
            if (rc != 0) {
                scan.result = rc;
                return scan;
            }
            // A handler also returns 0 for a line it skips, so only a grown file shows that a
            // value was stored. An answer with one part number and one all-zero SAS address gives
            // lines = 1.
            if (file && std::ftell(file) != before)
                scan.lines++;
            break;
        }
    }
    return scan;
}

int do_fru_info_store(kaSeaEnc *enc, const char *path, kaSeaFruInfo *info)
{
    if (!path)
        return -1;
    std::string tmp;
    FILE *file = s_create_beside(path, &tmp);
    if (!file) {
        s_not_stored("cannot create a file beside %s: %s", path, std::strerror(errno));
        return -1;
    }

    kaSeaDataBuf answer = {nullptr, 0};
    kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
    int rc = static_cast<int>(kaSeaExcCliSesCmdEnd(enc, "fru get", &answer, &end));
    if (rc != 0) {
        char why[160];
        s_not_stored("fru get failed (%s)", kaSesToolFailureWords(rc, why, sizeof why));
    }
    if (rc == 0 && end != KA_CLI_ANSWER_WHOLE) {
        /* A backup missing the values after the break would pass for a
         * whole one, and a restore from it would wipe them for good. */
        s_not_stored("the enclosure's fru get answer is incomplete (%s after %u bytes)", ka_cli_answer_end2str(end),
                     answer.len);
        if (answer.data)
            kaSeaRelDataBuf(&answer);
        rc = s_incomplete;
    }
    kaSeaFruScan scan = {rc, 0};
    if (rc == 0) {
        std::vector<uint8_t> back;
        const bool kept = s_keep_answer(answer, &back);
        if (answer.data)
            kaSeaRelDataBuf(&answer);
        if (!kept) {
            s_not_stored("the fru get answer cannot be kept in the scratch folder");
            rc = -1;
        }
        else {
            scan = fru_scan_answer(back, info, file);
            rc = scan.result;
            if (rc == s_bad_value)
                s_not_stored("a fru value in the enclosure's answer holds a byte outside 20h-7Eh");
        }
    }
    if (std::fclose(file) != 0 && rc == 0) {
        s_not_stored("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
        rc = -1;
    }
    if (rc == 0 && scan.lines == 0) {
        KA_LOG_CRIT("fru get answer holds no fru value");
        s_not_stored("the enclosure's fru get answer holds no fru value");
        rc = 17;
    }
    if (rc == 0 && std::rename(tmp.c_str(), path) != 0) {
        KA_LOG_CRIT("rename %s to %s failed: %s", tmp.c_str(), path, std::strerror(errno));
        s_not_stored("cannot replace %s: %s", path, std::strerror(errno));
        rc = -1;
    }
    if (rc != 0)
        unlink(tmp.c_str());
    return rc;
}

// Copies the serial number of the board that kaSeaGetSystemBoardEntityId names into sn_out; with
// several matches the last one stays, with none the old content does. A result of -1 comes back as
// 4294967295, and callers cast it to int to get -1 again.
uint32_t fru_info_store(kaSeaEnc *enc, const char *path, kaSeaDataBuf *sn_out)
{
    const uint32_t local = kaSeaGetSystemBoardEntityId(enc);
    kaSeaFruInfo info;
    fru_info_init(&info);
    const int rc = do_fru_info_store(enc, path, &info);
    std::printf("store fru info ...\n");
    if (sn_out) {
        for (uint32_t i = 0; i < info.sn_num; i++) {
            const kaSeaFruItem &it = info.sn[i];
            if (it.board != local || it.len == 0)
                continue;
            if (sn_out->data)
                kaSeaRelDataBuf(sn_out);
            const int brc = kaSeaGetDataBuf(sn_out, it.len);
            if (brc != 0) {
                KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(brc));
                return static_cast<uint32_t>(brc);
            }
            std::memcpy(sn_out->data, it.value, it.len);
        }
    }
    // A drive board serial number makes the later VPD reset cover the midplane too: do_vpd_reset
    // and do_qor_huna_vpd_reset read this flag. It is not cleared when no such number is found.
    for (uint32_t i = 0; i < info.sn_num; i++)
        if (info.sn[i].board == KA_SEA_BOARD_DRIVE_BOARD && info.sn[i].len != 0)
            kaSeaSetMiddlePlainVpdFlag(1);
    return static_cast<uint32_t>(rc);
}
