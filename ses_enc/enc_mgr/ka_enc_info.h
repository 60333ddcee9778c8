/*
 * What the handle knows about its enclosure, read back without touching
 * the device: the local canister, the enclosure descriptor, serial and part
 * numbers, unit serial number, firmware revision, an entity's relation node
 * and inventory, the disk list, the device descriptor and the entity lists.
 *
 * The copying getters take the length as input only; no terminator is added
 * (the fields are 20, 16 and 4 bytes wide).
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_ENC_INFO_H
#define SESENC_SES_ENC_ENC_MGR_KA_ENC_INFO_H

#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/enti_sens/ka_rel_tree.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* The local canister's entity instance: 0 (side A) when the relative
 * enclosure services process id is odd, else 1. The handle is required. */
uint32_t kaSeaGetSystemBoardEntityId(kaSeaEnc *enc);

/* The first 40 bytes of the primary enclosure descriptor, or null. */
const uint8_t *kaSeaGetStdEncDesc(kaSeaEnc *enc);

/* min(len, 20 / 16 / 4) bytes into buf: 0, or -2 without a handle. */
int kaSeaGetSesEncSn(kaSeaEnc *enc, char *buf, uint32_t len);
int kaSeaGetSesEncPn(kaSeaEnc *enc, char *buf, uint32_t len);
int kaSeaGetSesEncRevision(kaSeaEnc *enc, char *buf, uint32_t len);

/* The unit serial number from VPD 80h, or null. */
kaSeaDataBuf *kaSeaGetSesEncStdUnistSn(kaSeaEnc *enc);

/* The entity's inventory, or null out of range. */
kaSeaEleInvInfoList *kaSeaGetEntityInv(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type);

/* Head of the disk list (of kaSeaHddElem), or null. */
list_head *kaSeaGetHddList(kaSeaEnc *enc);

/* The sg device's descriptor, or -1. */
int kaSeaGetEncDevHandle(kaSeaEnc *enc);

/* The entity list of a type below 7, or null. */
kaSeaEntityList *kaSeaGetEntityList(kaSeaEnc *enc, uint32_t enti_type);

/* Display text of the handle's enclosure type; "Unkown  JBOD" without one. */
const char *kaSeaGetEncTypeString(kaSeaEnc *enc);

#endif
