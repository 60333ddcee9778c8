/*
 * The entity half of the monitoring interface: counts, descriptor texts,
 * decoded and raw status, capability bytes, locality, id strings and type
 * texts of the entities of a post-initialised handle; power and fan-speed
 * control through the control page 02h; the client's last-operation record;
 * the event-scan switch, entry point and handler registration.
 *
 * Entities are addressed by (handle, instance, entity type). Unless told
 * otherwise an operation returns 0, or -2 without a handle or for a type or
 * instance out of range; -4 for an element not installed; -17 for a missing
 * element, descriptor or status view, a bad status code or an unusable
 * descriptor text. Count operations return the count.
 *
 * A control re-reads page 02h, rebuilds the whole control page from it (no
 * element selected; every element restating the requests its status
 * reports, identify and fault indications among them), changes and selects
 * the one element and sends the page. A control that fails before the
 * send sends nothing.
 *
 * The status getters decode the page 02h the handle holds (the last read
 * of a scan, an inspection, a control or the client's own); the descriptor
 * texts the page 07h it holds.
 *
 * What a monitoring client acts on, from the scan, the getters and the
 * controls:
 *   0                       done.
 *   KA_SEA_ERR_GEN_CHANGED  the enclosure's configuration changed (a page
 *                           read carries another generation code than the
 *                           model was built from): nothing was decoded or
 *                           sent, and nothing will be on this handle again.
 *                           Destroy it and create and initialise a new one.
 *   -2                      no handle, or a type or instance out of range:
 *                           the client's own mistake.
 *   -4, -17                 the element is not installed, or its status
 *                           cannot be decoded now (may change at any scan);
 *                           10 from a temperature getter: no reading.
 *   -37                     no power control for the entity type.
 *   any other non-zero      the enclosure did not answer the page read or
 *                           the control (the transport's or the page
 *                           layer's code: -1 busy, another page, transport
 *                           failure; 10 short page; a SCSI status). Nothing
 *                           changed; try again at the next scan, and reopen
 *                           the device when it keeps failing.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_ENTITY_MGR_H
#define SESENC_SES_ENC_ENC_MGR_KA_ENTITY_MGR_H

#include <cstdint>

#include "ses_enc/enti_sens/ka_event_analysis.h"
#include "ses_enc/enti_sens/ka_type_names.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Length of the descriptor texts handed out (blank padded, no terminator). */
constexpr uint32_t KA_SEA_ENTITY_DESC_LEN = 48;
/* Length of a device slot's information (its SAS address in hex). */
constexpr uint32_t KA_SEA_ADSLOT_INFO_LEN = 16;
/* Room of an id string buffer: 47 characters and a NUL. */
constexpr uint32_t KA_SEA_ID_STRING_LEN = 48;

/* Power control not offered for the entity type. */
constexpr int KA_SEA_ERR_NO_POWER_CTRL = -37;

/* One canister: name (blank padded, no terminator) and whether the host
 * talks through it. */
struct kaSeaCanisterInfo {
    char name[48];
    uint8_t local;
};

/* Per-type members. The status members give KA_SEA_ERR_GEN_CHANGED for a
 * page 02h of another generation, the information members for a page
 * 07h of another generation. */
int kaSeaGetAdSlotEntityCount(kaSeaEnc *enc);
/* Re-reads page 07h (its result, KA_SEA_ERR_GEN_CHANGED among them), then
 * the 16 characters after the first "_" of the slot's descriptor text blank
 * padded to 48 (its SAS address): "Slot00_ABC" gives "ABC" and 13 blanks;
 * -17 without "_" or with fewer than 16 characters after it. */
int kaSeaGetAdSlotEntityInfo(kaSeaEnc *enc, uint32_t instance, char *out);
int kaSeaGetAdSlotEntityStatus(kaSeaEnc *enc, uint32_t instance, kaSeaHddSlotStatus *out);
int kaSeaGetPusEntityCount(kaSeaEnc *enc);
int kaSeaGetPusEntityInfo(kaSeaEnc *enc, uint32_t instance, char *out);     /* 48 characters */
int kaSeaGetPusEntityStatus(kaSeaEnc *enc, uint32_t instance, kaSeaPsuInfo *out);
int enc_get_enclosure_entity_status(kaSeaEnc *enc, kaSeaEnclosureStatus *out);
int kaSeaGetCanisterEntiCount(kaSeaEnc *enc);
int kaSeaGetCanisterEntityInfo(kaSeaEnc *enc, uint32_t instance, kaSeaCanisterInfo *out);
int kaSeaGetCanisterEntityStatus(kaSeaEnc *enc, uint32_t instance, kaSeaCanisterStatus *out);
int enc_get_fan_group_entity_count(kaSeaEnc *enc);
int enc_get_fan_group_entity_info(kaSeaEnc *enc, uint32_t instance, char *out);  /* 48 characters */
int enc_get_fan_group_entity_status(kaSeaEnc *enc, uint32_t instance, kaSeaCoolingInfo *out);

/* The list's count; -2 without a handle; 0 for types above 6. */
int kaSeaGetEntityCount(kaSeaEnc *enc, uint32_t enti_type);

/* Exactly max characters of the element's descriptor text, blank padded. */
int ses_getEntityDesc(kaSeaEnc *enc, uint32_t instance, char *buf, uint32_t max, uint32_t enti_type);

/* The 4 raw status bytes, copied when out is given. */
int kaSeaGetEntityStatus(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint8_t *out);

/* Power state of device slots, power supplies and fan groups: 1 on (byte 3
 * bit 4 clear), 0 off; -2 for other types. */
int kaSeaDecodeEntityPowerStatus(uint32_t enti_type, const uint8_t *status, uint32_t *value);

/* on 1 asks for power on, 0 for off (a device slot: any value but 0 is on;
 * a power supply or fan group: any value but 1 is off). -37 for types
 * without power control. */
int kaSeaEntityPowerControl(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint32_t on);

/* Fan group speed code 1 to 7 (else -2, no page traffic). */
int kaSeaSetFanGroupSpeedCode(kaSeaEnc *enc, uint32_t instance, uint32_t speed_code);

/* The type's operation / access capability byte. */
int kaSeaGetEntityOpCapa(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint8_t *out);
int kaSeaGetEntityAcessCapa(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, uint8_t *out);

/* 1 when the entity is on the canister side the host talks through (the
 * first half of a list is side A's, the rest side B's; a single entity is
 * both sides'), 0 when not or out of range, -2 without a handle. */
int kaSeaIsLocalEntityRes(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type);

/* The handle's last-operation record (null without a handle); the client
 * stores one with enc_setEntityLastOp. */
kaSeaEntityLastOp *kaSeaGetLastEntityOp(kaSeaEnc *enc);
int enc_setEntityLastOp(kaSeaEnc *enc, const kaSeaEntityLastOp *op);

/* The entry's id string: *len is set to its length plus 1 (at most 48, 0 on
 * failure); buf, when given, gets len-1 characters and a NUL. */
int kaSeaGetEntityIdString(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, char *buf,
                           uint32_t *len);

/* The list's type text and its length; -2 for an empty list (length 0). */
int kaSeaGetEntityTypeDesc(kaSeaEnc *enc, uint32_t enti_type, const char **desc, uint32_t *len);

/* One event scan when the switch is on (0 when it is off, nothing read):
 *   0                       the scan is done; every change went to the
 *                           handler (ses_entity_sensor_event_scan).
 *   KA_SEA_ERR_GEN_CHANGED  the scan's page, or a page read during the scan,
 *                           is of another configuration: the scan stopped
 *                           before another record went out, and every later
 *                           scan of this handle stops at once. Re-create
 *                           the handle.
 *   -2                      no handle.
 *   KA_SEA_EVENT_SCAN_BUSY  called from the handler, inside a scan.
 *   any other non-zero      the page 02h read failed (-1 busy or another
 *                           page or the transport, 10 short page, a SCSI
 *                           status; 1 no memory): nothing was analysed, no
 *                           baseline moved; the next scan sees the changes.
 */
int kaSeaSesEncEventScan(kaSeaEnc *enc);
int kaSeaSetEventScanSwitch(kaSeaEnc *enc, uint32_t on);
/* Stores the handler (none: records are dropped), replacing any earlier
 * one; also from inside the handler during a scan, where the change holds
 * from the next call on. */
int enc_event_handler_register(kaSeaEnc *enc, kaSeaEventHandler handler);

#endif
