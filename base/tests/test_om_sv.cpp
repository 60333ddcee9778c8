/*
 * Checks a byte vector that keeps up to 31 bytes inside the object and moves to a malloc block
 * from 32 on, and the string calls that keep a terminating zero in the same vector. Most tests
 * fill a vector with a counting pattern, run an edit and compare the bytes with a std::vector that
 * should hold the same result. The data address is compared as well: it tells the inline form from
 * the heap form and shows whether a block was kept or replaced. Some tests pass pointers into the
 * vector's own storage, so a call has to read its source before it overwrites or releases it.
 */
#include "base/omset/om_sv.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "base/om_siset_util.h"

namespace {

// The values are uint8_t and would wrap at 256; the sizes used here stay below that, so a lost or
// shifted byte shows. seq(33, 7) gives 7 to 39.
std::vector<uint8_t> seq(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

/* A vector that releases itself, holding n bytes 0, 1, 2, ... */
struct Sv {
    om_sv v;
    explicit Sv(size_t n = 0)
    {
        om_sv_init(&v);
        const auto b = seq(n);
        om_sv_assign(&v, b.data(), n);
    }
    ~Sv() { om_sv_clear(&v); }
    std::vector<uint8_t> bytes() const
    {
        const uint8_t *p = om_sv_begin(&v);
        return std::vector<uint8_t>(p, p + om_sv_size(&v));
    }
    // Byte 31 of raw has two uses: inline it holds the size, 0 to 31, and 0xFF marks the heap
    // form.
    bool heap() const { return v.raw[31] == 0xFF; }
    const uint8_t *data() const { return om_sv_begin(&v); }
};

TEST(OmSv, NewVectorIsInlineAndEmpty)
{
    Sv s;
    EXPECT_EQ(om_sv_size(&s.v), 0u);
    EXPECT_FALSE(s.heap());
    EXPECT_EQ(s.data(), s.v.raw);
}

TEST(OmSv, StaysInlineUpTo31AndMovesToTheHeapAt32)
{
    // 31 is the inline limit because the 32nd byte of raw holds the size. The pushed byte has the
    // value 31, so the result is again the plain pattern.
    Sv s(31);
    EXPECT_FALSE(s.heap());
    EXPECT_EQ(s.v.raw[31], 31);
    const uint8_t one = 31;
    om_sv_push_back(&s.v, &one, 1);
    ASSERT_TRUE(s.heap());
    EXPECT_EQ(s.bytes(), seq(32));
    EXPECT_GE(malloc_usable_size(const_cast<uint8_t *>(s.data())), 32u);

    // In heap form a 64-bit size stands at offset 8 of raw; memcpy reads it without an aliased
    // pointer.
    uint64_t size;
    std::memcpy(&size, s.v.raw + 8, sizeof size);
    EXPECT_EQ(size, 32u);
}

// Capacities here are multiples of 16: 40 and 48 bytes both need 48, and 49 needs 64. The changed
// address requires a separate new block; growing the old one in place would fail the test.
TEST(OmSv, HeapBlockIsReallocatedOnlyWhenTheRoundedCapacityChanges)
{
    Sv s(40);
    const uint8_t *block = s.data();
    const auto more = seq(9, 40);
    om_sv_push_back(&s.v, more.data(), 8); /* 48: same 48-byte block */
    EXPECT_EQ(s.data(), block);
    om_sv_push_back(&s.v, more.data() + 8, 1); /* 49: a 64-byte block */
    EXPECT_NE(s.data(), block);
    EXPECT_GE(malloc_usable_size(const_cast<uint8_t *>(s.data())), 64u);
    EXPECT_EQ(s.bytes(), seq(49));
}

TEST(OmSv, EraseKeepsOrderAndChangesFormAtTheBoundaries)
{
    {
        Sv s(40);
        om_sv_erase(&s.v, 5, 20);
        EXPECT_FALSE(s.heap());
        auto want = seq(40);
        want.erase(want.begin() + 5, want.begin() + 25);
        EXPECT_EQ(s.bytes(), want);
    }
    {
        Sv s(40);
        const uint8_t *block = s.data();
        om_sv_erase(&s.v, 0, 7); /* 33: still 48 bytes */
        EXPECT_EQ(s.data(), block);
        EXPECT_EQ(s.bytes(), seq(33, 7));
        // 32 bytes are still one too many for the inline form, so the vector stays on the heap but
        // moves to a smaller block.
        om_sv_erase(&s.v, 32, 1); /* 32: a 32-byte block */
        EXPECT_TRUE(s.heap());
        EXPECT_NE(s.data(), block);
        EXPECT_EQ(s.bytes(), seq(32, 7));
    }
    {
        Sv s(40);
        om_sv_erase(&s.v, 0, 40);
        EXPECT_FALSE(s.heap());
        EXPECT_EQ(om_sv_size(&s.v), 0u);
    }
    {
        Sv s(10);
        om_sv_erase(&s.v, 9, 1);
        EXPECT_EQ(s.bytes(), seq(9));
    }
}

TEST(OmSv, OutOfRangeRequestsLeaveTheVectorUnchanged)
{
    const uint64_t max = UINT64_MAX;
    for (size_t n : {size_t{10}, size_t{40}}) {
        Sv s(n);
        const uint8_t *block = s.data();
        struct Range {
            // Sums that wrap are the point: 1 + max is 0 in 64 bits, so a check written as pos +
            // count <= size would let the range through. {n, 1} and {0, n + 1} miss by a single
            // byte.
            uint64_t pos, count;
        } erases[] = {{1, max}, {max, 1}, {max, max}, {n, 1}, {0, n + 1}, {n + 1, 0}};
        for (const Range &r : erases) {
            om_sv_erase(&s.v, r.pos, r.count);
            EXPECT_EQ(s.bytes(), seq(n)) << r.pos << "+" << r.count;
        }
        const uint8_t b = 0;
        EXPECT_EQ(om_sv_push_back(&s.v, &b, max), nullptr);
        // n + (max - n + 1) wraps to exactly 0, which looks like a valid new size.
        EXPECT_EQ(om_sv_push_back(&s.v, &b, max - n + 1), nullptr);
        EXPECT_EQ(om_sv_push_back(&s.v, nullptr, 1), nullptr);
        EXPECT_EQ(om_sv_insert(&s.v, n + 1, &b, 1), nullptr);
        EXPECT_EQ(om_sv_insert(&s.v, max, &b, 1), nullptr);
        EXPECT_EQ(om_sv_insert(&s.v, 0, &b, max), nullptr);
        EXPECT_EQ(om_sv_reserve(&s.v, max), nullptr);
        EXPECT_EQ(om_sv_reserve(&s.v, OM_SV_SIZE_MAX + 1), nullptr);
        om_sv_assign(&s.v, &b, max);
        EXPECT_EQ(om_sv_at(&s.v, n), nullptr);
        EXPECT_EQ(om_sv_at(&s.v, max), nullptr);
        ASSERT_NE(om_sv_at(&s.v, n - 1), nullptr);
        EXPECT_EQ(*om_sv_at(&s.v, n - 1), n - 1);
        EXPECT_EQ(s.bytes(), seq(n));
        // A refused request may not reallocate either, so pointers taken before it stay valid.
        EXPECT_EQ(s.data(), block);
    }
}

TEST(OmSv, PushAndInsertOfItsOwnBytes)
{
    struct Case {
        size_t size, from, count;
    } cases[] = {
        {20, 0, 20}, /* inline to heap: source in the inline bytes */
        {31, 30, 1}, /* the last inline byte */
        {40, 0, 40}, /* heap to a larger block */
        {40, 32, 8}, /* in place, same block */
        {10, 2, 5},  /* inline, in place */
    };
    for (const Case &c : cases) {
        auto want = seq(c.size);
        want.insert(want.end(), want.begin() + c.from, want.begin() + c.from + c.count);
        Sv s(c.size);
        om_sv_push_back(&s.v, s.data() + c.from, c.count);
        EXPECT_EQ(s.bytes(), want) << c.size << " " << c.from << " " << c.count;

        // An insert can split its own source: with size 40, from 0, count 40 and at 20, the gap
        // opens in the middle of the bytes to copy. The result must hold their values from before
        // the shift.
        for (size_t at : {size_t{0}, c.size / 2, c.size}) {
            auto want2 = seq(c.size);
            want2.insert(want2.begin() + at, want2.begin() + c.from,
                         want2.begin() + c.from + c.count);
            Sv t(c.size);
            om_sv_insert(&t.v, at, t.data() + c.from, c.count);
            EXPECT_EQ(t.bytes(), want2) << c.size << " at " << at;
        }
    }
}

TEST(OmSv, AssignReserveAndImport)
{
    Sv s(40);
    om_sv_assign(&s.v, s.data() + 4, 30); /* heap to inline from its own block */
    EXPECT_FALSE(s.heap());
    EXPECT_EQ(s.bytes(), seq(30, 4));

    Sv r(40);
    // Unlike std::vector::reserve, this sets the size: 40 bytes become 10, and the form follows
    // the new size.
    om_sv_reserve(&r.v, 10); /* the heap content is dropped */
    EXPECT_FALSE(r.heap());
    EXPECT_EQ(om_sv_size(&r.v), 10u);

    Sv a(5), b(45);
    const uint8_t *block = b.data();
    // The block itself changes owner, hence the same address. The source must end up empty and
    // inline, or both destructors would release one block.
    om_sv_import(&a.v, &b.v);
    EXPECT_EQ(a.data(), block);
    EXPECT_EQ(a.bytes(), seq(45));
    EXPECT_FALSE(b.heap());
    EXPECT_EQ(om_sv_size(&b.v), 0u);
    om_sv_import(&a.v, &a.v);
    EXPECT_EQ(a.bytes(), seq(45));
}

/* ---- strings ---- */

std::string str_of(const om_sv *v)
{
    // The size counts the terminating zero, so the result contains it, and expected values are one
    // longer than the text: std::string("abc", 4).
    return std::string(reinterpret_cast<const char *>(om_sv_begin(v)), om_sv_size(v));
}

TEST(OmStr, BuildsAPathInline)
{
    Sv s;
    om_str_assign(&s.v, "/sys/block/", 11);
    om_str_push_back(&s.v, "sda", 3);
    om_str_push_back(&s.v, "/size", 5);
    EXPECT_EQ(om_sv_size(&s.v), 20u);
    EXPECT_FALSE(s.heap());
    EXPECT_EQ(str_of(&s.v), std::string("/sys/block/sda/size", 20));
    EXPECT_STREQ(om_str_c(&s.v), "/sys/block/sda/size");
}

TEST(OmStr, PushesKeepOneTerminatingZero)
{
    Sv s;
    om_str_push_back(&s.v, "abc", 3); /* on an empty vector: an assign */
    EXPECT_EQ(str_of(&s.v), std::string("abc", 4));

    om_str_push_back(&s.v, "defgh", 2); /* text longer than n */
    EXPECT_EQ(str_of(&s.v), std::string("abcde", 6));

    om_str_push_back(&s.v, "xyz", 0);
    EXPECT_EQ(str_of(&s.v), std::string("abcde", 6));

    const std::string tail(40, 'q');
    om_str_push_back(&s.v, tail.c_str(), tail.size()); /* onto the heap */
    EXPECT_TRUE(s.heap());
    EXPECT_EQ(str_of(&s.v), "abcde" + tail + std::string(1, '\0'));

    // 46 bytes sit in a 48-byte block and the result needs 51, so the block is replaced while the
    // source still points into the old one.
    om_str_push_back(&s.v, om_str_c(&s.v), 5); /* its own characters */
    EXPECT_STREQ(om_str_c(&s.v), ("abcde" + tail + "abcde").c_str());
    EXPECT_EQ(om_sv_size(&s.v), 5 + tail.size() + 5 + 1);

    om_str_assign(&s.v, om_str_c(&s.v) + 2, 3);
    EXPECT_EQ(str_of(&s.v), std::string("cde", 4));

    // An empty string is one zero byte, unlike a new vector, whose size is 0.
    om_str_assign(&s.v, "", 0);
    EXPECT_EQ(om_sv_size(&s.v), 1u);
    EXPECT_STREQ(om_str_c(&s.v), "");
}

} // namespace
