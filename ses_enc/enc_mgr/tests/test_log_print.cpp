/*
 * The event-log printer byte for byte: entries decoded and printed as lines
 * laid out by hand from the log's text tables, the title and header, the
 * number and text formatters and the block dump.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ses_enc/enc_mgr/ka_log_print.h"
#include "ses_enc/enc_mgr/tests/log_capture.h"

namespace {

using log_test::Capture;
using log_test::line;

// Builds the 16-byte log entry in its stored layout. The number goes to bytes 0-1 and the time
// stamp to bytes 4-7, both high byte first, so 0x1234 is stored as 12 34. Bytes 2 and 8 belong to
// no parameter and carry 0xEE: a decoder that took one of them into a field would show a wrong
// value rather than a harmless zero.
kaSeaLogEntry entry(uint16_t no, uint8_t log_type, uint32_t ts, uint8_t elem_type, uint8_t elem_index,
                    uint8_t event_type, uint8_t attr, uint8_t d0 = 0, uint8_t d1 = 0, uint8_t d2 = 0)
{
    const uint8_t b[16] = {static_cast<uint8_t>(no >> 8), static_cast<uint8_t>(no), 0xEE, log_type,
                           static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                           static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0xEE,
                           elem_type, elem_index, event_type, attr, d0, d1, d2};
    kaSeaLogEntry e;
    // The copy takes sizeof e bytes, so kaSeaLogEntry must not be larger than the 16-byte array.
    // Copying the bytes also keeps the test independent of the struct's member names.
    std::memcpy(&e, b, sizeof e);
    return e;
}

// Lets a temporary from entry() be passed where a pointer is needed. The temporary lives to the
// end of the full expression, so the result may be used inside that one call but must not be
// stored.
const kaSeaLogEntry *ptr(const kaSeaLogEntry &e)
{
    return &e;
}

/* Decodes and prints one entry as the page client does. */
std::string print(const kaSeaLogEntry &e)
{
    Capture cap;
    // The record starts out zeroed, because a failed decoding does not fill the fields behind the
    // event type and the printer still receives the record.
    kaSeaLogAssemble log{};
    // The decoder returns 0 on success, while the printer takes a flag that is 1 when the record
    // can be used no further than its failure line, which shows "Dev access error".
    const uint8_t flag = st_decode_nv_log(&e, &log) ? 1 : 0;
    st_log_info_print(flag, log);
    return cap.text();
}

// One entry with the complete line expected for it, newline included. The text in what is printed
// on a mismatch, since the loop over the cases gives no other hint of which one failed.
struct LineCase {
    const char *what;
    kaSeaLogEntry e;
    std::string expected;
};

// Times split into days, hours, minutes and seconds: 93784 is 86400 + 2 * 3600 + 3 * 60 + 4, so
// 1:02:03:04. In log type 1 the attribute byte holds the level in bits 0-1 and the threshold
// direction in bits 4-5: 0xD2 gives level 2 (c) and direction 1 (OverThres), and the two set top
// bits give De-assert. The value 3 in either field fails the decoding there, whereas log type 2
// accepts level 3 and prints it as u.
TEST(LogPrint, LinesMatchTheTables)
{
    // Time stamp 0 in its column. The day number is right-aligned in five places, which is just
    // enough for the largest stamp, 0xFFFFFFFF, with its 49710 days.
    const std::string t0 = "    0:00:00:00";
    // The data bytes change meaning with the event and the element. A temperature sensor's byte is
    // degrees plus 20 (10 prints as -10), but a drive slot's two bytes print unshifted. Voltage,
    // current and fan speed are low byte first: 05 01 is 261, so 2.61 V, and 2C 01 is 300, printed
    // as 3000 RPM. The access error reads its three bytes high byte first as hex without leading
    // zeros. Two lines are spelled out without line(), so the column widths are also checked
    // independently of that helper; one has a 24-character event text that leaves no blank before
    // the next column.
    const LineCase cases[] = {
        {"entry 7 at 1 day 2:03:04, temperature -10 'C", entry(7, 1, 93784, 4, 0, 2, 0x00, 10),
         "0007       1:02:03:04Temperature sensor #1                          Temp Failure            "
         "Assert, N/A, i            -10 'C\n"},
        {"entry 1234, time 0", entry(1234, 1, 0, 4, 2, 2, 0x00, 45),
         line("1234", t0, "Temperature sensor #3", "Temp Failure", "Assert, N/A, i", "25 'C")},
        {"largest time stamp", entry(1, 1, 0xFFFFFFFFu, 1, 0, 1, 0xC0),
         line("0001", "49710:06:28:15", "DEVSLOT #1", "Hotswap", "Removal, N/A, i", "N/A")},
        {"number padding 10-99", entry(42, 1, 59, 1, 4, 1, 0x00),
         line("0042", "    0:00:00:59", "DEVSLOT #5", "Hotswap", "Insert, N/A, i", "N/A")},
        {"number padding 100-999", entry(512, 1, 3600, 23, 9, 2, 0xD2, 30, 40),
         line("0512", "    0:01:00:00", "Drive Slot #10", "Temp Failure", "De-assert, OverThres, c",
              "30 'C / 40 'C")},
        {"temperature on a power supply", entry(3, 1, 0, 2, 0, 2, 0x21),
         line("0003", t0, "Psu #1", "Temp Failure", "Assert, UnderThres, w", "N/A")},
        {"voltage in hundredths", entry(3, 1, 0, 18, 1, 3, 0x00, 0x05, 0x01),
         line("0003", t0, "Voltage sensor #2", "Vol Failure", "Assert, N/A, i", "2.61 V")},
        {"current below one", entry(3, 1, 0, 19, 0, 4, 0x00, 7, 0),
         line("0003", t0, "Current sensor #1", "Curr Failure", "Assert, N/A, i", "0.07 A")},
        {"voltage on a power supply", entry(3, 1, 0, 2, 1, 3, 0x00, 1, 1),
         line("0003", t0, "Psu #2", "Vol Failure", "Assert, N/A, i", "N/A")},
        {"power state", entry(4, 1, 0, 2, 0, 5, 0xC0),
         line("0004", t0, "Psu #1", "Power State Change", "Off, N/A, i", "N/A")},
        {"power on", entry(4, 1, 0, 2, 0, 5, 0x00),
         line("0004", t0, "Psu #1", "Power State Change", "On, N/A, i", "N/A")},
        {"AC failure", entry(4, 1, 0, 2, 0, 6, 0x02),
         line("0004", t0, "Psu #1", "AC Failure", "Assert, N/A, c", "N/A")},
        {"fan failure code", entry(5, 1, 0, 3, 5, 7, 0x01, 3),
         line("0005", t0, "Fan #4", "Fan Failure", "Assert, N/A, w", "3")},
        {"fan failure without code", entry(5, 1, 0, 3, 0, 7, 0x00, 0xFF),
         line("0005", t0, "Virtual Fan Group #1", "Fan Failure", "Assert, N/A, i", "N/A")},
        {"fan speed", entry(6, 1, 0, 3, 1, 8, 0x00, 3, 0x2C, 0x01),
         line("0006", t0, "Virtual Fan Group #1", "Fan Speed LVL Change", "N/A, N/A, i", "3 LVL, 3000 RPM")},
        {"fan mode", entry(6, 1, 0, 3, 2, 9, 0x00, 1),
         line("0006", t0, "Fan #1", "Fan Mode Change", "N/A, N/A, i", "External Mode")},
        {"fan mode internal", entry(6, 1, 0, 3, 2, 9, 0x00, 0),
         line("0006", t0, "Fan #1", "Fan Mode Change", "N/A, N/A, i", "Internal Mode")},
        {"fan mode unknown", entry(6, 1, 0, 3, 2, 9, 0x00, 2),
         line("0006", t0, "Fan #1", "Fan Mode Change", "N/A, N/A, i", "N/A")},
        {"device access error", entry(8, 1, 0, 24, 0, 32, 0x00, 0x00, 0x1A, 0x0B),
         line("0008", t0, "Expander #1", "Device Access Err", "Assert, N/A, i", "1A0B")},
        {"device access error zero", entry(8, 1, 0, 25, 3, 32, 0x00),
         line("0008", t0, "Connecter #4", "Device Access Err", "Assert, N/A, i", "0")},
        {"event type without text", entry(8, 1, 0, 14, 0, 10, 0x00),
         line("0008", t0, "Enclosure #1", "Undef", "N/A, N/A, i", "N/A")},
        {"element type without name", entry(9, 1, 0, 5, 0, 1, 0x00),
         line("0009", t0, "ELEMENT_TYPE_NOT_AVAIABLE #1", "Hotswap", "Insert, N/A, i", "N/A")},
        {"threshold direction 3 fails", entry(9, 1, 60, 4, 0, 2, 0x30, 50),
         line("0009", "    0:00:01:00", "N/A", "Dev access error", "N/A", "N/A")},
        {"level 3 fails", entry(9, 1, 0, 4, 0, 2, 0x03),
         line("0009", t0, "N/A", "Dev access error", "N/A", "N/A")},
        {"event type 33 fails", entry(9, 1, 0, 4, 0, 33, 0x00),
         line("0009", t0, "N/A", "Dev access error", "N/A", "N/A")},
        {"log type 3", entry(10, 3, 0, 7, 1, 129, 0x00),
         line("0010", t0, "ESCE #2", "Dev access error", "N/A", "N/A")},
        {"boot", entry(11, 2, 0, 7, 0, 129, 0x00),
         line("0011", t0, "ESCE #1", "FW Boots Up", "N/A, N/A, i", "N/A")},
        {"POST error", entry(11, 2, 0, 7, 0, 130, 0x02, 17),
         line("0011", t0, "ESCE #1", "POST Error", "N/A, N/A, c", "POST ID 17")},
        {"compat check", entry(11, 2, 0, 7, 0, 133, 0x01, 4),
         line("0011", t0, "ESCE #1", "Compat Check Failed", "N/A, N/A, w", "Index 4")},
        {"SBB state C", entry(11, 2, 0, 7, 0, 134, 0x00, 0x43),
         line("0011", t0, "ESCE #1", "SBB State Change", "N/A, N/A, i", "SBB State C")},
        {"SBB state undefined", entry(11, 2, 0, 7, 0, 134, 0x00, 0x46),
         line("0011", t0, "ESCE #1", "SBB State Change", "N/A, N/A, i", "SBB State Undef")},
        {"pairing reason", entry(11, 2, 0, 7, 0, 135, 0x00, 3),
         line("0011", t0, "ESCE #1", "Can Pairing Failed", "N/A, N/A, i", "UVT Firmware Revision Incompatible")},
        {"pairing reason unknown", entry(11, 2, 0, 7, 0, 135, 0x00, 8),
         line("0011", t0, "ESCE #1", "Can Pairing Failed", "N/A, N/A, i", "N/A")},
        {"upgrade without errors fills its column",
         entry(12, 2, 0, 7, 0, 136, 0x00, 5, 0),
         "0012       0:00:00:00ESCE #1                                        Upgrade cmpl with no Err"
         "N/A, N/A, i               UVT1, 0\n"},
        {"upgrade with errors", entry(12, 2, 0, 7, 0, 136, 0x01, 255, 3),
         line("0012", t0, "ESCE #1", "Upgrade cmpl with Errs", "N/A, N/A, w", "BOOT, 3")},
        {"upgrade level 2", entry(12, 2, 0, 7, 0, 136, 0x02, 9, 1),
         line("0012", t0, "ESCE #1", "Undef", "N/A, N/A, c", "N/A, 1")},
        {"log cleared by B", entry(13, 2, 0, 7, 1, 146, 0x00, 1),
         line("0013", t0, "ESCE #2", "Log Repository Cleared", "N/A, N/A, i", "Initiator: B")},
        {"log cleared by someone", entry(13, 2, 0, 7, 1, 146, 0x00, 2),
         line("0013", t0, "ESCE #2", "Log Repository Cleared", "N/A, N/A, i", "N/A")},
        {"link lost", entry(14, 2, 0, 7, 0, 161, 0x01),
         line("0014", t0, "ESCE #1", "Ext Link Lost", "N/A, N/A, w", "N/A")},
        {"link established", entry(14, 2, 0, 7, 0, 161, 0x00),
         line("0014", t0, "ESCE #1", "Ext Link Established", "N/A, N/A, i", "N/A")},
        {"filter level", entry(14, 2, 0, 7, 0, 162, 0x03, 2),
         line("0014", t0, "ESCE #1", "NVlog filter lvl change", "N/A, N/A, u", "Severity 2")},
        {"top level reset", entry(14, 2, 0, 7, 0, 177, 0x00),
         line("0014", t0, "ESCE #1", "Topelevel reset", "N/A, N/A, i", "N/A")},
        {"system event without text", entry(14, 2, 0, 7, 0, 139, 0x00),
         line("0014", t0, "ESCE #1", "Undef", "N/A, N/A, i", "N/A")},
    };
    // EXPECT rather than ASSERT, so one wrong line does not hide the cases after it.
    for (const auto &c : cases)
        EXPECT_EQ(print(c.e), c.expected) << c.what;
}

// Title and header come from a single call, in this order and with nothing between them.
TEST(LogPrint, TitleAndHeader)
{
    Capture cap;
    st_log_get_title_print();
    const std::string out = cap.text();
    EXPECT_EQ(out, log_test::kTitle + log_test::kHeader);
    // The lengths guard the expected strings themselves: if printer and expectation were changed
    // alike, the comparison above would still pass, but a changed width would show here.
    EXPECT_EQ(log_test::kTitle.size(), 137u);
    EXPECT_EQ(log_test::kHeader.size(), 129u);
}

TEST(LogPrint, DecodeFillsTheRecord)
{
    kaSeaLogAssemble log{};
    // The attribute 0xD9 is 11 01 10 01 in bits. The lowest pair gives level 1 and bits 4-5 give
    // threshold 1. The expected assertion 0x13 is more than the top pair, which alone would be 3.
    // The number and the time stamp consist of differing bytes, so a swapped byte order would be
    // noticed.
    ASSERT_EQ(st_decode_nv_log(ptr(entry(0x1234, 1, 0x01020304, 4, 7, 2, 0xD9, 1, 2, 3)), &log), 0);
    EXPECT_EQ(log.entry_num, 0x1234);
    EXPECT_EQ(log.time_stamp, 0x01020304u);
    EXPECT_EQ(log.log_type, 1);
    EXPECT_EQ(log.elem_type, 4);
    EXPECT_EQ(log.elem_index, 7);
    EXPECT_EQ(log.event_type, 2);
    EXPECT_EQ(log.assertion, 0x13);
    EXPECT_EQ(log.threshold, 1);
    EXPECT_EQ(log.level, 1);
    EXPECT_EQ(log.data[0], 1);
    EXPECT_EQ(log.data[2], 3);

    /* A failed decoding leaves what follows the event type as it was. */
    kaSeaLogAssemble kept = log;
    // Direction 3 in 0x30 makes this fail. The entry's level 0 and data 7 7 7 differ from the
    // earlier level 1 and data 1 2 3, so a decoder that wrote them before refusing would be
    // caught. The number, in contrast, is already replaced by 9.
    ASSERT_EQ(st_decode_nv_log(ptr(entry(9, 1, 5, 3, 1, 2, 0x30, 7, 7, 7)), &log), 1);
    EXPECT_EQ(log.entry_num, 9);
    EXPECT_EQ(log.event_type, 2);
    EXPECT_EQ(log.level, kept.level);
    EXPECT_EQ(log.threshold, kept.threshold);
    EXPECT_EQ(log.assertion, kept.assertion);
    EXPECT_EQ(0, std::memcmp(log.data, kept.data, 3));

    /* System operations take the level from the low two bits only. */
    ASSERT_EQ(st_decode_nv_log(ptr(entry(1, 2, 0, 7, 0, 129, 0xFE)), &log), 0);
    EXPECT_EQ(log.level, 2);
    EXPECT_EQ(log.threshold, kept.threshold);
}

TEST(LogPrint, Itoa)
{
    // The longest result is INT64_MIN in base 2: a sign, 64 digits and the terminator, 66
    // characters in total.
    char b[66];
    EXPECT_STREQ(my_itoa(0, b, 10), "0");
    EXPECT_STREQ(my_itoa(-10, b, 10), "-10");
    EXPECT_STREQ(my_itoa(0x1A0B, b, 16), "1A0B");
    EXPECT_STREQ(my_itoa(35, b, 36), "Z");
    EXPECT_STREQ(my_itoa(5, b, 2), "101");
    EXPECT_STREQ(my_itoa(INT64_MAX, b, 10), "9223372036854775807");
    // The magnitude of INT64_MIN does not fit int64_t, so a conversion that simply negated its
    // argument would overflow on this input.
    EXPECT_STREQ(my_itoa(INT64_MIN, b, 10), "-9223372036854775808");
    EXPECT_STREQ(my_itoa(INT64_MIN, b, 2),
                 "-1000000000000000000000000000000000000000000000000000000000000000");
    // Bases outside 2 to 36 give an empty string, so the buffer is still terminated.
    EXPECT_STREQ(my_itoa(12, b, 1), "");
    EXPECT_STREQ(my_itoa(12, b, 37), "");
}

TEST(LogPrint, FixedPoint)
{
    // The remainder is printed as a number of at least two digits and not scaled to the divisor:
    // 19 / 10 is 1 remainder 9 and gives "1.09", not "1.9". A divisor of 0 must not reach the
    // division; it prints the value with a zero fraction.
    const struct {
        uint16_t value, divisor;
        const char *text;
    } cases[] = {
        {1205, 100, "12.05"}, {7, 100, "0.07"}, {100, 100, "1.00"}, {65535, 100, "655.35"},
        {261, 100, "2.61"},   {19, 10, "1.09"}, {5, 0, "5.00"},
    };
    for (const auto &c : cases) {
        Capture cap;
        uint8_t width = 0;
        // The text goes to the output and its length comes back through width, so both are
        // compared with the captured text.
        convert_float_to_string(c.value, c.divisor, &width);
        const std::string out = cap.text();
        EXPECT_EQ(out, c.text) << c.value << "/" << c.divisor;
        EXPECT_EQ(width, out.size()) << c.value << "/" << c.divisor;
    }
}

// Cooling indexes 0 and 1 share one group name, so the fans start at index 2 and their number is
// the index minus 1: 255 gives "Fan #254". The element names have gaps between the named codes as
// well as an end, and both give the same fallback text.
TEST(LogPrint, NameLookups)
{
    EXPECT_STREQ(ses_log_mapCoolingElemType2Str(0), "Virtual Fan Group #1");
    EXPECT_STREQ(ses_log_mapCoolingElemType2Str(1), "Virtual Fan Group #1");
    EXPECT_STREQ(ses_log_mapCoolingElemType2Str(2), "Fan #1");
    EXPECT_STREQ(ses_log_mapCoolingElemType2Str(255), "Fan #254");
    for (uint32_t code : {0u, 5u, 12u, 13u, 16u, 26u, 255u, 0x10000u})
        EXPECT_STREQ(ses_log_mapQorElemType2Str(code), "ELEMENT_TYPE_NOT_AVAIABLE") << code;
    EXPECT_STREQ(ses_log_mapQorElemType2Str(10), "NV_OP_REASON");
    EXPECT_STREQ(ses_log_mapQorElemType2Str(22), "SIMPLE_SUBENC");

    char reason[64];
    EXPECT_EQ(wek_pairing_fail_reason_code_string(0, reason), 0);
    EXPECT_STREQ(reason, "Pairing Succeeded");
    EXPECT_EQ(wek_pairing_fail_reason_code_string(7, reason), 0);
    EXPECT_STREQ(reason, "Peer Power Mode Mismatch");
    // An unknown code returns 1 but still writes "N/A", so the buffer can be printed without
    // looking at the result.
    EXPECT_EQ(wek_pairing_fail_reason_code_string(8, reason), 1);
    EXPECT_STREQ(reason, "N/A");
}

TEST(LogPrint, DataFieldCountsWhatItPrints)
{
    // One set of bytes read in two ways. As fan speed it is level 0 and 0x012C, thus 300 times 10
    // RPM; as the upgrade result the first byte has no name and the second, 0x2C, prints as 44.
    const uint8_t data[3] = {0x00, 0x2C, 0x01};
    Capture cap;
    EXPECT_EQ(process_event_data_for_event_log(8, data, 3), std::string("0 LVL, 3000 RPM").size());
    EXPECT_EQ(process_event_data_for_sys_op_log(136, data), std::string("N/A, 44").size());
    // Neither function adds padding or a newline, so the two texts join directly.
    EXPECT_EQ(cap.text(), "0 LVL, 3000 RPMN/A, 44");
}

TEST(LogPrint, BlockDump)
{
    uint8_t block[18];
    // The bytes run from 0x3A upwards and are printable up to the 16th, 0x49, which is I. The
    // first and last are then replaced by 0x00 and 0x7F, which have no glyph and appear as dots in
    // the text column.
    for (uint8_t i = 0; i < sizeof block; i++)
        block[i] = static_cast<uint8_t>(0x3A + i);
    block[0] = 0x00;
    block[17] = 0x7F;
    {
        Capture cap;
        // 18 bytes make one full row and a row of two. The short row's hex part is filled with
        // blanks so that its text starts in the same column, and an empty line closes the dump.
        vpd_content_formatting(sizeof block, block);
        EXPECT_EQ(cap.text(),
                  "00 3b 3c 3d 3e 3f 40 41 42 43 44 45 46 47 48 49   .;<=>?@ABCDEFGHI\n"
                  "4a 7f                                             J.\n"
                  "\n");
    }
    {
        Capture cap;
        // An exact multiple of 16 must not produce a further row without bytes.
        vpd_content_formatting(16, block);
        EXPECT_EQ(cap.text(), "00 3b 3c 3d 3e 3f 40 41 42 43 44 45 46 47 48 49   .;<=>?@ABCDEFGHI\n\n");
    }
    {
        Capture cap;
        // A length of 0 leaves just the closing empty line.
        vpd_content_formatting(0, block);
        EXPECT_EQ(cap.text(), "\n");
    }
}

} // namespace
