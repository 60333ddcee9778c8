/*
 * The enclosure model decision on decoded pages: the order of its tests,
 * the made-up part and serial numbers, the configuration list, the manager
 * id and the capability bytes; and the identity accessors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/tests/log_capture.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_model.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/tests/enc_builder.h"
#include "testbed/case_name.h"

namespace {

// All 16 bytes of the product field, padding blanks included, since the field has no NUL to end
// it.
std::string pn_of(const kaSeaEnc *enc)
{
    return std::string(reinterpret_cast<const char *>(enc->std_enc_desc + KA_SEA_STD_DESC_PN_OFF), 16);
}

std::string sn_of(const kaSeaEnc *enc)
{
    return std::string(enc->sn, 20);
}

/* The number a made-up serial number ends in. */
int sn_number(const kaSeaEnc *enc)
{
    // Skips a prefix of 6 characters and the fixed "7305968": "K663057305968012" gives 12. Only
    // for a number made up with such a prefix, as substr throws when the text is shorter than 13.
    // strnlen keeps to the field when all 20 bytes are used.
    return std::atoi(std::string(enc->sn, strnlen(enc->sn, 20)).substr(13).c_str());
}

// A shelf reduced to what the model decision looks at. An empty descriptor leaves that element
// type out altogether, which is not the same as an element with an empty text.
EncBuilder shelf(const std::string &product, const std::string &canister, const std::string &enclosure,
                 unsigned slots = 12)
{
    EncBuilder b;
    b.product(product).types_n(KA_SEA_ELEM_TYPE_ADSLOT, "Slots", slots, "Slot%02d");
    // The name under test goes to the first canister; the second has a text that matches no model.
    if (!canister.empty())
        b.type(KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, "Canisters", {canister, "second canister"});
    if (!enclosure.empty())
        b.type(KA_SEA_ELEM_TYPE_ENCLOSURE, "Enclosure", {enclosure});
    return b;
}

struct DecideCase {
    const char *name;
    const char *product;
    const char *canister;
    const char *enclosure;
    // Tells the two Merl models apart: with the same canister 24 slots give type 1 and 23 give
    // type 2.
    unsigned slots;
    int rc;
    uint8_t type;
    const char *pn;            /* after the decision, 16 characters */
    const char *sn_prefix;     /* of a made-up serial number, or null: untouched */
    // Any part of the log may hold it. It shows which of the tests decided, which the type alone
    // does not.
    const char *line;          /* logged */
};

void PrintTo(const DecideCase &c, std::ostream *os)
{
    *os << c.name;
}

class Decide : public LogCapture, public ::testing::WithParamInterface<DecideCase> {};

TEST_P(Decide, TypePartAndSerialNumbers)
{
    const DecideCase &c = GetParam();
    auto enc = shelf(c.product, c.canister, c.enclosure, c.slots).build_ptr();
    enc->enc_type = 0;
    // Neither the type nor the manager id is left at a value that could pass by itself in most
    // cases: 9 must turn into 0 when there is no configuration list.
    enc->mgr_id = 9;
    EXPECT_EQ(ses_decode_enc_type(enc.get(), nullptr), c.rc);
    EXPECT_EQ(enc->enc_type, c.type);
    EXPECT_EQ(enc->mgr_id, 0);
    EXPECT_EQ(pn_of(enc.get()), c.pn);
    if (c.sn_prefix) {
        // A prefix of 6, the 7 fixed digits and a counter of 3 fill 16 characters; the last 4 stay
        // NUL. The counter runs on over the whole process, so only its lower bound is checked.
        const std::string sn = sn_of(enc.get());
        EXPECT_EQ(sn.substr(0, 13), std::string(c.sn_prefix) + "7305968");
        EXPECT_EQ(sn.substr(16), std::string(4, '\0'));
        EXPECT_GE(sn_number(enc.get()), 1);
    } else {
        // A model decided by its part number, or not at all, keeps the serial number as it was.
        EXPECT_EQ(sn_of(enc.get()), std::string(20, '\0'));
    }
    EXPECT_NE(logged().find(c.line), std::string::npos) << logged();
}

// The tests go from part number to canister to enclosure, and the first match ends them. In the
// first case "T2260-D3574-06" gives type 2 although the canister says Kalta and the enclosure
// Huna. A match by descriptor also writes a part number: "MERL-H" becomes "T2260-D2574-06".
INSTANTIATE_TEST_SUITE_P(
    Order, Decide,
    ::testing::Values(
        /* The part number wins over every descriptor. */
        DecideCase{"part_number", "T2260-D3574-06", "Kalta A", "Huna Enclosure", 24, 0, 2, "T2260-D3574-06  ",
                   nullptr, "determin enclosure type from configure file"},
        DecideCase{"part_number_anywhere", "xT4418-P0046", "", "", 12, 0, 6, "xT4418-P0046    ", nullptr,
                   "determin enclosure type from configure file"},
        DecideCase{"canister_merl_24_slots", "MERL-H", "Merl Canister A", "Huna Enclosure", 24, 0, 1,
                   "T2260-D2574-06  ", "K22606", "determine jbod by  canister Descriptor"},
        DecideCase{"canister_merl_23_slots", "MERL-H", "Merl Canister A", "", 23, 0, 2, "T2260-D3574-06  ",
                   "K22606", "determine jbod by  canister Descriptor"},
        DecideCase{"canister_mo_mobo", "", "MO Mobo A_5000", "", 12, 0, 0, "T3345-C0093-06  ", "K33455",
                   "determine jbod by  canister Descriptor"},
        DecideCase{"canister_before_enclosure", "", "Tovak Controller", "Kalta Enclosure", 12, 0, 5,
                   "T3345-D0782-06  ", "K33455", "determine jbod by  canister Descriptor"},
        DecideCase{"enclosure_kalta", "RVK 4U60", "ESM A", "Kalta Enclosure", 60, 0, 3, "T5527-D1963-04  ",
                   "K55275", "determine jbod by  enclosure Descriptor"},
        DecideCase{"enclosure_without_canisters", "RVK", "", "QOR", 12, 0, 6, "T4418-P0046-06  ", "K44185",
                   "determine jbod by  enclosure Descriptor"},
        /* Model names are case-sensitive. */
        DecideCase{"nothing_matches", "RVK JBOD", "merl canister", "kalta", 24, 17, 7, "RVK JBOD        ", nullptr,
                   "set enc type as unkonwn"}),
    venc_test::CaseName());

/* A model name is looked for in the first 48 characters of the descriptor
 * only, and never past the descriptor's own text. */
TEST(DecideBounds, DescriptorTextBounded)
{
    // Here the name begins at character 48, just outside. With 44 characters in front, below, it
    // takes up 44 to 47 and is the last that can still be found.
    auto far = shelf("", std::string(48, 'x') + "Huna", "").build_ptr();
    EXPECT_EQ(ses_decode_enc_type(far.get(), nullptr), 17);
    auto near = shelf("", std::string(44, 'x') + "Huna", "").build_ptr();
    EXPECT_EQ(ses_decode_enc_type(near.get(), nullptr), 0);
    EXPECT_EQ(near->enc_type, KA_SEA_ENC_TYPE_HUNA);
}

/* A product identification of 16 characters without a NUL is read as those
 * 16 characters: a key that would run into the next field is not found. */
TEST(DecideBounds, PartNumberBoundedByItsField)
{
    // Ten letters and the first six characters of a key fill the 16 exactly, so nothing in the
    // field itself ends the text.
    auto enc = shelf("ABCDEFGHIJT6630-", "", "").build_ptr();
    std::memcpy(enc->std_enc_desc + 36, "D19x", 4);
    EXPECT_EQ(ses_decode_enc_type(enc.get(), nullptr), 17);
}

TEST(DefaultNumbers, CountUpAndCutAtTwenty)
{
    auto a = shelf("", "", "").build_ptr();
    auto b = shelf("", "", "").build_ptr();
    // The second argument has no influence; the last call below passes null for it. A part number
    // of 14 characters is padded with two blanks.
    s_setDefaultPNSN(a.get(), "unused", "T6630-D1963-04", "K66305");
    s_setDefaultPNSN(b.get(), "unused", "A-PART-NUMBER-LONGER-THAN-16", "PREFIX-OF-TEN");
    EXPECT_EQ(pn_of(a.get()), "T6630-D1963-04  ");
    EXPECT_EQ(pn_of(b.get()), "A-PART-NUMBER-LO");
    // 13 characters and the 7 fixed digits make 20, so the counter no longer fits and is cut off
    // entirely.
    EXPECT_EQ(sn_of(b.get()), "PREFIX-OF-TEN7305968");
    char want[21];
    // At least three digits with leading zeros, so the 16 characters compared below hold the whole
    // number up to 999.
    std::snprintf(want, sizeof want, "K663057305968%03d", sn_number(a.get()));
    EXPECT_EQ(std::string(a->sn, 16), want);
    /* The next one takes the next number, whichever handle asks. */
    s_setDefaultPNSN(b.get(), nullptr, "X", "K66305");
    // Plus 2, not plus 1: the number cut off from the long serial number above was used up all the
    // same.
    EXPECT_EQ(sn_number(b.get()), sn_number(a.get()) + 2);
}

class ConfigList : public LogCapture {};

TEST_F(ConfigList, EntryMatchedByEnclosureId)
{
    /* The enclosure id text ends in "f" (low nibble of the last byte set). */
    auto enc = shelf("RVK JBOD", "", "").logical_id(0x50015b2100a4e012ull).build_ptr();
    // The first entry without an id is passed over. The second matches with an id of 15
    // characters, which is compared as a prefix of the enclosure id. The third would match in full
    // but comes too late.
    const kaSeaEncCfgEntry entries[] = {
        {nullptr, "no id", "T5527-D1963-04", "SKIPPED", 1},
        {"50015b2100a4e01", "first 15 characters", "T6630-D1963-04-LONG", "K6630573059680A1-TOO-LONG", 5},
        {"50015b2100a4e01f", "later entry", "T2260-D2574-06", "K2260", 6},
    };
    const kaSeaEncCfgList list = {3, entries};
    EXPECT_EQ(ses_decode_enc_type(enc.get(), &list), 0);
    /* The configured part number decides the model afterwards. */
    EXPECT_EQ(enc->enc_type, KA_SEA_ENC_TYPE_HUNA);
    // The configured texts are cut to their fields, 16 characters here and 20 for the serial
    // number.
    EXPECT_EQ(pn_of(enc.get()), "T6630-D1963-04-L");
    EXPECT_EQ(sn_of(enc.get()), "K6630573059680A1-TOO");
    EXPECT_EQ(enc->mgr_id, 5);
    EXPECT_NE(logged().find("set sn , pn from configure file"), std::string::npos);
}

TEST_F(ConfigList, NoMatchLeavesNumbers)
{
    // The product identification names a model by itself, so the decision succeeds without the
    // list.
    auto enc = shelf("T3345-D0782-06", "", "").logical_id(0x1122334455667700ull).build_ptr();
    const kaSeaEncCfgEntry entries[] = {{"50015b2100a4e01f", "", "T6630-D1963-04", "K1", 5}};
    const kaSeaEncCfgList list = {1, entries};
    EXPECT_EQ(ses_decode_enc_type(enc.get(), &list), 0);
    EXPECT_EQ(enc->enc_type, KA_SEA_ENC_TYPE_TOVAK);
    // Without a matching entry the manager id is 0 and the serial number is not made up either.
    EXPECT_EQ(enc->mgr_id, 0);
    EXPECT_EQ(sn_of(enc.get()), std::string(20, '\0'));
}

TEST(ManagerId, SerialNumberPrefixWithinTheField)
{
    auto enc = shelf("", "", "").build_ptr();
    std::memcpy(enc->sn, "K66305005730596809AB", 20); /* 20 characters, no NUL */
    // Null and empty prefixes are passed over; an empty one would otherwise match every serial
    // number. The third is one character longer than the field and cannot match. Entry 4 matches
    // with its 8 characters, and entry 5, though equal in full, comes after it.
    const kaSeaEncCfgEntry entries[] = {
        {"x", "", "", nullptr, 1},
        {"x", "", "", "", 2},
        {"x", "", "", "K66305005730596809ABC", 3}, /* longer than the field */
        {"x", "", "", "K6630500", 4},
        {"x", "", "", "K66305005730596809AB", 5},
    };
    const kaSeaEncCfgList list = {5, entries};
    // A value left from before, which the call must replace.
    enc->mgr_id = 7;
    ses_determin_enc_mgr_id(enc.get(), &list);
    EXPECT_EQ(enc->mgr_id, 4);
    // No list resets the id to 0 instead of leaving the 4.
    ses_determin_enc_mgr_id(enc.get(), nullptr);
    EXPECT_EQ(enc->mgr_id, 0);
    // The last entry alone: a prefix as long as the whole field is still accepted.
    const kaSeaEncCfgList tail = {1, entries + 4};
    ses_determin_enc_mgr_id(enc.get(), &tail);
    EXPECT_EQ(enc->mgr_id, 5);
}

TEST(Capabilities, RowOfTheType)
{
    auto enc = shelf("", "", "").build_ptr();
    enc->enc_type = KA_SEA_ENC_TYPE_KALTA;
    ASSERT_EQ(ses_store_enc_capability(enc.get()), 0);
    const uint8_t op[] = {0xD0, 0x70, 0x90, 0x10, 0xD0, 0x10, 0x00};
    const uint8_t acc[] = {0xC0, 0x40, 0x80, 0x00, 0xC0, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(enc->op_capa, op, 7), 0);
    EXPECT_EQ(std::memcmp(enc->access_capa, acc, 7), 0);
    // Types without a row, starting with 7, the one an undecided model gets. The bytes stored for
    // Kalta must survive the failed calls.
    for (uint8_t t : {7, 8, 9, 10}) {
        enc->enc_type = t;
        EXPECT_EQ(ses_store_enc_capability(enc.get()), 17) << int(t);
        EXPECT_EQ(std::memcmp(enc->op_capa, op, 7), 0) << "unchanged";
    }
}

TEST(Accessors, IdentityFields)
{
    auto enc = shelf("T6630-D1963-04", "", "").build_ptr();
    std::memcpy(enc->sn, "ABCDEFGHIJKLMNOPQRST", 20);
    char buf[64];
    // The fill shows the first byte each call leaves alone. The calls below share the buffer
    // without refilling it.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(kaSeaGetSesEncSn(enc.get(), buf, 8), 0);
    // Eight characters and no NUL: the accessors copy the field as it is, and the caller has to
    // keep the length.
    EXPECT_EQ(std::string(buf, 9), "ABCDEFGH#");
    EXPECT_EQ(kaSeaGetSesEncSn(enc.get(), buf, 64), 0);
    // A larger size is limited to the field of 20.
    EXPECT_EQ(std::string(buf, 21), "ABCDEFGHIJKLMNOPQRST#");
    EXPECT_EQ(kaSeaGetSesEncPn(enc.get(), buf, 20), 0);
    // Limited to 16 characters. The 'Q' behind them is the 17th character of the serial number
    // copied before.
    EXPECT_EQ(std::string(buf, 17), "T6630-D1963-04  Q");
    EXPECT_EQ(kaSeaGetSesEncRevision(enc.get(), buf, 2), 0);
    // "01" is the start of the revision, the '6' is left from "T6630" of the part number.
    EXPECT_EQ(std::string(buf, 3), "016");
    EXPECT_EQ(kaSeaGetSesEncSn(nullptr, buf, 8), -2);
    EXPECT_EQ(kaSeaGetSesEncPn(nullptr, buf, 8), -2);
    EXPECT_EQ(kaSeaGetSesEncRevision(nullptr, buf, 8), -2);
    EXPECT_EQ(kaSeaGetStdEncDesc(enc.get()), enc->std_enc_desc);
    EXPECT_EQ(kaSeaGetStdEncDesc(nullptr), nullptr);
    EXPECT_EQ(kaSeaGetSesEncStdUnistSn(enc.get()), &enc->unit_sn);
    EXPECT_EQ(kaSeaGetSesEncStdUnistSn(nullptr), nullptr);
    EXPECT_EQ(kaSeaGetHddList(enc.get()), &enc->hdd_list);
    EXPECT_EQ(kaSeaGetHddList(nullptr), nullptr);
    // The handle was put together in memory and has no device open, which reads the same as no
    // handle.
    EXPECT_EQ(kaSeaGetEncDevHandle(enc.get()), -1);
    EXPECT_EQ(kaSeaGetEncDevHandle(nullptr), -1);
    enc->enc_type = KA_SEA_ENC_TYPE_TOVAK;
    EXPECT_STREQ(kaSeaGetEncTypeString(enc.get()), "Tovak RBOD");
    EXPECT_STREQ(kaSeaGetEncTypeString(nullptr), "Unkown  JBOD");
}

TEST(Accessors, LocalCanister)
{
    // Odd identifiers give canister 0 and even ones canister 1. An identifier of 0, as before page
    // 01h is read, therefore counts as canister 1.
    for (auto [rel, want] : {std::pair<uint8_t, uint32_t>{1, 0}, {2, 1}, {0, 1}, {3, 0}}) {
        auto enc = shelf("", "", "").rel_es_proc_id(rel).build_ptr();
        EXPECT_EQ(kaSeaGetSystemBoardEntityId(enc.get()), want) << int(rel);
    }
}

TEST(Accessors, EntityListsAndInventory)
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_PSU, "PSU", {"PSU A_1200W", "PSU B_1200W"});
    auto enc = b.build_ptr();
    enc->enc_type = KA_SEA_ENC_TYPE_HUNA;
    // The inventory is taken from the descriptors first; the lists built next are what the
    // accessors below look through.
    ASSERT_EQ(ses_analyse_desc_inventory(enc.get()), 0);
    ASSERT_EQ(ses_buildEntiSensTypeList(enc.get()), 0);
    EXPECT_EQ(kaSeaGetEntityList(enc.get(), KA_SES_ENTI_DRIVE), &enc->enti_lists[KA_SES_ENTI_DRIVE]);
    // A valid type without elements gives a list with a count of 0, not null.
    EXPECT_EQ(kaSeaGetEntityList(enc.get(), KA_SES_ENTI_DRIVE)->count, 0);
    // The entity types run from 0 to 6, so 7 is the first one out of range.
    EXPECT_EQ(kaSeaGetEntityList(enc.get(), 7), nullptr);
    EXPECT_EQ(kaSeaGetEntityList(nullptr, 0), nullptr);
    const kaSeaEleInvInfoList *inv = kaSeaGetEntityInv(enc.get(), 1, KA_SES_ENTI_POWER_SUPPLY);
    ASSERT_NE(inv, nullptr);
    // "PSU B_1200W" is split at the underscore: the name is the first entry, and what follows is
    // stored under "capability".
    EXPECT_STREQ(inv->info[0].value, "PSU B");
    EXPECT_STREQ(inv->info[1].key, "capability");
    // Two supplies have the instances 0 and 1. The empty drive list has no valid instance at all,
    // so there even 0 gives null.
    EXPECT_EQ(kaSeaGetEntityInv(enc.get(), 2, KA_SES_ENTI_POWER_SUPPLY), nullptr);
    EXPECT_EQ(kaSeaGetEntityInv(enc.get(), 0, KA_SES_ENTI_DRIVE), nullptr);
    EXPECT_EQ(kaSeaGetEntityInv(nullptr, 0, KA_SES_ENTI_POWER_SUPPLY), nullptr);
}

} // namespace
