/*
 * Translates type codes into constant names by searching small tables, and decides which entity
 * and sensor types the snapshot and scan cover. The shared lookup gives null for an unknown code,
 * which the public functions replace with a fallback name after logging it. Callers can therefore
 * pass the result straight to a %s format.
 */
#include "ses_enc/enti_sens/ka_type_names.h"

#include <span>

#include "base/om_log.h"

namespace {

struct Name {
    uint32_t code;
    const char *name;
};

// Each row carries its code because the codes have gaps, such as 0x05, 0x0C, 0x0D and 0x10, so the
// position cannot serve as index.
constexpr Name kElemNames[] = {
    {0x01, "KA_SEA_ELEM_TYPE_DEVSLOT"},
    {0x02, "KA_SEA_ELEM_TYPE_PSU"},
    {0x03, "KA_SEA_ELEM_TYPE_COOLING"},
    {0x04, "KA_SEA_ELEM_TYPE_TEMPERATURE"},
    {0x06, "KA_SEA_ELEM_TYPE_AUD_ALARM"},
    {0x07, "KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS"},
    {0x08, "KA_SEA_ELEM_TYPE_SCC_C_ELECTRONICS"},
    {0x09, "KA_SEA_ELEM_TYPE_NV_CACHE"},
    {0x0A, "KA_SEA_ELEM_TYPE_INV_OP_REASON"},
    {0x0B, "KA_SEA_ELEM_TYPE_UNI_PSU"},
    {0x0E, "KA_SEA_ELEM_TYPE_ENCLOSURE"},
    {0x0F, "KA_SEA_ELEM_TYPE_SCSI_PORT_TRAN"},
    {0x11, "KA_SEA_ELEM_TYPE_COMM_PORT"},
    {0x12, "KA_SEA_ELEM_TYPE_VOLTAGE"},
    {0x13, "KA_SEA_ELEM_TYPE_CURRENT"},
    {0x14, "KA_SEA_ELEM_TYPE_SCSI_TGT_PORT"},
    {0x15, "KA_SEA_ELEM_TYPE_SCSI_INI_PORT"},
    {0x16, "KA_SEA_ELEM_TYPE_SIMPLE_SUBENC"},
    {0x17, "KA_SEA_ELEM_TYPE_ADSLOT"},
    {0x18, "KA_SEA_ELEM_TYPE_SASEXP"},
    {0x19, "KA_SEA_ELEM_TYPE_SASCONN"},
};

constexpr Name kEntiNames[] = {
    {0, "KA_SES_ENTI_DEVICE_SLOT"}, {1, "KA_SES_ENTI_POWER_SUPPLY"}, {2, "KA_SES_ENTI_ENCLOSURE"},
    {3, "KA_SES_ENTI_CONNECTOR"},   {4, "KA_SES_ENTI_CANISTER"},     {5, "KA_SES_ENTI_FAN_GROUP"},
    {6, "KA_SES_ENTI_DRIVE"},
};

constexpr Name kSensNames[] = {
    {0, "KA_SEA_SES_SENS_TEMPERATURE"},
    {1, "KA_SEA_SES_SENS_VOLTAGE"},
    {2, "KA_SEA_SES_SENS_CURRENT"},
    {3, "KA_SEA_SES_SENS_FAN"},
};

// The span brings the table's length along, so these tables need no closing row.
const char *s_lookup(std::span<const Name> table, uint32_t code)
{
    for (const auto &row : table)
        if (row.code == code)
            return row.name;
    return nullptr;
}

} // namespace

const char *kaSeaElemType2String(uint32_t code)
{
    if (const char *n = s_lookup(kElemNames, code))
        return n;
    // Code 0x05, for example, logs this line and yields the fallback name.
    KA_LOG_CRIT("elemType type: 0x%02x not support", code);
    return "KA_SEA_ELEM_TYPE_NOT_AVAIABLE";
}

const char *kaSeaEntiType2String(uint32_t type)
{
    if (const char *n = s_lookup(kEntiNames, type))
        return n;
    KA_LOG_CRIT("entiType type: 0x%02x not support", type);
    return "ENTI_TYPE_NOT_AVAIABLE";
}

const char *kaSeaSensType2String(uint32_t type)
{
    if (const char *n = s_lookup(kSensNames, type))
        return n;
    KA_LOG_CRIT("sensType type: 0x%02x not support", type);
    return "SENS_TYPE_NOT_AVAIABLE";
}

// Connectors, fan groups and drives have names but fall to the default, so they are left out. A
// new type stays out as well until it is listed here.
int s_isEntityScanEnabled(uint32_t type)
{
    switch (type) {
    case KA_SES_ENTI_DEVICE_SLOT:
    case KA_SES_ENTI_POWER_SUPPLY:
    case KA_SES_ENTI_ENCLOSURE:
    case KA_SES_ENTI_CANISTER:
        return 1;
    default:
        return 0;
    }
}

int s_isSensorScanEnabled(uint32_t type)
{
    switch (type) {
    case KA_SEA_SES_SENS_TEMPERATURE:
    case KA_SEA_SES_SENS_VOLTAGE:
    case KA_SEA_SES_SENS_FAN:
        return 1;
    // Current sensors end up here, although they have a name and a place in the relation tree.
    default:
        return 0;
    }
}
