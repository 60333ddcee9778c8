#include "ses_enc/enc_mgr/ka_entity_mgr.h"

#include <cassert>
#include <cstring>

#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_mon_util.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"

namespace {

/* The entry's element, or -2 out of range. */
int s_elem(kaSeaEnc *enc, uint32_t instance, uint32_t type, kaSeaElem **elem)
{
    *elem = nullptr;
    // The output is cleared first, so it is null even when the lookup writes nothing.
    return ses_getEntityElem(enc, instance, type, elem);
}

/* Looks up the element and runs its status decoder. */
template <typename Out>
int s_status(kaSeaEnc *enc, uint32_t instance, uint32_t type, Out *out,
             int (*decode)(kaSeaEnc *, Out *, kaSeaElem *))
{
    kaSeaElem *e = nullptr;
    if (const int rc = s_elem(enc, instance, type, &e))
        return rc;
    if (const int rc = ka_mon::page_current(enc, KA_SEA_DPC_ENC_STATUS))
        return rc;
    return decode(enc, out, e);
}

/* The entity's descriptor text from the page 07h the handle holds. */
int s_desc(kaSeaEnc *enc, uint32_t instance, uint32_t type, char *buf, uint32_t max, uint32_t *text_len)
{
    kaSeaElem *e = nullptr;
    if (const int rc = s_elem(enc, instance, type, &e))
        return rc;
    return ka_mon::desc_text(enc, e, buf, max, text_len);
}

// Capabilities are kept per type, so each instance of a type yields the same byte; the instance is
// only checked for range. The check must come first because type indexes the capability arrays.
int s_capa(kaSeaEnc *enc, uint32_t instance, uint32_t type, uint8_t *out, bool op)
{
    assert(out);
    if (const int rc = ses_EntityTypeAndIdCheck(enc, instance, type))
        return rc;
    *out = op ? enc->op_capa[type] : enc->access_capa[type];
    return 0;
}

} // namespace

// An unknown type yields 0, just like an empty list, so a loop over the count simply does nothing;
// a missing handle yields -2, which callers must test before using the result as an unsigned
// bound.
int kaSeaGetEntityCount(kaSeaEnc *enc, uint32_t enti_type)
{
    if (!enc)
        return -2;
    if (enti_type >= KA_SES_ENTI_TYPE_NUM)
        return 0;
    return enc->enti_lists[enti_type].count;
}

int kaSeaGetAdSlotEntityCount(kaSeaEnc *enc)
{
    return kaSeaGetEntityCount(enc, KA_SES_ENTI_DEVICE_SLOT);
}

int kaSeaGetPusEntityCount(kaSeaEnc *enc)
{
    return kaSeaGetEntityCount(enc, KA_SES_ENTI_POWER_SUPPLY);
}

int kaSeaGetCanisterEntiCount(kaSeaEnc *enc)
{
    return kaSeaGetEntityCount(enc, KA_SES_ENTI_CANISTER);
}

int enc_get_fan_group_entity_count(kaSeaEnc *enc)
{
    return kaSeaGetEntityCount(enc, KA_SES_ENTI_FAN_GROUP);
}

int ses_getEntityDesc(kaSeaEnc *enc, uint32_t instance, char *buf, uint32_t max, uint32_t enti_type)
{
    return s_desc(enc, instance, enti_type, buf, max, nullptr);
}

int kaSeaGetPusEntityInfo(kaSeaEnc *enc, uint32_t instance, char *out)
{
    return ses_getEntityDesc(enc, instance, out, KA_SEA_ENTITY_DESC_LEN, KA_SES_ENTI_POWER_SUPPLY);
}

int enc_get_fan_group_entity_info(kaSeaEnc *enc, uint32_t instance, char *out)
{
    return ses_getEntityDesc(enc, instance, out, KA_SEA_ENTITY_DESC_LEN, KA_SES_ENTI_FAN_GROUP);
}

int kaSeaGetCanisterEntityInfo(kaSeaEnc *enc, uint32_t instance, kaSeaCanisterInfo *out)
{
    if (const int rc = ses_EntityTypeAndIdCheck(enc, instance, KA_SES_ENTI_CANISTER))
        return rc;
    if (!out)
        return -17;
    out->local = instance + 1 == enc->rel_es_proc_id ? 1 : 0;
    char text[KA_SEA_ENTITY_DESC_LEN];
    if (const int rc = s_desc(enc, instance, KA_SES_ENTI_CANISTER, text, sizeof text, nullptr))
        return rc;
    const char *us = static_cast<const char *>(std::memchr(text, '_', sizeof text));
    if (us == text)
        return -17;
    const size_t n = us ? static_cast<size_t>(us - text) : sizeof text;
    std::memcpy(out->name, text, n);
    std::memset(out->name + n, ' ', sizeof out->name - n);
    return 0;
}

int kaSeaGetAdSlotEntityInfo(kaSeaEnc *enc, uint32_t instance, char *out)
{
    if (!enc)
        return -2;
    if (const int rc = om_ses_refresh_checked(enc, KA_SEA_DPC_ELEM_DESC))
        return rc;
    char text[KA_SEA_ENTITY_DESC_LEN];
    if (const int rc = s_desc(enc, instance, KA_SES_ENTI_DEVICE_SLOT, text, sizeof text, nullptr))
        return rc;
    if (!out)
        return -17;
    /* The 16 characters after the first "_" of the blank-padded text. */
    const char *us = static_cast<const char *>(std::memchr(text, '_', sizeof text));
    if (!us || static_cast<size_t>(text + sizeof text - (us + 1)) < KA_SEA_ADSLOT_INFO_LEN)
        return -17;
    std::memcpy(out, us + 1, KA_SEA_ADSLOT_INFO_LEN);
    return 0;
}

int kaSeaGetAdSlotEntityStatus(kaSeaEnc *enc, uint32_t instance, kaSeaHddSlotStatus *out)
{
    return s_status(enc, instance, KA_SES_ENTI_DEVICE_SLOT, out, ses_get_hddslot_status);
}

int kaSeaGetPusEntityStatus(kaSeaEnc *enc, uint32_t instance, kaSeaPsuInfo *out)
{
    return s_status(enc, instance, KA_SES_ENTI_POWER_SUPPLY, out, ses_get_psu_info);
}

// The enclosure entity is always taken as instance 0, hence no instance parameter.
int enc_get_enclosure_entity_status(kaSeaEnc *enc, kaSeaEnclosureStatus *out)
{
    return s_status(enc, 0, KA_SES_ENTI_ENCLOSURE, out, ses_get_enclosure_status);
}

int kaSeaGetCanisterEntityStatus(kaSeaEnc *enc, uint32_t instance, kaSeaCanisterStatus *out)
{
    return s_status(enc, instance, KA_SES_ENTI_CANISTER, out, ses_get_canister_status);
}

int enc_get_fan_group_entity_status(kaSeaEnc *enc, uint32_t instance, kaSeaCoolingInfo *out)
{
    return s_status(enc, instance, KA_SES_ENTI_FAN_GROUP, out, ses_get_cooling_info);
}

int kaSeaGetEntityStatus(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint8_t *out)
{
    kaSeaElem *e = nullptr;
    if (const int rc = s_elem(enc, instance, enti_type, &e))
        return rc;
    if (const int rc = ka_mon::page_current(enc, KA_SEA_DPC_ENC_STATUS))
        return rc;
    if (!e || !ka_sea_view_holds(e->elem_stat, 4))
        return -17;
    if (out)
        std::memcpy(out, e->elem_stat.data, 4);
    return 0;
}

// Works on bytes already fetched, such as those from kaSeaGetEntityStatus, and needs no handle. A
// status byte 3 of 0x10 gives 0, and 0x00 gives 1; for other types value is left unwritten.
int kaSeaDecodeEntityPowerStatus(uint32_t enti_type, const uint8_t *status, uint32_t *value)
{
    assert(status && value);
    switch (enti_type) {
    case KA_SES_ENTI_DEVICE_SLOT:
    case KA_SES_ENTI_POWER_SUPPLY:
    case KA_SES_ENTI_FAN_GROUP:
        *value = (status[3] & 0x10) ? 0 : 1;
        return 0;
    default:
        return -2;
    }
}

int kaSeaEntityPowerControl(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint32_t on)
{
    if (!enc)
        return -2;
    kaSeaElem *e = nullptr;
    if (const int rc = ses_entity_refresh_ctrl(enc, instance, enti_type, &e))
        return rc;
    if (const int rc = ka_mon::status_rule(e))
        return rc;
    if (!ka_sea_view_holds(e->elem_ctrl, 4))
        return -17;
    uint8_t *ctrl = e->elem_ctrl.data;
    uint8_t bit;
    bool set;
    switch (enti_type) {
    case KA_SES_ENTI_DEVICE_SLOT:
        bit = 0x10;            /* DEVICE OFF */
        set = on == 0;
        break;
    case KA_SES_ENTI_POWER_SUPPLY:
        bit = 0x20;            /* RQST ON */
        set = on == 1;
        break;
    case KA_SES_ENTI_FAN_GROUP:
        bit = 0x10;            /* the fan group's power-on request */
        set = on == 1;
        break;
    default:
        KA_LOG_CRIT("not suport control power for entityType: %s", kaSeaEntiType2String(enti_type));
        return KA_SEA_ERR_NO_POWER_CTRL;
    }
    ctrl[3] = static_cast<uint8_t>(set ? (ctrl[3] | bit) : (ctrl[3] & ~bit));
    ctrl[0] |= 0x80;           /* SELECT */
    e->ctrl_changed = 1;
    return om_ses_set_control_final(enc, KA_SEA_DPC_ENC_STATUS);
}

int kaSeaSetFanGroupSpeedCode(kaSeaEnc *enc, uint32_t instance, uint32_t speed_code)
{
    if (!enc) {
        KA_LOG_WARN("INVALID_SES_ENC_HNDL == enc_hndl");
        return -2;
    }
    if (speed_code < 1 || speed_code > 7) {
        KA_LOG_WARN("speedCode is out of range");
        return -2;
    }
    kaSeaElem *e = nullptr;
    if (const int rc = ses_entity_refresh_ctrl(enc, instance, KA_SES_ENTI_FAN_GROUP, &e)) {
        KA_LOG_WARN("ses_entity_refresh_ctrl failed");
        return rc;
    }
    const int rule = ka_mon::status_rule(e);
    if (rule == -4) {
        KA_LOG_WARN("fan group %d, is not installed", static_cast<int>(instance));
        return -4;
    }
    if (rule != 0 || !ka_sea_view_holds(e->elem_ctrl, 4)) {
        KA_LOG_WARN("hahah group %d status unkown", static_cast<int>(instance));
        return -17;
    }
    uint8_t *ctrl = e->elem_ctrl.data;
    /* Bits 2-0 the requested speed code, bit 3 marks it as given. */
    ctrl[3] = static_cast<uint8_t>((ctrl[3] & 0xF8) | 0x08 | speed_code);
    ctrl[0] |= 0x80;
    e->ctrl_changed = 1;
    return om_ses_set_control_final(enc, KA_SEA_DPC_ENC_STATUS);
}

int kaSeaGetEntityOpCapa(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint8_t *out)
{
    return s_capa(enc, instance, enti_type, out, true);
}

int kaSeaGetEntityAcessCapa(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint8_t *out)
{
    return s_capa(enc, instance, enti_type, out, false);
}

// The side is worked out from the position in the list. With 4 entities, instances 0 and 1 belong
// to processor id 1, and 2 and 3 to id 2; with 3, the integer half is 1, so only instance 0
// belongs to id 1.
int kaSeaIsLocalEntityRes(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type)
{
    if (!enc)
        return -2;
    if (ses_EntityTypeAndIdCheck(enc, instance, enti_type) != 0)
        return 0;
    const uint32_t n = enc->enti_lists[enti_type].count;
    if (n == 1)
        return 1;
    if (instance < n / 2)
        return enc->rel_es_proc_id == 1 ? 1 : 0;
    return enc->rel_es_proc_id == 2 ? 1 : 0;
}

// The pointer leads into the handle itself, so it must not outlive the handle, and later calls to
// enc_setEntityLastOp show through it.
kaSeaEntityLastOp *kaSeaGetLastEntityOp(kaSeaEnc *enc)
{
    return enc ? &enc->last_op : nullptr;
}

// The record is copied, so op may be a temporary. A null op keeps the stored record and still
// returns 0.
int enc_setEntityLastOp(kaSeaEnc *enc, const kaSeaEntityLastOp *op)
{
    if (!enc)
        return -2;
    if (op)
        enc->last_op = *op;
    return 0;
}

int kaSeaGetEntityIdString(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, char *buf,
                           uint32_t *len)
{
    assert(len);
    *len = 0;
    // The length is zeroed before the lookup, so a failure never leaves an old value in it.
    const kaSeaEntity *entry = ses_getEntity(enc, instance, enti_type);
    if (!entry)
        return -2;
    ka_mon::id_string(entry->id, enti_type, buf, len);
    return 0;
}

// desc receives a pointer to the list's own text, not a copy, and is not written on failure.
// Checking instance 0 is what makes an empty list fail.
int kaSeaGetEntityTypeDesc(kaSeaEnc *enc, uint32_t enti_type, const char **desc, uint32_t *len)
{
    assert(desc && len);
    *len = 0;
    if (const int rc = ses_EntityTypeAndIdCheck(enc, 0, enti_type))
        return rc;
    const kaSeaEntityList &l = enc->enti_lists[enti_type];
    *desc = l.type_text;
    *len = l.type_text_len;
    return 0;
}

int kaSeaSesEncEventScan(kaSeaEnc *enc)
{
    if (!enc)
        return -2;
    return enc->event_scan ? ses_entity_sensor_event_scan(enc) : 0;
}

int kaSeaSetEventScanSwitch(kaSeaEnc *enc, uint32_t on)
{
    if (!enc)
        return -2;
    enc->event_scan = static_cast<uint8_t>(on);
    return 0;
}

// One handler is held per handle: a new one replaces the last, and null is stored like any other
// value.
int enc_event_handler_register(kaSeaEnc *enc, kaSeaEventHandler handler)
{
    if (!enc)
        return -2;
    enc->event_handler = handler;
    return 0;
}
