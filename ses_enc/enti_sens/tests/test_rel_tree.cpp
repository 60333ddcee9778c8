/*
 * Relation trees: link order, parents found by name, roots, the parent
 * query, and unlinking.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enc_builder.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_rel_tree.h"

namespace {

using EncPtr = EncBuilder::Ptr;

// Builds an enclosure from descriptor texts and checks the tree that links its entities and
// sensors. The inventory must be analysed first, since its first value is an element's own name
// and its second the name of its parent. The type list comes next and the tree build last, and
// that build's result goes back through tree_rc because some tests expect it to fail. The last
// test leaves the enclosure out and links bare nodes by hand.
EncPtr built(const EncBuilder &b, int *tree_rc)
{
    EncPtr enc = b.build_ptr();
    enc->enc_type = KA_SEA_ENC_TYPE_HUNA;
    EXPECT_EQ(ses_analyse_desc_inventory(enc.get()), 0);
    EXPECT_EQ(ses_buildEntiSensTypeList(enc.get()), 0);
    *tree_rc = ses_elemRelationTreeBuild(enc.get());
    return enc;
}

/* "class type.instance" of each child of a node, in chain order. */
std::vector<std::string> children(const kaSeaRelNode *n)
{
    std::vector<std::string> out;
    // A null node yields an empty list, so a missing parent appears as a plain mismatch instead of
    // a crash.
    for (const kaSeaRelNode *c = n ? n->first_child : nullptr; c; c = c->next_sibling) {
        out.push_back(std::string(c->node_class ? "s" : "e") + std::to_string(c->type) + "." +
                      std::to_string(c->instance));
        // Checks the link upwards too, since a chain can be right while a child's parent pointer
        // is not.
        EXPECT_EQ(c->parent, n);
    }
    return out;
}

// Texts read "own name_parent name". The cooling elements split into two kinds: "Virtual Fan Group
// 1" becomes a fan group entity, e5.0, while "Fan 1_PSU A" and "Fan 2_PSU B" become fan sensors
// counted from 0. Fan 1, the second cooling element, is therefore s3.0.
EncBuilder shelf()
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_ADSLOT, "Slots", {"Slot00_5000", "Slot01_5001"})
        .type(KA_SEA_ELEM_TYPE_PSU, "PSU", {"PSU A_Canister A", "PSU B"})
        .type(KA_SEA_ELEM_TYPE_COOLING, "Cooling", {"Virtual Fan Group 1", "Fan 1_PSU A", "Fan 2_PSU B"})
        .type(KA_SEA_ELEM_TYPE_TEMPERATURE, "Temp",
              {"Inlet Temp_Huna Enclosure", "SXP Temp A_Canister A", "SXP Temp B_Canister B"})
        .type(KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, "Canisters", {"Canister A_5000", "Canister B_5001"})
        .type(KA_SEA_ELEM_TYPE_ENCLOSURE, "Enclosure", {"Huna Enclosure"})
        .type(KA_SEA_ELEM_TYPE_VOLTAGE, "Voltage", {"12V Voltage_Canister B"})
        .type(KA_SEA_ELEM_TYPE_SASCONN, "Connectors", {"Conn A0_Canister A", "Conn X_Huna Enclosure"});
    return b;
}

TEST(RelTree, ShapeOfAShelf)
{
    // Starts at -1 so that the 0 expected below must come from the build.
    int rc = -1;
    EncPtr enc = built(shelf(), &rc);
    EXPECT_EQ(rc, 0);
    kaSeaEnc *h = enc.get();
    const kaSeaRelNode *root = kaSeaGetEntityRelTree(h, 0, KA_SES_ENTI_ENCLOSURE);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    /* Slots, power supplies (PSU A too, although it names a canister), the
     * connector naming the enclosure, canisters, fan groups; then the
     * sensor naming it. */
    EXPECT_EQ(children(root), (std::vector<std::string>{"e0.0", "e0.1", "e1.0", "e1.1", "e3.1", "e4.0", "e4.1",
                                                       "e5.0", "s0.0"}));
    EXPECT_EQ(children(kaSeaGetEntityRelTree(h, 0, KA_SES_ENTI_CANISTER)),
              (std::vector<std::string>{"e3.0", "s0.1"}));
    EXPECT_EQ(children(kaSeaGetEntityRelTree(h, 1, KA_SES_ENTI_CANISTER)),
              (std::vector<std::string>{"s0.2", "s1.0"}));
    EXPECT_EQ(children(kaSeaGetEntityRelTree(h, 0, KA_SES_ENTI_POWER_SUPPLY)), std::vector<std::string>{"s3.0"});
    EXPECT_EQ(children(kaSeaGetEntityRelTree(h, 1, KA_SES_ENTI_POWER_SUPPLY)), std::vector<std::string>{"s3.1"});
    // Instance 1 is "Fan 2_PSU B", because the fan group takes no sensor number.
    const kaSeaRelNode *fan = getSensorRelTree(h, 1, KA_SEA_SES_SENS_FAN);
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->node_class, KA_SEA_REL_NODE_SENSOR);
    EXPECT_EQ(fan->type, KA_SEA_SES_SENS_FAN);
    EXPECT_EQ(fan->instance, 1);

    uint32_t pi = 99, pt = 99;
    EXPECT_EQ(ses_getEntiParentNode(h, 1, KA_SES_ENTI_DEVICE_SLOT, &pi, &pt), 0);
    EXPECT_EQ(pt, KA_SES_ENTI_ENCLOSURE);
    EXPECT_EQ(pi, 0u);
    EXPECT_EQ(ses_getEntiParentNode(h, 0, KA_SES_ENTI_CONNECTOR, &pi, &pt), 0);
    EXPECT_EQ(pt, KA_SES_ENTI_CANISTER);
    EXPECT_EQ(pi, 0u);
    // Reset so that the values checked next come from the failing call and not from the query
    // before it.
    pi = pt = 99;
    // The enclosure has no parent, so the query returns 17, yet it still fills both outputs with
    // enclosure 0.
    EXPECT_EQ(ses_getEntiParentNode(h, 0, KA_SES_ENTI_ENCLOSURE, &pi, &pt), 17);
    EXPECT_EQ(pt, KA_SES_ENTI_ENCLOSURE);
    EXPECT_EQ(pi, 0u);
    // Only connectors 0 and 1 exist; an unknown instance also gives 17.
    EXPECT_EQ(ses_getEntiParentNode(h, 5, KA_SES_ENTI_CONNECTOR, &pi, &pt), 17);
    EXPECT_EQ(kaSeaGetEntityRelTree(h, 1, KA_SES_ENTI_ENCLOSURE), nullptr);
    // 256 would match instance 0 if it were cut to eight bits.
    EXPECT_EQ(kaSeaGetEntityRelTree(h, 256, KA_SES_ENTI_ENCLOSURE), nullptr);
    EXPECT_EQ(kaSeaGetEntityRelTree(nullptr, 0, KA_SES_ENTI_ENCLOSURE), nullptr);
}

/* A sensor with its own name only stays a root and the build says 17;
 * without an enclosure entity the slots stay roots and the entity tree
 * still succeeds. */
TEST(RelTree, RootsWithoutParents)
{
    // "12V Voltage" is a single value and so names no parent, while "5V Voltage_Canister A" has a
    // second value to search for.
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_ADSLOT, "Slots", {"Slot00"})
        .type(KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, "Canisters", {"Canister A"})
        .type(KA_SEA_ELEM_TYPE_VOLTAGE, "Voltage", {"12V Voltage", "5V Voltage_Canister A"});
    int rc = -1;
    EncPtr enc = built(b, &rc);
    EXPECT_EQ(rc, 17);
    EXPECT_EQ(kaSeaGetEntityRelTree(enc.get(), 0, KA_SES_ENTI_DEVICE_SLOT)->parent, nullptr);
    EXPECT_EQ(getSensorRelTree(enc.get(), 0, KA_SEA_SES_SENS_VOLTAGE)->parent, nullptr);
    // The sensor after the failing one is still linked, so the build goes on past a missing parent
    // and reports 17 at the end.
    EXPECT_EQ(getSensorRelTree(enc.get(), 1, KA_SEA_SES_SENS_VOLTAGE)->parent,
              kaSeaGetEntityRelTree(enc.get(), 0, KA_SES_ENTI_CANISTER));
}

/* Among entities of one name the lowest type wins, then the lowest
 * instance; an entity without inventory ends the search of its list. */
TEST(RelTree, ParentSearchOrder)
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_ADSLOT, "Slots", {"Slot0", "Shared", "", "Slot3"})
        .type(KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, "Canisters", {"Shared", "Twin", "Twin", "Slot3"})
        .type(KA_SEA_ELEM_TYPE_TEMPERATURE, "Temp", {"Inlet_Shared", "Outlet_Twin", "Ambient_Slot3"});
    int rc = -1;
    EncPtr enc = built(b, &rc);
    // Slots and canisters have no enclosure to hang from here, and that alone does not make the
    // build fail; all three sensors find a parent.
    EXPECT_EQ(rc, 0);
    kaSeaEnc *h = enc.get();
    // "Shared" is both slot 1 and canister 0. Slots are type 0 and canisters type 4, so the slot
    // wins despite its higher instance.
    EXPECT_EQ(getSensorRelTree(h, 0, KA_SEA_SES_SENS_TEMPERATURE)->parent,
              kaSeaGetEntityRelTree(h, 1, KA_SES_ENTI_DEVICE_SLOT));
    // "Twin" is canister 1 and canister 2, and the lower one is taken.
    EXPECT_EQ(getSensorRelTree(h, 1, KA_SEA_SES_SENS_TEMPERATURE)->parent,
              kaSeaGetEntityRelTree(h, 1, KA_SES_ENTI_CANISTER));
    /* Slot3 lies behind the slot without inventory: the canister named
     * Slot3 is found instead. */
    EXPECT_EQ(getSensorRelTree(h, 2, KA_SEA_SES_SENS_TEMPERATURE)->parent,
              kaSeaGetEntityRelTree(h, 3, KA_SES_ENTI_CANISTER));
}

// A parent with the children a, b and c, linked in that order. The nodes point at each other
// inside the object, so a copy would still point into the original; each case builds its own.
struct Chain {
    kaSeaRelNode parent{}, a{}, b{}, c{};
    Chain()
    {
        // The child comes first and the parent second, here and in the unlink call.
        linkParenAndChildNode(&a, &parent);
        linkParenAndChildNode(&b, &parent);
        linkParenAndChildNode(&c, &parent);
    }
    std::vector<const kaSeaRelNode *> kids() const
    {
        std::vector<const kaSeaRelNode *> v;
        // The limit of eight ends the walk if a bad link closes the chain into a ring, and the
        // overlong list then fails the comparison.
        for (const kaSeaRelNode *n = parent.first_child; n && v.size() < 8; n = n->next_sibling)
            v.push_back(n);
        return v;
    }
};

TEST(RelTreeUnlink, MiddleFirstAndRelink)
{
    {
        Chain ch;
        // Taking out the middle node has to join a to c.
        unlinkParenAndChildNode(&ch.b, &ch.parent);
        EXPECT_EQ(ch.kids(), (std::vector<const kaSeaRelNode *>{&ch.a, &ch.c}));
        EXPECT_EQ(ch.b.parent, nullptr);
        EXPECT_EQ(ch.b.next_sibling, nullptr);
    }
    {
        Chain ch;
        // No sibling precedes a, so the parent's first_child itself has to move on to b.
        unlinkParenAndChildNode(&ch.a, &ch.parent);
        EXPECT_EQ(ch.kids(), (std::vector<const kaSeaRelNode *>{&ch.b, &ch.c}));
        /* The unlinked first child keeps no link into the chain, so linking
         * it again appends it once, at the end. */
        EXPECT_EQ(ch.a.next_sibling, nullptr);
        // Had a kept its link to b, appending it behind c would close a ring: b, c, a, b.
        linkParenAndChildNode(&ch.a, &ch.parent);
        EXPECT_EQ(ch.kids(), (std::vector<const kaSeaRelNode *>{&ch.b, &ch.c, &ch.a}));
    }
    {
        Chain ch;
        // A node that is not in the chain must leave the chain as it was.
        kaSeaRelNode stranger{};
        unlinkParenAndChildNode(&stranger, &ch.parent);
        EXPECT_EQ(ch.kids(), (std::vector<const kaSeaRelNode *>{&ch.a, &ch.b, &ch.c}));
        kaSeaRelNode empty{};
        // The given parent has no children, and a hangs under another node; its parent pointer is
        // cleared all the same.
        unlinkParenAndChildNode(&ch.a, &empty);
        EXPECT_EQ(ch.a.parent, nullptr);
    }
}

} // namespace
