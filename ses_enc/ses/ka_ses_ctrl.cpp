#include "ses_enc/ses/ka_ses_ctrl.h"

#include <array>
#include <cstring>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/vorfw_util.h"
#include "scsi/scsi_wp.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_page.h"

namespace {

using Desc = std::array<uint8_t, 4>;

/* One request field of a control element and the status field that
 * reports it: control byte cbyte takes the bits smask of status byte sbyte
 * (inverted first with invert), moved by shift bit positions (left when
 * positive, right when negative). */
struct RestateRow {
    uint8_t type;
    uint8_t cbyte;
    uint8_t sbyte;
    uint8_t smask;
    int8_t shift = 0;
    bool invert = false;
};

/* What a rebuilt control element restates, per element type: every request
 * bit whose state the status element reports, so that a control changes
 * only what its caller changes in the one element it selects. Request bits
 * the status element does not report (a device slot's RQST ACTIVE and RQST
 * MISSING, the enclosure's POWER CYCLE REQUEST) stay 0. */
constexpr RestateRow s2c_rules[] = {
    /* 01h device slot. Byte 2: DO NOT REMOVE, RQST INSERT (INSERT), RQST
     * REMOVE (REMOVE), RQST IDENT (IDENT). Byte 3: RQST FAULT (FAULT
     * REQSTD, not FAULT SENSED), DEVICE OFF; ENABLE BYP A and B from APP
     * CLIENT BYPASSED A (status byte 2 bit 7) and B (byte 3 bit 7), the
     * bypasses a client asked for, not those the enclosure or the device
     * made. */
    {0x01, 2, 2, 0x4E},
    {0x01, 3, 3, 0x30},
    {0x01, 3, 2, 0x80, -4},
    {0x01, 3, 3, 0x80, -5},
    /* 02h power supply: RQST IDENT, RQST FAIL (FAIL), RQST ON while the
     * supply does not report OFF. */
    {0x02, 1, 1, 0x80},
    {0x02, 3, 3, 0x40},
    {0x02, 3, 3, 0x10, 1, true},
    /* 03h cooling: RQST IDENT, RQST FAIL (FAIL), RQST ON (RQSTED ON), and
     * the firmware's own request bits of byte 3: bit 4 asks for on (set
     * while the element does not report OFF), bit 3 marks the requested
     * speed code of bits 2-0, which restates the actual one. */
    {0x03, 1, 1, 0x80},
    {0x03, 3, 3, 0x60},
    {0x03, 3, 3, 0x10, 0, true},
    {0x03, 3, 3, 0x0F},
    /* 04h temperature sensor: RQST IDENT, RQST FAIL. */
    {0x04, 1, 1, 0xC0},
    /* 05h door: RQST IDENT, RQST FAIL; UNLOCK (UNLOCKED). */
    {0x05, 1, 1, 0xC0},
    {0x05, 3, 3, 0x01},
    /* 06h audible alarm: RQST IDENT, RQST FAIL; SET MUTE (MUTED), SET
     * REMIND (REMIND), TONE URGENCY CONTROL (TONE URGENCY INDICATOR). */
    {0x06, 1, 1, 0xC0},
    {0x06, 3, 3, 0x5F},
    /* 07h enclosure services controller electronics: RQST IDENT, RQST
     * FAIL, SELECT ELEMENT (REPORT); byte 1 bits 5, 3, 2, 1 and byte 3
     * bit 6 as the enclosure reports them. */
    {0x07, 1, 1, 0xEE},
    {0x07, 2, 2, 0x01},
    {0x07, 3, 3, 0x40},
    /* 08h SCC controller electronics, 09h nonvolatile cache: RQST IDENT,
     * RQST FAIL. 0Ah invalid operation reason: no request bits. */
    {0x08, 1, 1, 0xC0},
    {0x09, 1, 1, 0xC0},
    /* 0Bh uninterruptible power supply: RQST IDENT, RQST FAIL in byte 3. */
    {0x0B, 3, 3, 0xC0},
    /* 0Ch display: RQST IDENT, RQST FAIL, DISPLAY MODE; DISPLAY
     * CHARACTER. */
    {0x0C, 1, 1, 0xC3},
    {0x0C, 2, 2, 0xFF},
    {0x0C, 3, 3, 0xFF},
    /* 0Dh key pad entry: RQST IDENT, RQST FAIL. */
    {0x0D, 1, 1, 0xC0},
    /* 0Eh enclosure: RQST IDENT; POWER CYCLE DELAY (TIME UNTIL POWER
     * CYCLE); POWER OFF DURATION (REQUESTED POWER OFF DURATION); REQUEST
     * FAILURE and REQUEST WARNING from the FAILURE and WARNING INDICATION
     * bits of status byte 2. POWER CYCLE REQUEST stays 0. */
    {0x0E, 1, 1, 0x80},
    {0x0E, 2, 2, 0xFC, -2},
    {0x0E, 3, 3, 0xFC},
    {0x0E, 3, 2, 0x03},
    /* 0Fh SCSI port/transceiver: RQST IDENT, RQST FAIL; DISABLE
     * (DISABLED). */
    {0x0F, 1, 1, 0xC0},
    {0x0F, 3, 3, 0x10},
    /* 10h language: RQST IDENT; LANGUAGE CODE. */
    {0x10, 1, 1, 0x80},
    {0x10, 2, 2, 0xFF},
    {0x10, 3, 3, 0xFF},
    /* 11h communication port: RQST IDENT, RQST FAIL; DISABLE (DISABLED). */
    {0x11, 1, 1, 0xC0},
    {0x11, 3, 3, 0x01},
    /* 12h voltage sensor, 13h current sensor: RQST IDENT, RQST FAIL. */
    {0x12, 1, 1, 0xC0},
    {0x13, 1, 1, 0xC0},
    /* 14h SCSI target port, 15h SCSI initiator port: RQST IDENT, RQST
     * FAIL; ENABLE (ENABLED). */
    {0x14, 1, 1, 0xC0},
    {0x14, 3, 3, 0x01},
    {0x15, 1, 1, 0xC0},
    {0x15, 3, 3, 0x01},
    /* 16h simple subenclosure: RQST IDENT, RQST FAIL. */
    {0x16, 1, 1, 0xC0},
    /* 17h array device slot: byte 1 the eight array requests (RQST OK ..
     * RQST R/R ABORT from OK .. R/R ABORT); bytes 2 and 3 as a device
     * slot's. */
    {0x17, 1, 1, 0xFF},
    {0x17, 2, 2, 0x4E},
    {0x17, 3, 3, 0x30},
    {0x17, 3, 2, 0x80, -4},
    {0x17, 3, 3, 0x80, -5},
    /* 18h SAS expander: RQST IDENT, RQST FAIL. */
    {0x18, 1, 1, 0xC0},
    /* 19h SAS connector: RQST IDENT; RQST FAIL (FAIL) in byte 3. */
    {0x19, 1, 1, 0x80},
    {0x19, 3, 3, 0x40},
};

constexpr bool s_rules_valid()
{
    for (const RestateRow &r : s2c_rules)
        if (r.type == 0 || r.type >= KA_SEA_ELEM_GROUP_NUM || r.cbyte < 1 || r.cbyte > 3 || r.sbyte > 3 ||
            r.shift < -7 || r.shift > 7)
            return false;
    return true;
}
static_assert(s_rules_valid(), "every rule names a request byte of a converted element type");

// The converters work on this copy and write their result last, so the whole input has been read
// before the control descriptor changes.
Desc s_read(const uint8_t *stat)
{
    Desc d{};
    om::ByteReader(stat, 4).copy(0, d.data(), 4);
    return d;
}

/* The control element restating status element s of the type. */
Desc s_restate(uint32_t type, const Desc &s)
{
    /* Every element type: SELECT 0, PRDFAIL and DISABLE restated, RST SWAP
     * set. */
    Desc c{static_cast<uint8_t>((s[0] & 0x60) | 0x10), 0, 0, 0};
    for (const RestateRow &r : s2c_rules) {
        if (r.type != type)
            continue;
        const unsigned bits = (r.invert ? ~s[r.sbyte] : s[r.sbyte]) & r.smask;
        const unsigned moved = r.shift >= 0 ? bits << r.shift : bits >> -r.shift;
        c[r.cbyte] = static_cast<uint8_t>(c[r.cbyte] | (moved & 0xFF));
    }
    return c;
}

/* The out-going page's header from the status page just read. */
void s_write_header(kaSeaPageBuf &out, const om::ByteReader &in, uint8_t code, bool flags)
{
    // With flags set, byte 1 joins the high half already in the out-going page with the low half
    // of the status page: 0x10 and 0x03 give 0x13.
    out.data[0] = code;
    out.data[1] = flags ? static_cast<uint8_t>((out.data[1] & 0xF0) | (in.u8(1).value_or(0) & 0x0F))
                        : 0;
    // The length field leaves out the first 4 bytes: a page of 260 bytes stores 256, as 01 00.
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(out.len - 4), out.data + 2);
    // Bytes 4-7 are the generation code, so the out-going page names the configuration of the
    // status page it was built from.
    in.copy(4, out.data + 4, 4);
}

/* Refresh the status page and check it still fits the out-going page. */
int s_refresh_for(kaSeaEnc *enc, uint32_t code, const kaSeaPageBuf &in, const kaSeaPageBuf &out)
{
    const int rc = om_ses_refresh_checked(enc, code);
    if (rc != 0)
        return rc;
    if (!out.data || out.len < 8 || in.len != out.len) {
        KA_LOG_CRIT("[%s] page 0x%02x is %llu bytes now, the out-going page %llu: not rebuilt",
                    __func__, code, static_cast<unsigned long long>(in.len),
                    static_cast<unsigned long long>(out.len));
        return KA_SEA_SHORT_PAGE;
    }
    return 0;
}

} // namespace

int ses_status_to_control(uint32_t elem_type, const uint8_t *stat, uint8_t *ctrl)
{
    if (elem_type == 0 || elem_type >= KA_SEA_ELEM_GROUP_NUM || !stat || !ctrl)
        return KA_SEA_CTRL_NOT_CONVERTED;
    const Desc c = s_restate(elem_type, s_read(stat));
    std::memcpy(ctrl, c.data(), 4);
    return 0;
}

void psu_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    (void)ses_status_to_control(KA_SEA_ELEM_TYPE_PSU, stat, ctrl);
}

void cooling_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    (void)ses_status_to_control(KA_SEA_ELEM_TYPE_COOLING, stat, ctrl);
}

void encsvrctl_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    (void)ses_status_to_control(KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, stat, ctrl);
}

void enclosure_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    (void)ses_status_to_control(KA_SEA_ELEM_TYPE_ENCLOSURE, stat, ctrl);
}

void adslot_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    (void)ses_status_to_control(KA_SEA_ELEM_TYPE_ADSLOT, stat, ctrl);
}

void element_defalut_control(kaSeaEnc *enc, uint32_t elem_type)
{
    if (!enc || elem_type >= KA_SEA_ELEM_GROUP_NUM)
        return;
    const kaSeaElemGroup &g = enc->groups[elem_type];
    if (elem_type == 0 || !g.elems)
        return;
    for (uint32_t j = 0; j < g.count; j++) {
        kaSeaElem &e = g.elems[j];
        if (ka_sea_view_holds(e.elem_stat, 4) && ka_sea_view_holds(e.elem_ctrl, 4))
            (void)ses_status_to_control(elem_type, e.elem_stat.data, e.elem_ctrl.data);
    }
}

void threshold_default(kaSeaEnc *enc, uint32_t elem_type)
{
    if (!enc || elem_type >= KA_SEA_ELEM_GROUP_NUM)
        return;
    const kaSeaElemGroup &g = enc->groups[elem_type];
    // Works element by element through the views, whereas threshold_control_init copies the page
    // body in one piece.
    for (uint32_t j = 0; g.elems && j < g.count; j++) {
        kaSeaElem &e = g.elems[j];
        if (ka_sea_view_holds(e.threshold_stat, 4) && ka_sea_view_holds(e.threshold_ctrl, 4))
            std::memcpy(e.threshold_ctrl.data, e.threshold_stat.data, 4);
    }
}

int element_control_init(kaSeaEnc *enc)
{
    if (!enc)
        return KA_SEA_INVALID;
    const kaSeaPageBuf &in = enc->pages[KA_SEA_PAGE_ENC_STAT];
    kaSeaPageBuf &out = enc->pages[KA_SEA_PAGE_ENC_CTRL];
    const int rc = s_refresh_for(enc, KA_SEA_DPC_ENC_STATUS, in, out);
    if (rc != 0)
        return rc;
    const om::ByteReader status(in.data, static_cast<size_t>(in.len));
    s_write_header(out, status, KA_SEA_DPC_ENC_STATUS, true);
    /* Nothing but the converted elements is requested. */
    std::memset(out.data + 8, 0, static_cast<size_t>(out.len - 8));
    for (uint32_t t = 1; t < KA_SEA_ELEM_GROUP_NUM; t++)
        element_defalut_control(enc, t);
    return 0;
}

int threshold_control_init(kaSeaEnc *enc)
{
    if (!enc)
        return KA_SEA_INVALID;
    const kaSeaPageBuf &in = enc->pages[KA_SEA_PAGE_THRESH_IN];
    kaSeaPageBuf &out = enc->pages[KA_SEA_PAGE_THRESH_OUT];
    const int rc = s_refresh_for(enc, KA_SEA_DPC_THRESHOLD, in, out);
    if (rc != 0)
        return rc;
    const om::ByteReader status(in.data, static_cast<size_t>(in.len));
    s_write_header(out, status, KA_SEA_DPC_THRESHOLD, false);
    status.copy(8, out.data + 8, static_cast<size_t>(out.len - 8));
    return 0;
}

int om_ses_generation_check(kaSeaEnc *enc, uint32_t page_code)
{
    if (!enc)
        return KA_SEA_INVALID;
    const kaSeaStatusPageRow *row = ses_status_page_find(page_code);
    if (!row)
        return KA_SEA_PAGE_UNSUPPORTED;
    const kaSeaPageBuf *in = &enc->pages[row->in];
    if (!in->data || in->len == 0)
        return 0;
    const kaSeaPageBuf &cfg = enc->pages[KA_SEA_PAGE_CONFIG];
    const auto built = om::ByteReader(cfg.data, static_cast<size_t>(cfg.len)).be32(4);
    const auto now = om::ByteReader(in->data, static_cast<size_t>(in->len)).be32(4);
    if (built && now && *built == *now)
        return 0;
    KA_LOG_CRIT("configuration changed, enclosure model stale (page 0x%02x)", page_code);
    return KA_SEA_ERR_GEN_CHANGED;
}

int om_ses_refresh_checked(kaSeaEnc *enc, uint32_t page_code)
{
    const int rc = om_ses_get_status_refresh(enc, page_code);
    if (!enc || rc == KA_SEA_PAGE_UNSUPPORTED)
        return rc;
    if (om_ses_generation_check(enc, page_code) != 0)
        return KA_SEA_ERR_GEN_CHANGED;
    return rc;
}

int om_ses_set_control_init(kaSeaEnc *enc, uint32_t page_code)
{
    if (const kaSeaStatusPageRow *row = ses_control_page_find(page_code))
        return row->rebuild(enc);
    KA_LOG_CRIT("[%s] Do not support control this page.", __func__);
    return KA_SEA_PAGE_UNSUPPORTED;
}

int om_ses_set_control_final(kaSeaEnc *enc, uint32_t page_code)
{
    if (!enc)
        return KA_SEA_INVALID;
    const kaSeaStatusPageRow *row = ses_control_page_find(page_code);
    if (!row) {
        KA_LOG_CRIT("[%s] Do not support control this page.", __func__);
        return KA_SEA_PAGE_UNSUPPORTED;
    }
    const kaSeaPageBuf *buf = &enc->pages[row->out];
    if (!buf->data || buf->len < 8 || buf->data[0] != page_code)
        return KA_SEA_INVALID;
    const int rc = scsi_wp_senddiag(enc->fd, 0, 1, 0, 0, 0, static_cast<uint32_t>(buf->len),
                                    buf->data, KA_SEA_DIAG_TIMEOUT_S);
    if (rc != 0)
        KA_LOG_CRIT("[%s] could not process page %u.", __func__, page_code);
    return rc;
}
