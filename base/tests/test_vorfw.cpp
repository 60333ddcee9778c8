/*
 * Checks the byte helpers against literal inputs and results, so no expected value is computed by
 * the code under test. The conversion and group tests walk tables of named cases, and each name is
 * streamed into its assertion so that a failure tells which row broke. The in-place functions work
 * on local vectors whose contents carry over from one call to the next, so the order of statements
 * matters there.
 */
#include "base/vorfw_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The sixteen nibbles all differ, so a swapped, skipped or repeated byte changes the result. The
// shorter readers use the front of the same array.
const uint8_t kBytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

TEST(ByteOrder, ReadersTakeBytesInTheirOrder)
{
    // The readers run while the table is built. Their results widen to 64 bits, so one table
    // serves all widths, and a stray high byte in a 3-byte read would still show against 0x123456.
    struct Case {
        const char *name;
        uint64_t got;
        uint64_t want;
    } cases[] = {
        {"big 2", big_convert_uint8_x2_to_uint16_vorex(kBytes), 0x1234},
        {"big 3", big_convert_uint8_x3_to_uint32_vorex(kBytes), 0x123456},
        {"big 4", big_convert_uint8_x4_to_uint32_vorex(kBytes), 0x12345678},
        {"big 8", big_convert_uint8_x8_to_uint64_vorex(kBytes), 0x123456789ABCDEF0},
        {"little 2", little_convert_uint8_x2_to_uint16_vorex(kBytes), 0x3412},
        {"little 3", little_convert_uint8_x3_to_uint32_vorex(kBytes), 0x563412},
        {"little 4", little_convert_uint8_x4_to_uint32_vorex(kBytes), 0x78563412},
        {"little 8", little_convert_uint8_x8_to_uint64_vorex(kBytes), 0xF0DEBC9A78563412},
        {"null", big_convert_uint8_x4_to_uint32_vorex(nullptr), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ByteOrder, WritersTouchOnlyTheirBytes)
{
    using Fill = void (*)(uint8_t *);
    // The lambdas capture nothing and so convert to plain function pointers, which gives writers
    // with different value types one signature.
    struct Case {
        const char *name;
        Fill fill;
        std::vector<uint8_t> want; /* the first bytes; the rest stay EEh */
    } cases[] = {
        {"big 2", [](uint8_t *p) { big_convert_uint16_to_uint8_x2_vorex(0x1234, p); }, {0x12, 0x34}},
        {"big 3", [](uint8_t *p) { big_convert_uint32_to_uint8_x3_vorex(0x00123456, p); },
         {0x12, 0x34, 0x56}},
        {"big 3 drops the top byte",
         [](uint8_t *p) { big_convert_uint32_to_uint8_x3_vorex(0x12345678, p); }, {0x34, 0x56, 0x78}},
        {"big 4", [](uint8_t *p) { big_convert_uint32_to_uint8_x4_vorex(0x12345678, p); },
         {0x12, 0x34, 0x56, 0x78}},
        {"big 8", [](uint8_t *p) { big_convert_uint64_to_uint8_x8_vorex(0x0102030405060708, p); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"little 2", [](uint8_t *p) { little_convert_uint16_to_uint8_x2_vorex(0x1234, p); },
         {0x34, 0x12}},
        {"little 3", [](uint8_t *p) { little_convert_uint32_to_uint8_x3_vorex(0x12345678, p); },
         {0x78, 0x56, 0x34}},
        {"little 4", [](uint8_t *p) { little_convert_uint32_to_uint8_x4_vorex(0x12345678, p); },
         {0x78, 0x56, 0x34, 0x12}},
        {"little 8",
         [](uint8_t *p) { little_convert_uint64_to_uint8_x8_vorex(0x0102030405060708, p); },
         {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        // Two bytes longer than the widest writer, so even the 8-byte cases have bytes behind them
        // to check.
        std::array<uint8_t, 10> buf;
        // EEh occurs in no expected output, so an untouched byte cannot pass for a written one.
        buf.fill(0xEE);
        c.fill(buf.data());
        std::vector<uint8_t> want = c.want;
        // Pads the expectation to the full buffer: "big 2" becomes 12h 34h and eight times EEh,
        // and a write past the second byte fails the comparison.
        want.resize(buf.size(), 0xEE);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), want) << c.name;
    }
    big_convert_uint32_to_uint8_x4_vorex(1, nullptr); /* ignored */
}

TEST(ByteOrder, GroupReversal)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> in;
        uint8_t group;
        std::vector<uint8_t> want;
    } cases[] = {
        {"4 with a short tail", {1, 2, 3, 4, 5, 6}, 4, {4, 3, 2, 1, 5, 6}},
        {"2", {1, 2, 3, 4, 5}, 2, {2, 1, 4, 3, 5}},
        {"8", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        {"3", {1, 2, 3, 4, 5, 6}, 3, {3, 2, 1, 6, 5, 4}},
        {"1", {1, 2, 3}, 1, {1, 2, 3}},
        {"0 changes nothing", {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        {"shorter than a group", {1, 2, 3}, 4, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        // The reversal works in place and the case is const, so it runs on a copy.
        std::vector<uint8_t> b = c.in;
        byte_reverse_x_in_8_buffer_vorex(b.data(), static_cast<uint32_t>(b.size()), c.group);
        EXPECT_EQ(b, c.want) << c.name;
    }

    std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    byte_reverse_2_in_8_buffer_vorex(b.data(), 9);
    EXPECT_EQ(b, (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 8, 7, 9}));
    // Reversing twice with the same group size restores 1 to 9, which the next size starts from.
    byte_reverse_2_in_8_buffer_vorex(b.data(), 9);
    byte_reverse_4_in_8_buffer_vorex(b.data(), 9);
    EXPECT_EQ(b, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 9}));
    byte_reverse_4_in_8_buffer_vorex(b.data(), 9);
    byte_reverse_8_in_8_buffer_vorex(b.data(), 9);
    EXPECT_EQ(b, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 9}));
}

TEST(ByteOrder, WordReversalCountsWholeWords)
{
    std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7};
    // 7 / 2 gives 3 whole words; the seventh byte belongs to none and stays.
    EXPECT_EQ(byte_reverse_16_buffer_vorex(b.data(), 7), 3u);
    EXPECT_EQ(b, (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 7}));

    b = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(byte_reverse_32_buffer_vorex(b.data(), 6), 1u);
    EXPECT_EQ(b, (std::vector<uint8_t>{4, 3, 2, 1, 5, 6}));

    /* Any alignment: the word buffer starts at an odd address. */
    std::vector<uint8_t> w = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Of the 9 bytes passed, 8 form the one word. The 0 before it and the 9 after it show that
    // neither side is touched.
    EXPECT_EQ(byte_reverse_64_buffer_vorex(w.data() + 1, 9), 1u);
    EXPECT_EQ(w, (std::vector<uint8_t>{0, 8, 7, 6, 5, 4, 3, 2, 1, 9}));
    EXPECT_EQ(byte_reverse_64_buffer_vorex(w.data(), 7), 0u);
}

TEST(ByteOrder, SwapReversesTheBlock)
{
    std::vector<uint8_t> b = {1, 2, 3};
    // With an odd length the middle byte stays, so 3 bytes take one exchange.
    EXPECT_EQ(byte_swap(b.data(), 3), 1u);
    EXPECT_EQ(b, (std::vector<uint8_t>{3, 2, 1}));
    b = {1, 2, 3, 4};
    EXPECT_EQ(byte_swap(b.data(), 4), 2u);
    EXPECT_EQ(b, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(byte_swap(b.data(), 0), 0u);
    EXPECT_EQ(b, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST(ByteOrder, ZeroChecksum)
{
    const uint8_t b[] = {0x01, 0x02, 0x03};
    // The sum is 6 and its negation FFFFFFFAh in 32 bits, hence the mask before comparing with
    // FAh.
    EXPECT_EQ(calc_zero_chksum(b, 3) & 0xFF, 0xFAu);
    const uint8_t wrap[] = {0xFF, 0xFF, 0x02};
    const uint32_t sum = calc_zero_chksum(wrap, 3);
    // The bytes add up to 200h, whose low byte is already 0, so this covers a sum that passes 255.
    EXPECT_EQ(static_cast<uint8_t>(0xFF + 0xFF + 0x02 + sum), 0);
    EXPECT_EQ(calc_zero_chksum(b, 0), 0u);
}

TEST(ByteOrder, PutStrWritesTheTextOnly)
{
    // Both calls fall into one capture, so the empty text must add nothing to "ab c". Fetching the
    // output also ends the capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vorfw_put_str("ab c"), 0);
    EXPECT_EQ(vorfw_put_str(""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab c");
}

} // namespace
