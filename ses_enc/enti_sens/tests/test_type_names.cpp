/* Enumerator names of element, entity and sensor types and the scan sets. */
#include <gtest/gtest.h>

#include "ses_enc/enti_sens/ka_type_names.h"

namespace {

// Besides named codes, the table covers gaps such as 0x05, 0x0C, 0x0D and 0x10, which lie between
// named ones, 0x1A just past the highest named code here, and 0x9E far above it. These and 0x00
// must give the fallback text.
TEST(TypeNames, ElementTypes)
{
    struct Case {
        uint32_t code;
        const char *name;
    } cases[] = {
        {0x01, "KA_SEA_ELEM_TYPE_DEVSLOT"},      {0x07, "KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS"},
        {0x0B, "KA_SEA_ELEM_TYPE_UNI_PSU"},      {0x11, "KA_SEA_ELEM_TYPE_COMM_PORT"},
        {0x17, "KA_SEA_ELEM_TYPE_ADSLOT"},       {0x19, "KA_SEA_ELEM_TYPE_SASCONN"},
        {0x00, "KA_SEA_ELEM_TYPE_NOT_AVAIABLE"}, {0x05, "KA_SEA_ELEM_TYPE_NOT_AVAIABLE"},
        {0x0C, "KA_SEA_ELEM_TYPE_NOT_AVAIABLE"}, {0x0D, "KA_SEA_ELEM_TYPE_NOT_AVAIABLE"},
        {0x10, "KA_SEA_ELEM_TYPE_NOT_AVAIABLE"}, {0x1A, "KA_SEA_ELEM_TYPE_NOT_AVAIABLE"},
        {0x9E, "KA_SEA_ELEM_TYPE_NOT_AVAIABLE"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(kaSeaElemType2String(c.code), c.name) << c.code;
}

TEST(TypeNames, EntityAndSensorTypes)
{
    EXPECT_STREQ(kaSeaEntiType2String(0), "KA_SES_ENTI_DEVICE_SLOT");
    // Codes 6 and 7 pin the upper edge: 6 still has a name, 7 falls back. Sensor codes 3 and 4
    // below do the same.
    EXPECT_STREQ(kaSeaEntiType2String(6), "KA_SES_ENTI_DRIVE");
    EXPECT_STREQ(kaSeaEntiType2String(7), "ENTI_TYPE_NOT_AVAIABLE");
    EXPECT_STREQ(kaSeaSensType2String(2), "KA_SEA_SES_SENS_CURRENT");
    EXPECT_STREQ(kaSeaSensType2String(3), "KA_SEA_SES_SENS_FAN");
    EXPECT_STREQ(kaSeaSensType2String(4), "SENS_TYPE_NOT_AVAIABLE");
}

TEST(ScanSets, EntitiesAndSensors)
{
    // The index is the type code: entities 0, 1, 2 and 4 are scanned.
    const int entity[] = {1, 1, 1, 0, 1, 0, 0, 0};
    for (uint32_t t = 0; t < 8; t++)
        EXPECT_EQ(s_isEntityScanEnabled(t), entity[t]) << t;
    // Sensor 2 has a name yet is not scanned; code 4 has no name and must give 0.
    const int sensor[] = {1, 1, 0, 1, 0};
    for (uint32_t t = 0; t < 5; t++)
        EXPECT_EQ(s_isSensorScanEnabled(t), sensor[t]) << t;
}

} // namespace
