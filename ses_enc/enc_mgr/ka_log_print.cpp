/*
 * Decodes log entries and prints them in fixed columns. st_decode_nv_log unpacks a raw entry into
 * a kaSeaLogAssemble; whether that failed goes as print_flag into st_log_info_print, which runs
 * one field printer per column. The field printers return the number of characters they wrote, and
 * that count decides how many blanks follow. Numeric codes become words through small tables with
 * a fallback text, so an unknown code still gives a readable line. The output stream and two text
 * buffers are process-wide, so calls that print must not overlap.
 */
#include "ses_enc/enc_mgr/ka_log_print.h"

#include <cstring>
#include <string_view>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "ses_enc/enti_sens/ka_event_attr.h"

// Looked up again for every write, so a change takes effect at once, even in the middle of a line.
// The stream is borrowed and is not closed here.
FILE *g_output_file = nullptr;

namespace {

constexpr char kTitle[] =
    "------------------------------------------------ Local Event Log"
    "------------------------------------------------------------------------\n";
constexpr char kHeader[] =
    "No.    Time          Element                                        Event Type"
    "              Event Attribute           Event Data\n";
// sizeof counts the terminating NUL, hence the 1 taken off. The header's words must start at the
// column constants below: "Event Data" starts at 118, and its 10 characters plus the newline make
// 129.
static_assert(sizeof kTitle - 1 == 137);
static_assert(sizeof kHeader - 1 == 129);

/* Column starts of a line: number, time, element, event type, attribute,
 * data. */
constexpr unsigned kColTime = 7, kColElem = 21, kColType = 68, kColAttr = 92, kColData = 118;

struct CodeText {
    uint32_t code;
    const char *text;
};

// The codes have gaps (5, 12, 13 and 16, for example), so the table is searched by code and not
// indexed.
constexpr CodeText g_log_elem_type_table[] = {
    {1, "DEVSLOT"},
    {2, "Psu"},
    {3, "Fan"},
    {4, "Temperature sensor"},
    {6, "AUD_ALARM"},
    {7, "ESCE"},
    {8, "SCC_C_ELECTRONICS"},
    {9, "NV_CACHE"},
    {10, "NV_OP_REASON"},
    {11, "UNI_PSU"},
    {14, "Enclosure"},
    {15, "SCSI_PORT_TRAN"},
    {17, "COMM_PORT"},
    {18, "Voltage sensor"},
    {19, "Current sensor"},
    {20, "SCSI_TGT_PORT"},
    {21, "SCSI_INI_PORT"},
    {22, "SIMPLE_SUBENC"},
    {23, "Drive Slot"},
    {24, "Expander"},
    {25, "Connecter"},
};

constexpr CodeText g_event_log_type_table[] = {
    {1, "Hotswap"},
    {2, "Temp Failure"},
    {3, "Vol Failure"},
    {4, "Curr Failure"},
    {5, "Power State Change"},
    {6, "AC Failure"},
    {7, "Fan Failure"},
    {8, "Fan Speed LVL Change"},
    {9, "Fan Mode Change"},
    {32, "Device Access Err"},
};

// 136 and 161 are left out because their text also depends on the level; s_sys_op_type_text
// handles them before it looks here.
constexpr CodeText g_sys_op_type_table[] = {
    {129, "FW Boots Up"},
    {130, "POST Error"},
    {131, "Firmware Config Invalid"},
    {132, "VPD Data Invalid"},
    {133, "Compat Check Failed"},
    {134, "SBB State Change"},
    {135, "Can Pairing Failed"},
    {137, "ESM Heartbeat Lost"},
    {138, "Peer Communication Lost"},
    {140, "Timestamp Change"},
    {145, "Log Repository Full"},
    {146, "Log Repository Cleared"},
    {162, "NVlog filter lvl change"},
    {177, "Topelevel reset"},
};

constexpr CodeText g_upgrade_component_table[] = {
    {2, "CFG"}, {4, "PLD"}, {5, "UVT1"}, {6, "UVT2"}, {32, "PS FW"}, {255, "BOOT"},
};

// Indexed directly by the reason code, 0 to 7, so the order is part of the meaning. The longest
// text takes 35 bytes with its NUL; a longer one needs larger destination buffers.
constexpr const char *reason_code_string[] = {
    "Pairing Succeeded",
    "Peer Unrecognized",
    "Product Type Mismatch",
    "UVT Firmware Revision Incompatible",
    "CFG Firmware Revision Incompatible",
    "Hardware Revision Incompatible",
    "CPLD Revision Incompatible",
    "Peer Power Mode Mismatch",
};

// The key is the whole assertion byte, not just its state bits: 0x10 and 0x13 are the two states
// of one kind. The texts end in a comma and blank because the threshold follows.
constexpr CodeText g_assert_text_table[] = {
    {0x10, "Assert, "}, {0x13, "De-assert, "}, {0x20, "Insert, "},
    {0x23, "Removal, "}, {0x30, "On, "}, {0x33, "Off, "},
};

// Linear search that returns the first match. The fallback may be null, which lets a caller tell a
// missing code from a found one.
template <size_t N>
const char *s_lookup(const CodeText (&table)[N], uint32_t code, const char *fallback)
{
    for (const auto &row : table)
        if (row.code == code)
            return row.text;
    return fallback;
}

char s_cooling_name[64];
char s_pairing_reason[64];

FILE *s_out()
{
    return g_output_file ? g_output_file : stdout;
}

uint8_t s_print_number(int64_t value, uint8_t base = 10)
{
    // The worst case is base 2: a sign, 64 digits and the NUL make 66 bytes.
    char digits[66];
    return print_and_count_string(my_itoa(value, digits, base));
}

/* Level letter: i(nfo), w(arning), c(ritical), u(nknown). */
const char *s_level_text(uint8_t level)
{
    // A system-operation level comes from two bits, so 3 is possible and prints as "u".
    switch (level) {
    case 0:
        return "i";
    case 1:
        return "w";
    case 2:
        return "c";
    default:
        return "u";
    }
}

/* Event type 136 and 161 name their outcome by the level. */
const char *s_level_pair(uint8_t level, const char *warn, const char *info)
{
    return level == 1 ? warn : level == 0 ? info : "Undef";
}

const char *s_sys_op_type_text(uint8_t event_type, uint8_t level)
{
    switch (event_type) {
    case 136:
        return s_level_pair(level, "Upgrade cmpl with Errs", "Upgrade cmpl with no Err");
    case 161:
        return s_level_pair(level, "Ext Link Lost", "Ext Link Established");
    default:
        return s_lookup(g_sys_op_type_table, event_type, "Undef");
    }
}

uint8_t s_print_entry_number(uint16_t n)
{
    // Pads to four digits: 7 prints as "0007". A number from 10000 up takes five characters, which
    // still leaves two blanks before the time column.
    const char *pad = n < 10 ? "000" : n < 100 ? "00" : n < 1000 ? "0" : "";
    const uint8_t c = print_and_count_string(pad);
    return static_cast<uint8_t>(c + s_print_number(n));
}

uint8_t s_print_time(uint32_t seconds)
{
    // 93784 seconds gives 1 day, 2 hours, 3 minutes and 4 seconds, printed as "    1:02:03:04".
    // The largest 32-bit value is 49710 days, so the field is always 14 characters wide and ends
    // exactly where the element column starts.
    const uint32_t days = seconds / 86400;
    const uint32_t hours = (seconds % 86400) / 3600;
    const uint32_t minutes = (seconds % 3600) / 60;
    const int n = std::fprintf(s_out(), "%5u:%02u:%02u:%02u", days, hours, minutes, seconds % 60);
    // fprintf returns a negative number on a write error; that counts as nothing printed.
    return n > 0 ? static_cast<uint8_t>(n) : 0;
}

uint8_t s_print_element(uint8_t print_flag, const kaSeaLogAssemble &log)
{
    if (print_flag)
        return print_and_count_string("N/A");
    // Fans have their own numbering, in which the first two indexes name the group, so the "+ 1"
    // below must not be applied to them.
    if (log.elem_type == 3)
        return print_and_count_string(ses_log_mapCoolingElemType2Str(log.elem_index));
    uint8_t c = print_and_count_string(ses_log_mapQorElemType2Str(log.elem_type));
    c = static_cast<uint8_t>(c + print_and_count_string(" #"));
    // The stored index is 0-based and the printed one 1-based: index 0 prints "#1". The sum is an
    // int, so index 255 gives 256 and does not wrap.
    return static_cast<uint8_t>(c + s_print_number(log.elem_index + 1));
}

uint8_t s_print_event_type(uint8_t print_flag, const kaSeaLogAssemble &log)
{
    if (!print_flag && log.log_type == KA_SEA_LOG_TYPE_EVENT)
        return print_and_count_string(s_lookup(g_event_log_type_table, log.event_type, "Undef"));
    if (!print_flag && log.log_type == KA_SEA_LOG_TYPE_SYS_OP)
        return print_and_count_string(s_sys_op_type_text(log.event_type, log.level));
    // Reached after a failed decoding and for a log type other than 1 and 2.
    return print_and_count_string("Dev access error");
}

uint8_t s_print_attribute(uint8_t print_flag, const kaSeaLogAssemble &log)
{
    // Three parts make the field: assertion 0x10, threshold 1 and level 2 print "Assert,
    // OverThres, c".
    if (!print_flag && log.log_type == KA_SEA_LOG_TYPE_EVENT) {
        const char *threshold = log.threshold == 1 ? "OverThres, " : log.threshold == 2 ? "UnderThres, " : "N/A, ";
        uint8_t c = print_and_count_string(s_lookup(g_assert_text_table, log.assertion, "N/A, "));
        c = static_cast<uint8_t>(c + print_and_count_string(threshold));
        return static_cast<uint8_t>(c + print_and_count_string(s_level_text(log.level)));
    }
    // The decoder sets no threshold or assertion for this log type, so those two fields must not
    // be read here.
    if (!print_flag && log.log_type == KA_SEA_LOG_TYPE_SYS_OP) {
        const uint8_t c = print_and_count_string("N/A, N/A, ");
        return static_cast<uint8_t>(c + print_and_count_string(s_level_text(log.level)));
    }
    return print_and_count_string("N/A");
}

uint8_t s_print_data(uint8_t print_flag, const kaSeaLogAssemble &log)
{
    // The meaning of the three data bytes depends on the event type, and for the event log on the
    // element type too, hence the separate decoders.
    if (!print_flag && log.log_type == KA_SEA_LOG_TYPE_EVENT)
        return process_event_data_for_event_log(log.event_type, log.data, log.elem_type);
    if (!print_flag && log.log_type == KA_SEA_LOG_TYPE_SYS_OP)
        return process_event_data_for_sys_op_log(log.event_type, log.data);
    return print_and_count_string("N/A");
}

/* A voltage or current: d0 + 256 x d1 hundredths, then the unit. */
uint8_t s_print_hundredths(const uint8_t *data, const char *unit)
{
    uint8_t width = 0;
    // Low byte first: d0 = 210 and d1 = 4 make 1234, printed as "12.34" before the unit.
    convert_float_to_string(static_cast<uint16_t>(data[0] + 256u * data[1]), 100, &width);
    return static_cast<uint8_t>(width + print_and_count_string(unit));
}

/* The concatenation of texts and decimal numbers, counted. */
struct Counter {
    // Wraps at 256 like the other widths; the fields built with it are far shorter.
    uint8_t n = 0;
    Counter &operator<<(const char *t)
    {
        n = static_cast<uint8_t>(n + print_and_count_string(t));
        return *this;
    }
    Counter &operator<<(int64_t v)
    {
        n = static_cast<uint8_t>(n + s_print_number(v));
        return *this;
    }
};

} // namespace

int st_decode_nv_log(const kaSeaLogEntry *entry, kaSeaLogAssemble *log)
{
    // A null argument returns before anything is written to log.
    if (!entry || !log)
        return 1;
    // Reads the big-endian fields byte by byte, so neither host byte order nor alignment matters.
    // Both offsets lie inside the 16-byte entry.
    const om::ByteReader r(reinterpret_cast<const uint8_t *>(entry), sizeof *entry);
    // The plain fields are filled before the attribute is decoded, so that an entry whose
    // attribute fails can still be printed with its number and time.
    log->entry_num = r.be16(0).value_or(0);
    log->time_stamp = r.be32(4).value_or(0);
    log->log_type = entry->log_type;
    log->elem_type = entry->elem_type;
    log->elem_index = entry->elem_index;
    log->event_type = entry->event_type;
    if (entry->log_type == KA_SEA_LOG_TYPE_EVENT) {
        kaSeaEventAttr attr{};
        // The event type goes in with the attribute byte because the byte's meaning depends on it.
        if (ele_event_attr_get(entry->event_type, entry->attr, &attr) != 0)
            return 1;
        log->level = attr.level;
        log->threshold = attr.threshold;
        log->assertion = attr.assertion;
    } else {
        // Just the level is stored in this case, in the low two bits; threshold and assertion keep
        // whatever the caller had in them.
        log->level = entry->attr & 3;
    }
    std::memcpy(log->data, entry->data, sizeof log->data);
    return 0;
}

void st_log_get_title_print(void)
{
    std::fputs(kTitle, s_out());
    std::fputs(kHeader, s_out());
}

void st_log_info_print(uint8_t print_flag, kaSeaLogAssemble log)
{
    /* Blanks fill up to each column start. A field that reaches past the
     * next start pushes that one along instead of swallowing it, and the
     * line ends after the data field even if that printed nothing. */
    unsigned c = 0;
    // c is the position in the line, summed over fields and blanks. "0007" moves it to 4, and
    // three blanks then bring it to 7.
    c += s_print_entry_number(log.entry_num);
    for (; c < kColTime; c++)
        eui_print_char(' ');
    c += s_print_time(log.time_stamp);
    for (; c < kColElem; c++)
        eui_print_char(' ');
    c += s_print_element(print_flag, log);
    for (; c < kColType; c++)
        eui_print_char(' ');
    c += s_print_event_type(print_flag, log);
    for (; c < kColAttr; c++)
        eui_print_char(' ');
    c += s_print_attribute(print_flag, log);
    for (; c < kColData; c++)
        eui_print_char(' ');
    // The last column needs no padding, so its width is dropped.
    s_print_data(print_flag, log);
    eui_print_char('\n');
}

// Prints while it counts: the chained output is already written when the total is returned.
uint8_t process_event_data_for_event_log(uint8_t event_type, const uint8_t *data, uint8_t elem_type)
{
    Counter out;
    switch (event_type) {
    case 2: /* temperature: stored with an offset of 20 degrees, drive slots as is */
        if (elem_type == 2)
            return print_and_count_string("N/A");
        // Drive slots carry two temperatures, in d0 and d1, without the offset.
        if (elem_type == 23)
            return (out << int64_t{data[0]} << " 'C" << " / " << int64_t{data[1]} << " 'C").n;
        // 45 prints as "25 'C" and 0 as "-20 'C"; the subtraction is signed, so values under 20
        // come out negative.
        return (out << int64_t{data[0]} - 20 << " 'C").n;
    case 3:
        return elem_type == 2 ? print_and_count_string("N/A") : s_print_hundredths(data, " V");
    case 4:
        return elem_type == 2 ? print_and_count_string("N/A") : s_print_hundredths(data, " A");
    case 7:
        // 0xFF stands for no number here and is caught before it would print as 255.
        return data[0] == 0xFF ? print_and_count_string("N/A") : s_print_number(data[0]);
    case 8:
        // The speed is stored low byte first in units of 10 RPM: d0 = 2, d1 = 44, d2 = 1 gives 300
        // x 10, so "2 LVL, 3000 RPM".
        return (out << int64_t{data[0]} << " LVL, " << (data[1] + 256 * int64_t{data[2]}) * 10 << " RPM").n;
    case 9:
        return print_and_count_string(data[0] == 1 ? "External Mode" : data[0] == 0 ? "Internal Mode" : "N/A");
    case 32:
        // High byte first, unlike voltage and speed: 01h 02h 03h prints as "10203", in hexadecimal
        // with neither prefix nor leading zeros.
        return s_print_number(65536 * int64_t{data[0]} + 256 * data[1] + data[2], 16);
    default:
        return print_and_count_string("N/A");
    }
}

uint8_t process_event_data_for_sys_op_log(uint8_t event_type, const uint8_t *data)
{
    Counter out;
    switch (event_type) {
    case 130:
        return (out << "POST ID " << int64_t{data[0]}).n;
    case 133:
        return (out << "Index " << int64_t{data[0]}).n;
    case 134: {
        static constexpr const char *states[] = {"A", "B", "C", "D", "E"};
        // The state arrives as an ASCII letter: 0x43 picks index 2, "C". The range test must come
        // before the subtraction, since the result indexes a five-entry array.
        const bool known = data[0] >= 0x41 && data[0] <= 0x45;
        return (out << "SBB State " << (known ? states[data[0] - 0x41] : "Undef")).n;
    }
    case 135:
        // The return value can be ignored because an unknown code still writes "N/A" into the
        // buffer.
        wek_pairing_fail_reason_code_string(data[0], s_pairing_reason);
        return print_and_count_string(s_pairing_reason);
    case 136:
        // Component 4 with d1 = 0 prints "PLD, 0".
        return (out << s_lookup(g_upgrade_component_table, data[0], "N/A") << ", " << int64_t{data[1]}).n;
    case 146:
        return print_and_count_string(data[0] == 0 ? "Initiator: A" : data[0] == 1 ? "Initiator: B" : "N/A");
    case 162:
        return (out << "Severity " << int64_t{data[0]}).n;
    default:
        return print_and_count_string("N/A");
    }
}

const char *ses_log_mapQorElemType2Str(uint32_t elem_type)
{
    // A null fallback marks an unknown type, which is logged and then given a fixed text, so
    // callers always get a printable string.
    const char *name = s_lookup(g_log_elem_type_table, elem_type, nullptr);
    if (!name) {
        KA_LOG_CRIT("elemType type: 0x%02x not support", elem_type);
        return "ELEMENT_TYPE_NOT_AVAIABLE";
    }
    return name;
}

const char *ses_log_mapCoolingElemType2Str(uint8_t elem_index)
{
    /* Index 0 and 1 both name the virtual fan group; fans follow from 2. */
    if (elem_index < 2)
        std::snprintf(s_cooling_name, sizeof s_cooling_name, "%s", "Virtual Fan Group #1");
    else
        std::snprintf(s_cooling_name, sizeof s_cooling_name, "%s #%d", "Fan", elem_index - 1);
    return s_cooling_name;
}

int wek_pairing_fail_reason_code_string(uint8_t code, char *dst)
{
    constexpr size_t n = sizeof reason_code_string / sizeof reason_code_string[0];
    // The bound is tested before the array is indexed; code 8 and above takes "N/A" and returns 1.
    const char *text = code < n ? reason_code_string[code] : "N/A";
    std::memcpy(dst, text, std::strlen(text) + 1);
    return code < n ? 0 : 1;
}

char *my_itoa(int64_t value, char *buf, uint8_t base)
{
    static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char *p = buf;
    // Other bases have no digits in the table, and base 0 would divide by zero.
    if (base < 2 || base > 36) {
        *p = '\0';
        return buf;
    }
    /* Negated in unsigned arithmetic, so INT64_MIN has its digits too. */
    uint64_t u = static_cast<uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    char rev[64];
    size_t n = 0;
    // Digits come out lowest first and are copied back in reverse: 37 in base 16 yields 5, then 2,
    // and reads "25". The loop runs at least once, so 0 prints as "0".
    do {
        rev[n++] = digits[u % base];
        u /= base;
    } while (u);
    while (n)
        *p++ = rev[--n];
    *p = '\0';
    return buf;
}

void convert_float_to_string(uint16_t value, uint16_t divisor, uint8_t *width)
{
    /* A divisor of 0 would trap; the value is printed whole. */
    const uint32_t d = divisor ? divisor : 1;
    Counter out;
    out << int64_t{value / d} << ".";
    const uint32_t rem = value % d;
    // Keeps two places after the point: 1205 over 100 leaves 5 and prints "12.05", not "12.5".
    if (rem <= 9)
        out << "0";
    out << int64_t{rem};
    if (width)
        *width = out.n;
}

// The text must not be null. The count is the text's length, not what the stream accepted, so
// columns stay computed even if a write fails.
uint8_t print_and_count_string(const char *text)
{
    std::fputs(text, s_out());
    return static_cast<uint8_t>(std::strlen(text));
}

// Returns no count; callers that track a column add the one character themselves.
void eui_print_char(char c)
{
    std::fputc(c, s_out());
}

void vpd_content_formatting(uint16_t len, const uint8_t *data)
{
    // A null pointer is dumped as zero bytes, which leaves just the closing newline.
    if (!data)
        len = 0;
    FILE *out = s_out();
    // Prints the bytes from "from" up to but not including "to" as characters and ends the row;
    // anything outside printable ASCII becomes a dot.
    auto chars = [&](size_t from, size_t to) {
        std::fputs("  ", out);
        for (size_t k = from; k < to; k++)
            std::fputc(data[k] >= 0x20 && data[k] <= 0x7E ? data[k] : '.', out);
        std::fputc('\n', out);
    };
    size_t i = 0;
    for (; i < len; i++) {
        std::fprintf(out, "%02x ", data[i]);
        if (i % 16 == 15)
            chars(i - 15, i + 1);
    }
    // Fills the missing cells of a short last row so its characters line up. With 20 bytes, four
    // are left: twelve blank cells, then bytes 16 to 19.
    if (i % 16) {
        for (size_t k = i % 16; k < 16; k++)
            std::fputs("   ", out);
        chars(i - i % 16, i);
    }
    // The rows have ended their own lines, so this adds an empty line after the dump.
    std::fputc('\n', out);
}
