/*
 * Element inventory: the split of descriptor texts into values, the keys of
 * each model's table, the 47-character cut, and the enclosure type texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/tests/log_capture.h"
#include "enc_builder.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "testbed/case_name.h"

namespace {

// One descriptor text with the values and keys it must split into. The key list may be shorter
// than the value list; values beyond its end are expected to have an empty key.
struct SplitCase {
    const char *name;
    uint32_t enc_type;
    uint32_t elem_type;
    std::string text;
    std::vector<std::string> values;
    std::vector<std::string> keys;
};

void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class InventorySplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(InventorySplit, ValuesAndKeys)
{
    const SplitCase &c = GetParam();
    kaSeaElem elem = {};
    elem.elem_type = c.elem_type;
    kaSeaEleInvInfoList inv;
    // The inventory starts out full of 5Ah bytes, so the checks on unused entries pass only if the
    // decoder clears them itself.
    std::memset(&inv, 0x5a, sizeof inv);
    decode_desc_inventory(c.enc_type, &elem, 0, c.text.c_str(), &inv);
    // A wrong count ends the test here, before the loop compares entries that were never filled.
    ASSERT_EQ(inv.count, c.values.size());
    for (size_t j = 0; j < c.values.size(); j++) {
        EXPECT_STREQ(inv.info[j].value, c.values[j].c_str()) << "value " << j;
        EXPECT_STREQ(inv.info[j].key, j < c.keys.size() ? c.keys[j].c_str() : "") << "key " << j;
    }
    // Entries past the count must be empty strings in both fields, so that reading them shows no
    // leftovers.
    for (size_t j = c.values.size(); j < KA_SEA_INV_MAX; j++) {
        EXPECT_STREQ(inv.info[j].value, "") << "unused value " << j;
        EXPECT_STREQ(inv.info[j].key, "") << "unused key " << j;
    }
}

// Underscores separate the fields; runs of them, and those at either end, make no empty values.
// Keys are assigned by position from the row of the element type, five at most, so a sixth value
// is kept without a key. Voltage names may contain underscores: the first value runs through the
// word Voltage and the one character after it is dropped. "5V VoltageX_Mid_Plane" gives "5V
// Voltage", loses the X, then splits into "Mid" and "Plane". Without that word the ordinary split
// applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, InventorySplit,
    ::testing::Values(
        SplitCase{"psu", KA_SEA_ENC_TYPE_HUNA, KA_SEA_ELEM_TYPE_PSU, "PSU A_1200W_V1.03",
                  {"PSU A", "1200W", "V1.03"}, {"Psu name", "capability", "version"}},
        SplitCase{"double_underscore", KA_SEA_ENC_TYPE_KALTA, KA_SEA_ELEM_TYPE_COOLING, "Fan 1__PSU A",
                  {"Fan 1", "PSU A"}, {"Cooling name", "association"}},
        SplitCase{"leading_trailing_separators", KA_SEA_ENC_TYPE_TOVAK, KA_SEA_ELEM_TYPE_SASEXP, "__SXP A___",
                  {"SXP A"}, {"Sxp name"}},
        SplitCase{"only_separators", KA_SEA_ENC_TYPE_TOVAK, KA_SEA_ELEM_TYPE_SASEXP, "___", {}, {}},
        SplitCase{"ten_fields_keep_eight", KA_SEA_ENC_TYPE_MERL_25, KA_SEA_ELEM_TYPE_PSU, "a_b_c_d_e_f_g_h_i_j",
                  {"a", "b", "c", "d", "e", "f", "g", "h"},
                  {"Psu name", "capability", "version", "N/A", "N/A"}},
        SplitCase{"voltage_name_keeps_underscore", KA_SEA_ENC_TYPE_HUNA, KA_SEA_ELEM_TYPE_VOLTAGE,
                  "PSU_12V Voltage_PSU A", {"PSU_12V Voltage", "PSU A"},
                  {"Voltage sensor name", "association"}},
        SplitCase{"voltage_word_at_end", KA_SEA_ENC_TYPE_HUNA, KA_SEA_ELEM_TYPE_VOLTAGE, "Canister A 12V Voltage",
                  {"Canister A 12V Voltage"}, {"Voltage sensor name"}},
        SplitCase{"voltage_skips_one_character", KA_SEA_ENC_TYPE_HUNA, KA_SEA_ELEM_TYPE_VOLTAGE,
                  "5V VoltageX_Mid_Plane", {"5V Voltage", "Mid", "Plane"},
                  {"Voltage sensor name", "association", "N/A"}},
        SplitCase{"voltage_without_word", KA_SEA_ENC_TYPE_HUNA, KA_SEA_ELEM_TYPE_VOLTAGE, "PSU_12V_A",
                  {"PSU", "12V", "A"}, {"Voltage sensor name", "association", "N/A"}},
        SplitCase{"type_without_row", KA_SEA_ENC_TYPE_HUNA, KA_SEA_ELEM_TYPE_DEVSLOT, "Slot 1_Bay", {"Slot 1", "Bay"},
                  {}},
        SplitCase{"other_table", KA_SEA_ENC_TYPE_QOR, KA_SEA_ELEM_TYPE_ADSLOT, "Slot 1_5000c500a1b2c300",
                  {"Slot 1", "5000c500a1b2c300"}, {"Key1", "Key2"}},
        SplitCase{"unknown_type_uses_other_table", KA_SEA_ENC_TYPE_UNKNOWN, KA_SEA_ELEM_TYPE_ENCLOSURE, "Enc",
                  {"Enc"}, {"Key1"}},
        SplitCase{"keys_end_after_five", KA_SEA_ENC_TYPE_MO_VARA, KA_SEA_ELEM_TYPE_SASCONN, "c_a_3_4_5_6_7",
                  {"c", "a", "3", "4", "5", "6", "7"},
                  {"Connector name", "association", "N/A", "N/A", "N/A"}},
        SplitCase{"empty", KA_SEA_ENC_TYPE_HUNA, KA_SEA_ELEM_TYPE_PSU, "", {}, {}}),
    venc_test::CaseName());

// The checks compare addresses, so they prove which table is picked and not merely that the
// contents match. Types 1 and 2 share a table, and from 6 on the numbers tried, 255 included, get
// the fallback.
TEST(InventoryTables, ChosenByEnclosureType)
{
    EXPECT_EQ(s_get_inventory_table(0), g_movara_inv_table);
    EXPECT_EQ(s_get_inventory_table(1), g_merl_inv_table);
    EXPECT_EQ(s_get_inventory_table(2), g_merl_inv_table);
    EXPECT_EQ(s_get_inventory_table(3), g_kalta_inv_table);
    EXPECT_EQ(s_get_inventory_table(4), g_huna_inv_table);
    EXPECT_EQ(s_get_inventory_table(5), g_tovak_inv_table);
    for (uint32_t t : {6u, 7u, 8u, 9u, 10u, 11u, 255u})
        EXPECT_EQ(s_get_inventory_table(t), g_other_inv_table) << t;
    /* Ten rows and the end row in every table. */
    for (const kaSeaInvKeyRow *t : {g_movara_inv_table, g_merl_inv_table, g_kalta_inv_table, g_huna_inv_table,
                                     g_tovak_inv_table, g_other_inv_table}) {
        int rows = 0;
        // Element type 0 marks the end of a table, so it cannot be used for a row of keys, and a
        // table without that row would be read past its end.
        while (t[rows].elem_type != 0)
            rows++;
        EXPECT_EQ(rows, 10);
        // The slot after the five keys is null, which gives code that walks the keys a place to
        // stop.
        EXPECT_EQ(t[0].keys[5], nullptr);
    }
}

// The texts are compared character by character, double spaces included. A number past the last
// one gets the same text as type 7, never a null pointer, unlike the severity texts.
TEST(EncTypeText, EveryValue)
{
    const char *want[] = {"MO-VARA  JBOD", "Merl 2.5 JBOD",         "Merl 3.5 JBOD",     "Kalta JBOD",
                          "Huna  JBOD",    "Tovak RBOD",            "Qor JBOD",          "unknow enclosure jbod",
                          "Merl 2.5/3.5 JBOD", "Sidu enclosure jbod", "Brenn enclosure jbod"};
    for (uint32_t t = 0; t < 11; t++)
        EXPECT_STREQ(enc_encType2Str(t), want[t]) << t;
    EXPECT_STREQ(enc_encType2Str(11), "unknow enclosure jbod");
    EXPECT_STREQ(enc_encType2Str(0xFFFFFFFFu), "unknow enclosure jbod");
}

class InventoryCut : public LogCapture {};

/* Descriptors of 46, 47 and 60 characters: the first two are kept whole,
 * the third is cut to 47; a warning names the element type from 47 on. */
TEST_F(InventoryCut, FortySevenCharactersAtMost)
{
    // In the 60-character text the underscore is character 48, the first one past the limit. If
    // the split came before the cut, the tail would become a second value. The 47-character text
    // ends in a different letter, so losing its last character would show.
    const std::string t46(46, 'a'), t47 = std::string(46, 'b') + "c", t60 = std::string(47, 'd') + "_0123456789ab";
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_SASEXP, "SAS Expanders", {t46, t47, t60, ""});
    EncBuilder::Ptr enc = b.build_ptr();
    // The type selects the key table, so it has to be set before the analysis runs.
    enc->enc_type = KA_SEA_ENC_TYPE_TOVAK;
    ASSERT_EQ(ses_analyse_desc_inventory(enc.get()), 0);
    const kaSeaElem *e = enc->groups[KA_SEA_ELEM_TYPE_SASEXP].elems;
    EXPECT_EQ(e[0].inv.count, 1);
    EXPECT_EQ(std::string(e[0].inv.info[0].value), t46);
    // The full 47 characters come back, so the value field has room for them and the terminator.
    EXPECT_EQ(std::string(e[1].inv.info[0].value), t47);
    /* The piece after the cut never reaches the inventory. */
    EXPECT_EQ(e[2].inv.count, 1);
    EXPECT_EQ(std::string(e[2].inv.info[0].value), std::string(47, 'd'));
    EXPECT_STREQ(e[2].inv.info[0].key, "Sxp name");
    // An empty descriptor is no error: the analysis above returned 0 and this element just has no
    // values.
    EXPECT_EQ(e[3].inv.count, 0);
    const std::string log = logged();
    EXPECT_NE(log.find("real len truncate from 60 bytes to 47 bytes for elem_type:KA_SEA_ELEM_TYPE_SASEXP"),
              std::string::npos)
        << log;
    /* 47 characters are kept, yet already count as a cut; 46 do not. */
    EXPECT_NE(log.find("truncate from 47 bytes to 47 bytes"), std::string::npos) << log;
    EXPECT_EQ(log.find("truncate from 46"), std::string::npos) << log;
}

/* An element without a descriptor view gets an empty inventory, also when
 * it had one before. */
TEST(InventoryViews, ElementWithoutDescriptor)
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_PSU, "PSU", {"PSU A_1200W"});
    EncBuilder::Ptr enc = b.build_ptr();
    // This is a reference into the enclosure, so clearing the view below changes what the second
    // analysis sees.
    kaSeaElem &e = enc->groups[KA_SEA_ELEM_TYPE_PSU].elems[0];
    ASSERT_EQ(ses_analyse_desc_inventory(enc.get()), 0);
    // The first pass must really fill the inventory with "PSU A" and "1200W"; otherwise the zero
    // after the second pass would prove nothing.
    EXPECT_EQ(e.inv.count, 2);
    e.desc = kaSeaPageBuf{};
    ASSERT_EQ(ses_analyse_desc_inventory(enc.get()), 0);
    EXPECT_EQ(e.inv.count, 0);
    // The old text has to go as well as the count, since a reader may look at the first value
    // directly.
    EXPECT_STREQ(e.inv.info[0].value, "");
    // A null enclosure is reported through the return value 2, distinct from the 0 of a completed
    // analysis.
    EXPECT_EQ(ses_analyse_desc_inventory(nullptr), 2);
}

} // namespace
