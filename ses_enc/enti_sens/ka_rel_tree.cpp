/*
 * Links the nodes embedded in the handle's entity and sensor entries into parent and child chains,
 * and answers parent queries from them. ses_elemRelationTreeBuild resets the nodes, links the
 * entities and then the sensors. The two build steps only append, so they must start from reset
 * nodes. Links are plain pointers into the list entries, so those entries must stay where they are
 * while the tree is in use.
 */
#include "ses_enc/enti_sens/ka_rel_tree.h"

#include <cassert>
#include <cstring>

#include "base/om_log.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_type_names.h"

namespace {

// Clears the links and writes the node's identity again. Type and instance are cut to eight bits,
// so an index must stay below 256 for the node to name its own entry.
template <typename Entry>
void s_reset_node(Entry &e, uint32_t type, uint32_t instance, uint8_t cls)
{
    e.node = {};
    e.node.type = static_cast<uint8_t>(type);
    e.node.instance = static_cast<uint8_t>(instance);
    e.node.node_class = cls;
}

/* Names are NUL-terminated inside their 48-byte fields. */
bool s_same_name(const char (&a)[48], const char (&b)[48])
{
    // The comparison ends at the first NUL, so leftover bytes behind a name do not matter, and the
    // size bounds the read.
    return std::strncmp(a, b, sizeof a) == 0;
}

/* The entity whose inventory value 0 equals child's value 1. */
kaSeaRelNode *s_search_parent(kaSeaEnc *enc, const kaSeaElem *child, const kaSeaRelNode *self)
{
    // Callers must have checked that child has at least two inventory values. Types are tried in
    // ascending order and the first match wins, so when two entities share a name the one with the
    // lower type, then the lower index, becomes the parent.
    for (uint32_t t = 0; t < KA_SES_ENTI_TYPE_NUM; t++) {
        kaSeaEntityList &list = enc->enti_lists[t];
        for (uint32_t i = 0; i < list.count; i++) {
            kaSeaEntity &cand = list.entitys[i];
            if (!cand.elem || cand.elem->inv.count == 0)
                break;
            // An entity whose own name equals its parent name would otherwise become its own
            // parent. For a sensor this never matches, as its node is not in an entity list.
            if (&cand.node == self)
                continue;
            if (s_same_name(cand.elem->inv.info[0].value, child->inv.info[1].value))
                return &cand.node;
        }
    }
    return nullptr;
}

} // namespace

// The node must not be in a chain yet: its next_sibling is left as it is, and appending a node
// that is already a child here would close the chain into a loop.
void linkParenAndChildNode(kaSeaRelNode *node, kaSeaRelNode *parent)
{
    assert(node != nullptr);
    assert(parent != nullptr);
    node->parent = parent;
    if (!parent->first_child) {
        parent->first_child = node;
        return;
    }
    // Walking to the tail keeps the children in link order.
    kaSeaRelNode *last = parent->first_child;
    while (last->next_sibling)
        last = last->next_sibling;
    last->next_sibling = node;
}

// The parent passed in must be the node's real one, because the node's parent link is cleared
// before the chain is searched. The node's own children stay attached to it.
void unlinkParenAndChildNode(kaSeaRelNode *node, kaSeaRelNode *parent)
{
    assert(node != nullptr);
    assert(parent != nullptr);
    node->parent = nullptr;
    if (!parent->first_child)
        return;
    if (parent->first_child == node) {
        parent->first_child = node->next_sibling;
        node->next_sibling = nullptr;
        return;
    }
    // The walk stops one node ahead of the match so that its link can be led past it. If the node
    // is not in the chain, the chain stays unchanged.
    for (kaSeaRelNode *prev = parent->first_child; prev->next_sibling; prev = prev->next_sibling) {
        if (prev->next_sibling == node) {
            prev->next_sibling = node->next_sibling;
            node->next_sibling = nullptr;
            return;
        }
    }
}

kaSeaRelNode *kaSeaGetEntityRelTree(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type)
{
    kaSeaEntity *e = ses_getEntity(enc, instance, enti_type);
    return e ? &e->node : nullptr;
}

kaSeaRelNode *getSensorRelTree(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type)
{
    kaSeaSensor *s = ses_getSensor(enc, instance, sens_type);
    return s ? &s->node : nullptr;
}

kaSeaRelNode *searchEntiParentNode(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type)
{
    kaSeaEntity *x = ses_getEntity(enc, instance, enti_type);
    if (!x || !x->elem)
        return nullptr;
    // Value 0 is the entry's own name and value 1 its parent's, so fewer than two values leave
    // nothing to search for.
    if (x->elem->inv.count < 2) {
        KA_LOG_WARN("no parent information for entiType: %s, inst: %d", kaSeaEntiType2String(enti_type),
                    static_cast<int>(instance));
        return nullptr;
    }
    return s_search_parent(enc, x->elem, &x->node);
}

kaSeaRelNode *searchSensParentNode(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type)
{
    kaSeaSensor *x = ses_getSensor(enc, instance, sens_type);
    if (!x || !x->elem)
        return nullptr;
    if (x->elem->inv.count < 2) {
        KA_LOG_CRIT("no parent information for sensType: %s, inst: %d", kaSeaSensType2String(sens_type),
                    static_cast<int>(instance));
        return nullptr;
    }
    return s_search_parent(enc, x->elem, &x->node);
}

int entityRelationTreeBuild(kaSeaEnc *enc)
{
    if (!enc)
        return -2;
    int rc = 0;
    for (uint32_t t = 0; t < KA_SES_ENTI_TYPE_NUM; t++) {
        kaSeaEntityList &list = enc->enti_lists[t];
        for (uint32_t i = 0; i < list.count; i++) {
            kaSeaRelNode *node = &list.entitys[i].node;
            kaSeaRelNode *parent = nullptr;
            switch (t) {
            case KA_SES_ENTI_DEVICE_SLOT:
            case KA_SES_ENTI_POWER_SUPPLY:
            case KA_SES_ENTI_CANISTER:
            case KA_SES_ENTI_FAN_GROUP:
                // The parent is fixed to enclosure 0, so further enclosure entities receive none
                // of these types as children. A missing enclosure is logged but leaves the result
                // at 0.
                parent = kaSeaGetEntityRelTree(enc, 0, KA_SES_ENTI_ENCLOSURE);
                if (!parent)
                    KA_LOG_CRIT("%s , Inst:%d get parent link as NULL", kaSeaEntiType2String(t),
                                static_cast<int>(i));
                break;
            case KA_SES_ENTI_CONNECTOR:
                parent = searchEntiParentNode(enc, i, t);
                if (!parent)
                    KA_LOG_CRIT("%s, Inst:%d get parent link as NULL", kaSeaEntiType2String(t),
                                static_cast<int>(i));
                break;
            // The root keeps a null parent, which skips the linking below.
            case KA_SES_ENTI_ENCLOSURE:
                break;
            default:
                KA_LOG_CRIT("Not support entiType: %d", static_cast<int>(t));
                // The loop goes on, so the remaining entities are still linked although the result
                // is already 17.
                rc = 17;
                break;
            }
            if (parent)
                linkParenAndChildNode(node, parent);
        }
    }
    return rc;
}

int sensorRelationTreeBuild(kaSeaEnc *enc)
{
    if (!enc)
        return -2;
    int rc = 0;
    for (uint32_t t = 0; t < KA_SEA_SES_SENS_TYPE_NUM; t++) {
        kaSeaSensorList &list = enc->sens_lists[t];
        for (uint32_t i = 0; i < list.count; i++) {
            kaSeaRelNode *parent = searchSensParentNode(enc, i, t);
            if (!parent) {
                KA_LOG_CRIT("sensType: %s get parent link as NULL", kaSeaSensType2String(t));
                // One sensor without a parent does not stop the others from being linked; the
                // failure only shows in the final result.
                rc = 17;
                continue;
            }
            linkParenAndChildNode(&list.sensors[i].node, parent);
        }
    }
    return rc;
}

// All nodes are reset before any is linked, because resetting a parent later would drop the
// children already chained to it. Entities are linked first, so in a chain holding both kinds they
// come before the sensors.
int ses_elemRelationTreeBuild(kaSeaEnc *enc)
{
    if (!enc)
        return -2;
    for (uint32_t t = 0; t < KA_SES_ENTI_TYPE_NUM; t++) {
        kaSeaEntityList &list = enc->enti_lists[t];
        for (uint32_t i = 0; i < list.count; i++)
            s_reset_node(list.entitys[i], t, i, KA_SEA_REL_NODE_ENTITY);
    }
    for (uint32_t t = 0; t < KA_SEA_SES_SENS_TYPE_NUM; t++) {
        kaSeaSensorList &list = enc->sens_lists[t];
        for (uint32_t i = 0; i < list.count; i++)
            s_reset_node(list.sensors[i], t, i, KA_SEA_REL_NODE_SENSOR);
    }
    if (entityRelationTreeBuild(enc) != 0) {
        KA_LOG_CRIT("entityRelationTreeBuild failed");
        return 17;
    }
    if (sensorRelationTreeBuild(enc) != 0) {
        KA_LOG_CRIT("sensorRelationTreeBuild failed");
        return 17;
    }
    return 0;
}

int ses_rel_node_parent(const kaSeaRelNode *node, const char *label, const char *type_name,
                        uint32_t instance, uint32_t *parent_instance, uint32_t *parent_type)
{
    assert(parent_instance != nullptr);
    assert(parent_type != nullptr);
    if (!node) {
        KA_LOG_CRIT("%s = %s, inst = %d, out of range", label, type_name, static_cast<int>(instance));
        return 17;
    }
    if (node->parent) {
        *parent_type = node->parent->type;
        *parent_instance = node->parent->instance;
        return 0;
    }
    // The root enclosure takes this path as well and is reported as its own parent with result 17.
    // The outputs are set here but not for a null node, so the result alone does not tell a caller
    // whether they hold values.
    KA_LOG_CRIT("%s = %s, inst = %d, pParentLink == NULL,set default parent value ", label, type_name,
                static_cast<int>(instance));
    *parent_type = KA_SES_ENTI_ENCLOSURE;
    *parent_instance = 0;
    return 17;
}

int ses_getEntiParentNode(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type,
                          uint32_t *parent_instance, uint32_t *parent_type)
{
    // The type name is looked up even when the query succeeds, so a type without a name logs its
    // own CRIT line in addition.
    return ses_rel_node_parent(kaSeaGetEntityRelTree(enc, instance, enti_type), "pEntiType",
                               kaSeaEntiType2String(enti_type), instance, parent_instance, parent_type);
}
