/*
 * Checks the table lookup of om_scsi_build_cdb on plain byte arrays, with no device behind it. One
 * test covers parameter handling and refusals, the other how the selected program settings change
 * which operation codes have a row.
 */
#include "scsi/om_scsi_cmd.h"

#include "base/ka_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ScsiBuildCdb, ParametersAreReadInOrder)
{
    uint8_t cdb[OM_SCSI_MAX_CDB_LEN] = {0x12};
    // The second page value, 80h, replaces 83h. Key 77 is skipped along with its value, and 1234h
    // is split high byte first into bytes 3 and 4.
    const om_scsi_param params[] = {
        {OM_SCSI_INQ_PAGE, 0x83}, {77, 0xffffffff}, {OM_SCSI_INQ_PAGE, 0x80}, {OM_SCSI_INQ_ALLOC_LEN, 0x1234},
    };
    ASSERT_EQ(om_scsi_build_cdb(cdb, params, 4), 0);
    const uint8_t want[6] = {0x12, 0x00, 0x80, 0x12, 0x34, 0x00};
    EXPECT_EQ(0, std::memcmp(cdb, want, 6));
    EXPECT_EQ(cdb[6], 0); /* nothing written past the command's length */

    uint8_t bad[OM_SCSI_MAX_CDB_LEN] = {0x3b}; /* WRITE BUFFER has no row */
    EXPECT_EQ(om_scsi_build_cdb(bad, nullptr, 0), -1);
    // TEST UNIT READY has no row either.
    bad[0] = 0x00;
    EXPECT_EQ(om_scsi_build_cdb(bad, nullptr, 0), -1);
    EXPECT_EQ(om_scsi_build_cdb(nullptr, params, 4), -1);
}

TEST(ScsiBuildCdb, SesfwupTableEndsBeforeTheMaintenanceRows)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    uint8_t cdb[OM_SCSI_MAX_CDB_LEN] = {0xa3};
    EXPECT_EQ(om_scsi_build_cdb(cdb, nullptr, 0), -1);
    cdb[0] = 0xa4;
    EXPECT_EQ(om_scsi_build_cdb(cdb, nullptr, 0), -1);
    /* The sixteen other rows stay. */
    const uint8_t others[] = {0x12, 0x25, 0x9e, 0x08, 0x28, 0xa8, 0x88, 0x0a, 0x2a, 0xaa, 0x8a, 0x1d, 0x1c, 0x03, 0x4d, 0x3c};
    for (uint8_t op : others) {
        uint8_t c[OM_SCSI_MAX_CDB_LEN] = {op};
        // Key 0 is the block count for the 6-byte commands, which refuse 0 blocks at address 0.
        // For the other rows, key 0 is a flag or small field that can hold 1.
        const om_scsi_param one_block{OM_SCSI_RW6_COUNT, 1};
        EXPECT_EQ(om_scsi_build_cdb(c, &one_block, 1), 0) << std::hex << int(op);
    }
    kaSeaSettingsSelect(&g_settings_sesdiag);
    uint8_t in[OM_SCSI_MAX_CDB_LEN] = {0xa3};
    EXPECT_EQ(om_scsi_build_cdb(in, nullptr, 0), 0);
    // The selection outlives the test, so it is put back to the default.
    kaSeaSettingsSelect(nullptr);
}

} // namespace
