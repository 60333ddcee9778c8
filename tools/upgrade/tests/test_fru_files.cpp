/*
 * The two parsers of the FRU store and restore: the "fru get" answer scan
 * (board switches, line prefixes, value rules, record caps) and the
 * restore-file reader (grammar, refusals), without an enclosure.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/upgrade/ka_fru_info.h"
#include "tools/upgrade/ka_fru_restore.h"

namespace {

// One scan's three products: the result with its line count, the record with its capped arrays,
// and the text written for the restore file. A value can be in the text and missing from the
// record.
struct Scanned {
    kaSeaFruScan scan;
    kaSeaFruInfo info;
    std::string file;
};

/* The answer scanned into a record and an in-memory restore file. */
Scanned scan(const std::string &answer)
{
    Scanned s;
    fru_info_init(&s.info);
    char *buf = nullptr;
    size_t len = 0;
    // open_memstream allocates buf and sets buf and len when the stream is flushed or closed, so
    // the text is copied after fclose, and the buffer is then freed here.
    FILE *f = open_memstream(&buf, &len);
    // The span carries the full size, so a NUL inside an answer reaches the scan like any other
    // byte.
    s.scan = fru_scan_answer(std::span(reinterpret_cast<const uint8_t *>(answer.data()), answer.size()),
                             &s.info, f);
    std::fclose(f);
    s.file.assign(buf, len);
    std::free(buf);
    return s;
}

std::string value(const kaSeaFruItem &it)
{
    // The length comes from the item, not from a terminator, so a value that fills all 64 bytes
    // compares correctly.
    return std::string(reinterpret_cast<const char *>(it.value), it.len);
}

// Lines before the first section belong to the drive board. "ESM B section" then selects canister
// B, "ESM B, Active" selects A because of the A in "Active", and "Drive Board Part Number" stores
// its value under the drive board again. The SAS address under the drive board and the all-zero
// one leave no trace in file or record.
TEST(FruAnswerScan, BoardsFollowTheSectionLines)
{
    const Scanned s = scan("Board Serial Number: DB1\r\n"
                           "SAS Address: 50-00-00-00-00-00-00-01\r\n"
                           "ESM B section\r\n"
                           "Board Serial Number: B1\r\n"
                           "ESM B, Active\r\n" /* an upper-case A anywhere wins */
                           "Board Part Number: A1 \r\n"
                           "  Board Part Number: indented\r\n"
                           "Midplane Board MFG Serial Number: no row\r\n"
                           "Drive Board Part Number: DBP\r\n"
                           "Canister B\r\n"
                           "SAS Address: 00-00-00-00-00-00-00-00 and more\r\n"
                           "SAS Address: 50-00-00-00-00-00-00-0B\r\n");
    EXPECT_EQ(s.scan.result, 0);
    EXPECT_EQ(s.file, "drive_board:fru_sn:DB1\n"
                      "canister_B:fru_sn:B1\n"
                      "canister_A:fru_pn:A1 \n"
                      "drive_board:fru_pn:DBP\n"
                      "canister_B:sas_address:50-00-00-00-00-00-00-0B\n");
    // Counts the lines written to the file, which here match the five expected above.
    EXPECT_EQ(s.scan.lines, 5u);
    ASSERT_EQ(s.info.sn_num, 2u);
    EXPECT_EQ(s.info.sn[0].board, KA_SEA_BOARD_DRIVE_BOARD);
    EXPECT_EQ(value(s.info.pn[0]), "A1 ") << "trailing blanks stay";
    ASSERT_EQ(s.info.sas_num, 1u);
    // The selected board is kept outside the scan's own results and still shows the last section
    // line after the scan has ended.
    EXPECT_EQ(fru_current_board(), KA_SEA_BOARD_CANISTER_B);
}

TEST(FruAnswerScan, CapsLengthsAndValuesWithColons)
{
    std::string answer = "Canister A\n";
    // One part number more than the record's four places.
    for (int i = 0; i < 5; i++)
        answer += "Board Part Number: P" + std::to_string(i) + "\n";
    answer += "Board Serial Number: " + std::string(70, 'x') + "\n";
    answer += "Manufacture Serial Number: AB:CD\n";
    // The pieces after the first hold only y, match no prefix and add no value, so this line gives
    // one serial number cut to 64 bytes.
    answer += "Board Serial Number: " + std::string(300, 'y') + "\n"; /* three pieces */
    const Scanned s = scan(answer);
    EXPECT_EQ(s.scan.result, 0);
    EXPECT_EQ(s.info.pn_num, 4u) << "a fifth part number reaches the file only";
    EXPECT_NE(s.file.find("canister_A:fru_pn:P4\n"), std::string::npos);
    ASSERT_EQ(s.info.sn_num, 3u);
    EXPECT_EQ(value(s.info.sn[0]), std::string(64, 'x'));
    EXPECT_EQ(value(s.info.sn[1]), "AB:CD");
    EXPECT_EQ(value(s.info.sn[2]), std::string(64, 'y'));
    // Five part numbers and three serial numbers: the count includes P4, which the record had no
    // place for.
    EXPECT_EQ(s.scan.lines, 8u);
}

TEST(FruAnswerScan, ValueBytesOutsidePrintableStopTheScan)
{
    // The string with the NUL needs its length spelled out, since construction from a plain
    // literal would end at the NUL: 21 bytes of prefix, then A, NUL, B, CR and LF make 26.
    for (const std::string &bad : {std::string("Board Serial Number: A\tB\r\n"),
                                  std::string("Board Serial Number: A\x80\r\n"),
                                  std::string("Board Serial Number: A\0B\r\n", 26),
                                  std::string("Canister A\nSAS Address: 50-\x01\n")}) {
        const Scanned s = scan("Board Part Number: ok\n" + bad + "Board Part Number: later\n");
        EXPECT_EQ(s.scan.result, 10) << bad;
        // The value before the bad line stays in the record although the scan failed, so a caller
        // has to look at the result before using the record.
        EXPECT_EQ(s.info.pn_num, 1u) << "nothing after the bad line";
    }
}

struct Loaded {
    int rc;
    kaSeaFruInfo info;
};

// Puts the text into a temporary file and loads it. The checks in here are EXPECT because ASSERT
// returns without a value and cannot be used in a function that returns one.
Loaded load(const std::string &text)
{
    char path[] = "/tmp/fru_restore_test_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Loaded l;
    fru_info_init(&l.info);
    // The file is parsed without an enclosure, hence the null handle.
    l.rc = restore_fru_info(nullptr, path, &l.info);
    unlink(path);
    return l;
}

// Lines that name no known board or type are skipped, not refused, so the result stays 0. Board
// names match inside a longer word (xcanister_Bx), types match by case (Fru_sn is dropped), and
// the doubled colon before fru_sn counts as one separator. The last line is read without a
// newline.
TEST(FruRestoreFile, GrammarOfTheLines)
{
    const Loaded l = load("canister_A:fru_pn:P1\n"
                          "   # a comment\n"
                          "\n"
                          "\r\n"
                          "  canister_A::fru_sn:S1 # the rest is a comment\n"
                          "xcanister_Bx:fru_sn:SB\r\n"
                          "canister_A:fru_sn:a:b::c\n"
                          "nowhere:fru_sn:X\n"
                          "canister_A:fru_unkown:X\n"
                          "canister_A:Fru_sn:X\n"
                          "chassis:sas_address:50-00\n"
                          "drive_board:fru_sn\n"
                          "canister_B:sas_address:50-01-02-03-04-05-06-07");
    EXPECT_EQ(l.rc, 0);
    ASSERT_EQ(l.info.pn_num, 1u);
    EXPECT_EQ(value(l.info.pn[0]), "P1");
    ASSERT_EQ(l.info.sn_num, 4u);
    // The blank in front of the # goes away together with the comment.
    EXPECT_EQ(value(l.info.sn[0]), "S1");
    EXPECT_EQ(l.info.sn[1].board, KA_SEA_BOARD_CANISTER_B);
    EXPECT_EQ(value(l.info.sn[1]), "SB");
    EXPECT_EQ(value(l.info.sn[2]), "a:b::c") << "a value keeps its colons";
    EXPECT_EQ(l.info.sn[3].board, KA_SEA_BOARD_DRIVE_BOARD);
    // A line that ends after its type still makes an item, with an empty value.
    EXPECT_EQ(l.info.sn[3].len, 0u);
    ASSERT_EQ(l.info.sas_num, 1u) << "a chassis SAS address is out of range";
    EXPECT_EQ(value(l.info.sas[0]), "50-01-02-03-04-05-06-07");
}

TEST(FruRestoreFile, CapsAndEmptyFiles)
{
    std::string text;
    for (int i = 0; i < 5; i++)
        text += "canister_A:fru_sn:S" + std::to_string(i) + "\n";
    text += "canister_A:fru_pn:" + std::string(80, 'p') + "\n";
    const Loaded l = load(text);
    EXPECT_EQ(l.rc, 0);
    // The fifth serial number is dropped without an error, and the first four in file order stay.
    ASSERT_EQ(l.info.sn_num, 4u);
    EXPECT_EQ(value(l.info.sn[3]), "S3");
    EXPECT_EQ(value(l.info.pn[0]), std::string(64, 'p'));
    EXPECT_EQ(load("").rc, 0);
    EXPECT_EQ(load("# only\n   # comments\n").rc, 0);
}

TEST(FruRestoreFile, RefusedFilesLeaveTheRecordEmpty)
{
    const std::string ok = "canister_A:fru_sn:S1\n";
    // The prefix "canister_A:fru_pn:" has 18 characters, so 1005 p's bring the line to exactly
    // 1023, the longest accepted; the newline is not counted.
    const std::string line_1023 = "canister_A:fru_pn:" + std::string(1023 - 18, 'p');
    const std::string line_1024 = line_1023 + "p";
    // Each refused text starts with a valid line, so an empty record afterwards shows that values
    // already read are withdrawn. The NUL case gives its length, 18 + 4 = 22, to keep the bytes
    // after the NUL.
    struct Case {
        const char *what;
        std::string text;
        int rc;
    } cases[] = {
        {"a line of 1023 characters", ok + line_1023 + "\n", 0},
        {"a last line of 1023 characters", ok + line_1023, 0},
        {"a line of 1024 characters", ok + line_1024 + "\n" + ok, KA_SEA_INV_BAD_LINE},
        {"a last line of 1024 characters", ok + line_1024, KA_SEA_INV_BAD_LINE},
        {"a tab in a value", ok + "canister_A:fru_pn:a\tb\n", KA_SEA_INV_BAD_LINE},
        {"a byte above 7Eh", ok + "canister_A:fru_pn:a\xc3\xa9\n", KA_SEA_INV_BAD_LINE},
        {"a NUL in a value", ok + std::string("canister_A:fru_pn:a\0b\n", 22), KA_SEA_INV_BAD_LINE},
        {"a CR inside a value", ok + "canister_A:fru_pn:a\rb\n", KA_SEA_INV_BAD_LINE},
    };
    for (const Case &c : cases) {
        const Loaded l = load(c.text);
        EXPECT_EQ(l.rc, c.rc) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(l.info.sn_num + l.info.pn_num, 0u) << c.what;
        }
    }
    kaSeaFruInfo info;
    fru_info_init(&info);
    // A file that cannot be opened has its own code, apart from a bad line.
    EXPECT_EQ(restore_fru_info(nullptr, "/nonexistent/fru.conf", &info), KA_SEA_INV_UNREADABLE);
}

TEST(FruRestoreFile, SasAddressAdjustment)
{
    // Eight pairs of hex digits and seven hyphens make the 23 characters. The adjustment sets the
    // last pair to 00, here 3f, and leaves an item as short as two characters as it is.
    kaSeaFruItem it = {0, KA_SEA_FRU_SAS_ADDRESS, 23, {}};
    std::memcpy(it.value, "50-01-5b-21-00-a4-e0-3f", 23);
    fru_recalc_sas_addr(&it);
    EXPECT_EQ(value(it), "50-01-5b-21-00-a4-e0-00");
    kaSeaFruItem two = {0, KA_SEA_FRU_SAS_ADDRESS, 2, {'5', '0'}};
    fru_recalc_sas_addr(&two);
    EXPECT_EQ(value(two), "50");
}

} // namespace
