/*
 * Relation trees: what belongs to what.
 *
 * The enclosure entity is the root. Device slots, power supplies, canisters
 * and fan groups hang under enclosure entity 0; connectors and sensors hang
 * under the entity whose own name (inventory value 0) equals their inventory
 * value 1. A parent's children form a chain from its first child along the
 * next-sibling links, in link order. Nodes live inside the list entries.
 */
#ifndef SESENC_SES_ENC_ENTI_SENS_KA_REL_TREE_H
#define SESENC_SES_ENC_ENTI_SENS_KA_REL_TREE_H

#include <cstdint>

#include "ses_enc/ses/ka_ses_enc.h"

/* Node classes. */
enum : uint8_t {
    KA_SEA_REL_NODE_ENTITY = 0,
    KA_SEA_REL_NODE_SENSOR = 1,
};

/* Resets every node and links the entity tree, then the sensor tree.
 * 0; 17 when an unsupported entity type was met (the sensors then stay
 * unlinked) or some sensor was left without a parent; -2 for a null handle. */
int ses_elemRelationTreeBuild(kaSeaEnc *enc);
int entityRelationTreeBuild(kaSeaEnc *enc);
int sensorRelationTreeBuild(kaSeaEnc *enc);

/* The node of the entity whose name is the given entry's inventory value 1,
 * or null. */
kaSeaRelNode *searchEntiParentNode(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type);
kaSeaRelNode *searchSensParentNode(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type);

/* Append node to parent's children / take it out of them. */
void linkParenAndChildNode(kaSeaRelNode *node, kaSeaRelNode *parent);
void unlinkParenAndChildNode(kaSeaRelNode *node, kaSeaRelNode *parent);

/* The parent's type and instance: 0; 17 out of range, or without parent
 * (then type 2, instance 0). */
int ses_getEntiParentNode(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type,
                          uint32_t *parent_instance, uint32_t *parent_type);

/* The parent of node (null: out of range) for both of them: 0; 17 with a
 * CRIT line "<label> = <type name>, ..." when out of range (outputs
 * untouched) or without parent (then type 2, instance 0). */
int ses_rel_node_parent(const kaSeaRelNode *node, const char *label, const char *type_name,
                        uint32_t instance, uint32_t *parent_instance, uint32_t *parent_type);

/* The entry's node, or null without a handle or out of range. */
kaSeaRelNode *kaSeaGetEntityRelTree(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type);
kaSeaRelNode *getSensorRelTree(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type);

#endif
