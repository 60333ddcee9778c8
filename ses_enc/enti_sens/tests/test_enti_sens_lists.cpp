/*
 * Entity and sensor lists: which elements go to which list, the 60-entry
 * limit, id strings and temperature classes, type texts, and lookups.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/tests/log_capture.h"
#include "enc_builder.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"

namespace {

using EncPtr = EncBuilder::Ptr;

// Builds handles from EncBuilder models and checks the entity and sensor lists made from their
// elements. built() keeps the required order: the pages are decoded, the enclosure type is set,
// the descriptor texts are analysed into inventory, and only then are the lists built.
// entity_ids() and sensor_ids() reduce a list to its id strings in list order, so a test can
// compare a whole list at once. Tests on the Lists fixture can also read the log lines written
// meanwhile, while the others cover rebuilding, lookups, type mapping and type texts.
EncPtr built(const EncBuilder &b, uint8_t enc_type)
{
    EncPtr enc = b.build_ptr();
    enc->enc_type = enc_type;
    EXPECT_EQ(ses_analyse_desc_inventory(enc.get()), 0);
    EXPECT_EQ(ses_buildEntiSensTypeList(enc.get()), 0);
    return enc;
}

std::vector<std::string> entity_ids(kaSeaEnc *enc, uint32_t type)
{
    std::vector<std::string> ids;
    // Reads only the first count entries; a type that was never listed has count 0 and gives an
    // empty vector.
    for (uint32_t i = 0; i < enc->enti_lists[type].count; i++)
        ids.push_back(enc->enti_lists[type].entitys[i].id);
    return ids;
}

std::vector<std::string> sensor_ids(kaSeaEnc *enc, uint32_t type)
{
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < enc->sens_lists[type].count; i++)
        ids.push_back(enc->sens_lists[type].sensors[i].id);
    return ids;
}

class Lists : public LogCapture {};

/* 61 array device slots: the first 60 are listed and stay put; the 61st
 * is not, with the CRIT line. */
TEST_F(Lists, SixtyFirstEntryIsNotListed)
{
    EncBuilder b;
    // The names run from Slot00 to Slot60, so the last one listed is Slot59 and the one left out
    // is Slot60.
    b.types_n(KA_SEA_ELEM_TYPE_ADSLOT, "Drive Slots", 61, "Slot%02d");
    // Each text starts with "Inlet" so that it passes the temperature filter; elements the filter
    // drops would keep the list from reaching its limit.
    b.types_n(KA_SEA_ELEM_TYPE_TEMPERATURE, "Temperature", 61, "Inlet %d_Enc");
    EncPtr enc = built(b, KA_SEA_ENC_TYPE_HUNA);
    const kaSeaEntityList &slots = enc->enti_lists[KA_SES_ENTI_DEVICE_SLOT];
    // Must hold before the loop, which indexes 60 entries.
    ASSERT_EQ(slots.count, 60);
    for (uint32_t i = 0; i < 60; i++) {
        // An entry points at the group's own element, not at a copy. Both indexes equal i here
        // only because no slot is filtered out; in the cooling and temperature tests they drift
        // apart.
        EXPECT_EQ(slots.entitys[i].elem, &enc->groups[KA_SEA_ELEM_TYPE_ADSLOT].elems[i]);
        EXPECT_EQ(slots.entitys[i].list_index, i);
        EXPECT_EQ(slots.entitys[i].elem_index, i);
    }
    EXPECT_STREQ(slots.entitys[59].id, "Slot59");
    EXPECT_EQ(enc->sens_lists[KA_SEA_SES_SENS_TEMPERATURE].count, 60);
    kaSeaElem *e = nullptr;
    EXPECT_EQ(ses_getEntityElem(enc.get(), 59, KA_SES_ENTI_DEVICE_SLOT, &e), 0);
    // Index 60 equals the count and is the first one refused, although the group does have a 61st
    // element.
    EXPECT_EQ(ses_getEntityElem(enc.get(), 60, KA_SES_ENTI_DEVICE_SLOT, &e), -2);
    const std::string log = logged();
    EXPECT_NE(log.find("max entitys 60 reached for ses entity type: KA_SES_ENTI_DEVICE_SLOT "), std::string::npos)
        << log;
    EXPECT_NE(log.find("max sensor 60 reached for ses sensor type: KA_SEA_SES_SENS_TEMPERATURE "),
              std::string::npos);
}

/* Cooling elements: virtual ones are fan groups, every other one (also one
 * without inventory) is a fan sensor. */
TEST_F(Lists, CoolingSplitsIntoFanGroupsAndFans)
{
    EncBuilder b;
    // The id is the text before the underscore: "Fan 1_PSU A" becomes "Fan 1". The match on
    // "Virtual" depends on case, so "virtual fan_x" ends up among the fan sensors.
    b.type(KA_SEA_ELEM_TYPE_COOLING, "Cooling", {"Virtual Fan Group 1", "Fan 1_PSU A", "", "virtual fan_x"});
    EncPtr enc = built(b, KA_SEA_ENC_TYPE_HUNA);
    EXPECT_EQ(entity_ids(enc.get(), KA_SES_ENTI_FAN_GROUP), std::vector<std::string>{"Virtual Fan Group 1"});
    EXPECT_EQ(sensor_ids(enc.get(), KA_SEA_SES_SENS_FAN), (std::vector<std::string>{"Fan 1", "", "virtual fan"}));
    // Element 0 went to the fan groups, so sensor 1, the one with the empty text, is element 2 of
    // the type.
    EXPECT_EQ(enc->sens_lists[KA_SEA_SES_SENS_FAN].sensors[1].elem_index, 2u);
    EXPECT_EQ(enc->enti_lists[KA_SES_ENTI_FAN_GROUP].type, KA_SES_ENTI_FAN_GROUP);
    EXPECT_STREQ(enc->enti_lists[KA_SES_ENTI_FAN_GROUP].type_text, "Cooling");
    EXPECT_STREQ(enc->sens_lists[KA_SEA_SES_SENS_FAN].type_text, "Cooling");
}

TEST_F(Lists, TemperatureClassesAndNumbering)
{
    EncBuilder b;
    // The more specific word decides: "Ambient Inlet" is classed as inlet and "Ambient 1" as plain
    // ambient. The case of the first letter does not matter for "inlet" or "primary". CPU, SXP,
    // DIMM and "Hotspot" texts all become "hot spot".
    b.type(KA_SEA_ELEM_TYPE_TEMPERATURE, "Temperature Sensors",
           {"inlet temp_Enc", "Ambient Inlet", "Outlet Temp_Enc", "Ambient 1", "Board Temp_Enc", "primary a",
            "Primary b", "Primary c", "Secondary", "CPU Temp", "SXP Temp A_Canister A", "DIMM 0", "Hotspot",
            ""});
    EncPtr enc = built(b, KA_SEA_ENC_TYPE_HUNA);
    const std::vector<std::string> classes = {"ambient inlet", "ambient inlet", "ambient outlet", "ambient",
                                              "primary",       "primary",       "primary",        "secondary",
                                              "hot spot",      "hot spot",      "hot spot",       "hot spot"};
    EXPECT_EQ(sensor_ids(enc.get(), KA_SEA_SES_SENS_TEMPERATURE), classes);
    /* The two left out: Board Temp and the one without inventory. */
    const kaSeaSensorList &l = enc->sens_lists[KA_SEA_SES_SENS_TEMPERATURE];
    // Board Temp, element 4, is left out, so from there on list positions lag one behind element
    // indexes.
    EXPECT_EQ(l.sensors[4].elem_index, 5u);
    const std::string log = logged();
    EXPECT_NE(log.find("cann't filter temperature sensor with inventory: Board Temp"), std::string::npos) << log;
    EXPECT_NE(log.find("cann't filter temperature sensor without inventory"), std::string::npos);

    // Rewrites the ids in place, so the plain class names had to be compared before this.
    // Numbering starts at 1 for each class: "ambient #1" is independent of "ambient inlet #1" and
    // "#2".
    ses_patch_temp_sensor_idstring(enc.get());
    EXPECT_EQ(sensor_ids(enc.get(), KA_SEA_SES_SENS_TEMPERATURE),
              (std::vector<std::string>{"ambient inlet #1", "ambient inlet #2", "ambient outlet #1", "ambient #1",
                                        "primary #1", "primary #2", "primary #3", "secondary #1", "hot spot #1",
                                        "hot spot #2", "hot spot #3", "hot spot #4"}));
}

TEST_F(Lists, EntitiesAndSensorsByElementType)
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_PSU, "Power Supplies", {"PSU A_1200W", "PSU B_1200W"})
        .type(KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, "Canisters", {"Canister A_5000", "Canister B_5001"})
        .type(KA_SEA_ELEM_TYPE_ENCLOSURE, "Enclosure", {"Tovak Enclosure"})
        .type(KA_SEA_ELEM_TYPE_VOLTAGE, "Voltage", {"12V Voltage_Canister A"})
        .type(KA_SEA_ELEM_TYPE_CURRENT, "Current", {"12V Current_PSU A"})
        .type(KA_SEA_ELEM_TYPE_SASCONN, "Connectors", {"Conn 0_Canister A"})
        .type(KA_SEA_ELEM_TYPE_AUD_ALARM, "Alarm", {"Buzzer"})
        .type(KA_SEA_ELEM_TYPE_SASEXP, "Expanders", {"SXP A"});
    EncPtr enc = built(b, KA_SEA_ENC_TYPE_TOVAK);
    EXPECT_EQ(entity_ids(enc.get(), KA_SES_ENTI_POWER_SUPPLY), (std::vector<std::string>{"PSU A", "PSU B"}));
    EXPECT_EQ(entity_ids(enc.get(), KA_SES_ENTI_CANISTER), (std::vector<std::string>{"Canister A", "Canister B"}));
    EXPECT_EQ(entity_ids(enc.get(), KA_SES_ENTI_CONNECTOR), std::vector<std::string>{"Conn 0"});
    EXPECT_EQ(sensor_ids(enc.get(), KA_SEA_SES_SENS_VOLTAGE), std::vector<std::string>{"12V Voltage"});
    EXPECT_EQ(sensor_ids(enc.get(), KA_SEA_SES_SENS_CURRENT), std::vector<std::string>{"12V Current"});
    EXPECT_STREQ(enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].type_text, "Power Supplies");
    // The length leaves out the terminator: "Power Supplies" has 14 characters.
    EXPECT_EQ(enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].type_text_len, 14);
    /* No list for alarms and expanders; device slots never reported. */
    const kaSeaEntityList &slots = enc->enti_lists[KA_SES_ENTI_DEVICE_SLOT];
    // Type 0 is also the device slots' own number, so the type cannot show that a list is unused;
    // the count of 0 does.
    EXPECT_EQ(slots.type, 0u);
    EXPECT_EQ(slots.count, 0);
    EXPECT_STREQ(slots.type_text, "");
    EXPECT_EQ(enc->enti_lists[KA_SES_ENTI_DRIVE].count, 0);

    // Changes the id of an entity already listed, so it has to follow the list build.
    ses_patch_enc_idstring(enc.get());
    EXPECT_EQ(entity_ids(enc.get(), KA_SES_ENTI_ENCLOSURE), std::vector<std::string>{"Tovak RBOD"});
}

/* Building again lists every element once, in the same places. */
TEST(ListBuild, SecondBuildListsNothingTwice)
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_PSU, "PSU", {"PSU A", "PSU B"}).type(KA_SEA_ELEM_TYPE_VOLTAGE, "V", {"5V Voltage_PSU A"});
    EncPtr enc = built(b, KA_SEA_ENC_TYPE_HUNA);
    // Kept to show that a second build reuses the array, so pointers into it remain valid.
    const kaSeaEntity *first = enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].entitys;
    // Only the list build is repeated; the inventory from built() is still in the handle.
    ASSERT_EQ(ses_buildEntiSensTypeList(enc.get()), 0);
    EXPECT_EQ(enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].entitys, first);
    EXPECT_EQ(entity_ids(enc.get(), KA_SES_ENTI_POWER_SUPPLY), (std::vector<std::string>{"PSU A", "PSU B"}));
    EXPECT_EQ(enc->sens_lists[KA_SEA_SES_SENS_VOLTAGE].count, 1);
    EXPECT_STREQ(enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].type_text, "PSU");
}

TEST(ListLookups, RangeChecks)
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_PSU, "PSU", {"PSU A", "PSU B"}).type(KA_SEA_ELEM_TYPE_VOLTAGE, "V", {"5V Voltage_PSU A"});
    EncPtr enc = built(b, KA_SEA_ENC_TYPE_HUNA);
    // A marker that is not null and is never dereferenced; it shows whether a refused lookup wrote
    // to its out argument.
    kaSeaElem *e = reinterpret_cast<kaSeaElem *>(0x1);
    EXPECT_EQ(ses_EntityTypeAndIdCheck(enc.get(), 1, KA_SES_ENTI_POWER_SUPPLY), 0);
    EXPECT_EQ(ses_EntityTypeAndIdCheck(enc.get(), 2, KA_SES_ENTI_POWER_SUPPLY), -2);
    /* The whole instance counts: 256 is not instance 0. */
    EXPECT_EQ(ses_EntityTypeAndIdCheck(enc.get(), 256, KA_SES_ENTI_POWER_SUPPLY), -2);
    // There is one voltage sensor, so 256 cut down to a byte would turn into the valid instance 0.
    EXPECT_EQ(ses_SensorTypeAndIdCheck(enc.get(), 256, KA_SEA_SES_SENS_VOLTAGE), -2);
    EXPECT_EQ(ses_getSensorElem(enc.get(), 256, KA_SEA_SES_SENS_VOLTAGE, &e), -2);
    // 7 is the first number past the entity types, and 4 in the next check the first past the
    // sensor types.
    EXPECT_EQ(ses_EntityTypeAndIdCheck(enc.get(), 0, 7), -2);
    EXPECT_EQ(ses_SensorTypeAndIdCheck(enc.get(), 0, 4), -2);
    // Drive is a known type with an empty list, so even instance 0 is out of range.
    EXPECT_EQ(ses_EntityTypeAndIdCheck(enc.get(), 0, KA_SES_ENTI_DRIVE), -2);
    EXPECT_EQ(ses_EntityTypeAndIdCheck(nullptr, 0, KA_SES_ENTI_POWER_SUPPLY), -2);
    EXPECT_EQ(ses_getEntityElem(enc.get(), 2, KA_SES_ENTI_POWER_SUPPLY, &e), -2);
    EXPECT_EQ(e, reinterpret_cast<kaSeaElem *>(0x1)) << "out argument untouched";
    ASSERT_EQ(ses_getCommonEntityElem(enc.get(), 1, KA_SES_ENTI_POWER_SUPPLY, &e), 0);
    EXPECT_EQ(e, &enc->groups[KA_SEA_ELEM_TYPE_PSU].elems[1]);
    ASSERT_EQ(ses_getSensorElem(enc.get(), 0, KA_SEA_SES_SENS_VOLTAGE, &e), 0);
    EXPECT_EQ(e, &enc->groups[KA_SEA_ELEM_TYPE_VOLTAGE].elems[0]);
}

TEST(ListMapping, ElementTypes)
{
    // 99 is no valid result, so a mapping that returns 0 without writing its output fails the
    // first comparison.
    uint32_t t = 99;
    // Pairs of element type and list number. Element type 3 stands in this table and in the sensor
    // table, because cooling elements split into fan groups (5) and fan sensors (3).
    const std::pair<uint32_t, uint32_t> enti[] = {{23, 0}, {2, 1}, {14, 2}, {25, 3}, {7, 4}, {3, 5}};
    for (auto [elem, want] : enti) {
        ASSERT_EQ(ses_mapElemType2SesEntiType(elem, &t), 0) << elem;
        EXPECT_EQ(t, want);
    }
    const std::pair<uint32_t, uint32_t> sens[] = {{4, 0}, {18, 1}, {19, 2}, {3, 3}};
    for (auto [elem, want] : sens) {
        ASSERT_EQ(ses_mapElemType2SesSensType(elem, &t), 0) << elem;
        EXPECT_EQ(t, want);
    }
    // The two mappings refuse with different codes: -2 for entities and -37 for sensors. Type 4 is
    // refused here although it has a sensor list.
    for (uint32_t elem : {0u, 1u, 4u, 6u, 24u, 26u, 0x81u})
        EXPECT_EQ(ses_mapElemType2SesEntiType(elem, &t), -2) << elem;
    for (uint32_t elem : {0u, 2u, 23u, 26u})
        EXPECT_EQ(ses_mapElemType2SesSensType(elem, &t), -37) << elem;
}

/* A type text longer than 64 characters keeps its first 64. */
TEST(ListTypeText, CutAtSixtyFour)
{
    // Long enough to be cut, yet short enough for the one-byte text length in the configuration
    // page.
    const std::string text(100, 'T');
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_PSU, text, {"PSU A"});
    EncPtr enc = built(b, KA_SEA_ENC_TYPE_HUNA);
    // Comparing as a string also shows that a terminator follows the 64th character.
    EXPECT_EQ(std::string(enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].type_text), text.substr(0, 64));
    // The stored length is that of the cut text, not the original 100.
    EXPECT_EQ(enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].type_text_len, 64);
}

} // namespace
