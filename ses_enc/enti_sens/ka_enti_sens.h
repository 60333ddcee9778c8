/*
 * Entity and sensor lists of an enclosure handle.
 *
 * The elements of the handle's element groups are sorted into seven entity
 * lists (kaSesEntiType) and four sensor lists (kaSeaSesSensType) of at most
 * 60 entries each. An entity or sensor is named by (type, instance), the
 * instance being its position in its list.
 *
 * Each list's entry storage is reserved once, for all 60 entries, when its
 * first entry is stored: entries never move, so the relation nodes that
 * point into them stay valid for the life of the handle. The storage comes
 * from calloc() and goes with the handle.
 */
#ifndef SESENC_SES_ENC_ENTI_SENS_KA_ENTI_SENS_H
#define SESENC_SES_ENC_ENTI_SENS_KA_ENTI_SENS_H

#include <cstdint>

#include "ses_enc/enti_sens/ka_type_names.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Sorts every element group with elements (types 0 to 25 in order) into the
 * lists. 0; 2 for a null handle. */
int ses_buildEntiSensTypeList(kaSeaEnc *enc);

/* Sort the elements of one element group (all of one SES element type). */
void ses_filterEntity(kaSeaEnc *enc, kaSeaElem *elems, uint32_t count);
void ses_filterSensor(kaSeaEnc *enc, kaSeaElem *elems, uint32_t count);

/* Append one entry; nothing is stored once the list holds 60 (CRIT line). */
void ses_storeEntity(kaSeaEntityList *list, uint32_t enti_type, kaSeaElem *elem);
void ses_storeSensor(kaSeaSensorList *list, uint32_t sens_type, kaSeaElem *elem);

/* Classifies a temperature sensor by its name (inventory value 0) into the
 * entry's id string: 0, or 2 when it is to be left out. */
int s_filterTemperatureSensor(kaSeaSensor *entry, const kaSeaElem *elem);

/* SES element type to entity type: 0, or -2 (above 25 or none).
 * SES element type to sensor type: 0, or -37 (none). */
int ses_mapElemType2SesEntiType(uint32_t elem_type, uint32_t *enti_type);
int ses_mapElemType2SesSensType(uint32_t elem_type, uint32_t *sens_type);

/* 0 when the type is in range and the instance below that list's count,
 * else -2 (also for a null handle). The whole instance is checked. */
int ses_EntityTypeAndIdCheck(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type);
int ses_SensorTypeAndIdCheck(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type);

/* The entry's element: 0, or -2 with *elem untouched. */
int ses_getEntityElem(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, kaSeaElem **elem);
int ses_getCommonEntityElem(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, kaSeaElem **elem);
int ses_getSensorElem(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, kaSeaElem **elem);

/* The entry itself, or null when out of range. */
kaSeaEntity *ses_getEntity(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type);
kaSeaSensor *ses_getSensor(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type);

/* Re-initialises the control page 02h from a freshly read status page, then
 * looks the entity's element up: 0, the refresh's code,
 * KA_SEA_ERR_GEN_CHANGED (the page 02h just read has another generation
 * code than the model), or -2. */
int ses_entity_refresh_ctrl(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, kaSeaElem **elem);

/* Enclosure entities take the enclosure type's display text as id string;
 * temperature sensors are numbered per class ("ambient #1", ...). */
void ses_patch_enc_idstring(kaSeaEnc *enc);
void ses_patch_temp_sensor_idstring(kaSeaEnc *enc);

#endif
