/*
 * Enumerator names of SES element types, entity types and sensor types, and
 * the entity and sensor types that take part in the status snapshot and the
 * status-change scan. The names are constant; callers never release them.
 */
#ifndef SESENC_SES_ENC_ENTI_SENS_KA_TYPE_NAMES_H
#define SESENC_SES_ENC_ENTI_SENS_KA_TYPE_NAMES_H

#include <cstdint>

/* Entity types, indexes of the handle's entity lists. */
enum kaSesEntiType : uint32_t {
    KA_SES_ENTI_DEVICE_SLOT = 0,
    KA_SES_ENTI_POWER_SUPPLY = 1,
    KA_SES_ENTI_ENCLOSURE = 2,
    KA_SES_ENTI_CONNECTOR = 3,
    KA_SES_ENTI_CANISTER = 4,
    KA_SES_ENTI_FAN_GROUP = 5,
    KA_SES_ENTI_DRIVE = 6,
};

/* Sensor types, indexes of the handle's sensor lists. */
enum kaSeaSesSensType : uint32_t {
    KA_SEA_SES_SENS_TEMPERATURE = 0,
    KA_SEA_SES_SENS_VOLTAGE = 1,
    KA_SEA_SES_SENS_CURRENT = 2,
    KA_SEA_SES_SENS_FAN = 3,
};

/* A name for every value; an unnamed value gets its table's "not available"
 * name and a CRIT line. */
const char *kaSeaElemType2String(uint32_t code);
const char *kaSeaEntiType2String(uint32_t type);
const char *kaSeaSensType2String(uint32_t type);

/* 1 when the type takes part in the snapshot and the scan, else 0. */
int s_isEntityScanEnabled(uint32_t type);
int s_isSensorScanEnabled(uint32_t type);

#endif
