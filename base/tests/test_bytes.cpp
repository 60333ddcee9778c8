/*
 * Checks a bounded byte reader against one fixed array: values in both byte orders, reads at and
 * past the end, and sub-ranges. A separate test selects the settings record of each program.
 */
#include "base/om_bytes.h"
#include "base/ka_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The nine bytes all differ, so a wrong offset or byte order changes the result.
const uint8_t kBytes[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11};

TEST(ByteReader, ReadsFieldsInBothOrders)
{
    om::ByteReader r(kBytes, sizeof kBytes);
    EXPECT_EQ(r.be16(0), 0x1234u);
    EXPECT_EQ(r.be24(1), 0x345678u);
    EXPECT_EQ(r.be32(0), 0x12345678u);
    EXPECT_EQ(r.be64(1), 0x3456789abcdef011ull);
    EXPECT_EQ(r.le16(0), 0x3412u);
    EXPECT_EQ(r.le24(0), 0x563412u);
    EXPECT_EQ(r.le32(4), 0xf0debc9au);
    // Byte 0 is 0x12; shifted right by 4 and masked with 0x0f it gives 1.
    EXPECT_EQ(r.bits(0, 4, 0x0f), 0x1u);
}

TEST(ByteReader, RefusesEveryReadThatCrossesTheEnd)
{
    om::ByteReader r(kBytes, sizeof kBytes);
    EXPECT_FALSE(r.u8(9));
    EXPECT_FALSE(r.be16(8));
    EXPECT_FALSE(r.be32(6));
    EXPECT_FALSE(r.be64(2));
    // 1 + 8 is exactly 9, the last offset that fits; offset 2 would need a tenth byte.
    EXPECT_TRUE(r.be64(1));
    // Offsets near SIZE_MAX must not wrap around the bound.
    EXPECT_FALSE(r.be16(std::numeric_limits<size_t>::max()));
    EXPECT_FALSE(r.sub(4, std::numeric_limits<size_t>::max()));
    // SIZE_MAX + 2 wraps to 1, which a bound check on the sum would accept.
    EXPECT_FALSE(r.has(std::numeric_limits<size_t>::max(), 2));
    uint8_t out[4] = {0xaa, 0xaa, 0xaa, 0xaa};
    EXPECT_FALSE(r.copy(7, out, 4));
    EXPECT_EQ(out[0], 0xaa);
}

TEST(ByteReader, SubRangesAreBoundedByTheirOwnLength)
{
    om::ByteReader r(kBytes, sizeof kBytes);
    auto s = r.sub(2, 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 3u);
    EXPECT_EQ(s->u8(0), 0x56u);
    // Offset 3 would be byte 5 of the parent, which exists but lies outside the sub-range.
    EXPECT_FALSE(s->u8(3));
    EXPECT_TRUE(r.tail(20).empty());
    EXPECT_EQ(r.prefix(100).size(), sizeof kBytes);
    EXPECT_TRUE(om::ByteReader(nullptr, 5).empty());
}

TEST(Settings, EachProgramHasItsRecordAndTheDefaultIsSesdiag)
{
    EXPECT_STREQ(kaSeaSettingsGet()->program, "sesdiag");
    kaSeaSettingsSelect(&g_settings_sesfwup);
    EXPECT_STREQ(kaSeaSettingsGet()->program, "sesfwup");
    EXPECT_FALSE(kaSeaSettingsGet()->scsi_maintenance_cmds);
    kaSeaSettingsSelect(&g_settings_sesshell);
    EXPECT_TRUE(kaSeaSettingsGet()->scsi_maintenance_cmds);
    // Null selects the default again, so the shared choice does not stay on sesshell after the
    // test.
    kaSeaSettingsSelect(nullptr);
    EXPECT_EQ(kaSeaSettingsGet(), &g_settings_sesdiag);
}

} // namespace
