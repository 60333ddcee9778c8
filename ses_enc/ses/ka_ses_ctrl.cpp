/*
 * Builds the enclosure control (02h) and threshold out (05h) pages from the enclosure's reported
 * state and sends them. om_ses_set_control_init refreshes the matching status page, checks that
 * the lengths agree, then writes header and body into the handle's out-going buffer. The caller
 * edits descriptors there, and om_ses_set_control_final transmits the buffer.
 * om_ses_generation_check is a separate step that none of these functions runs; it compares pages
 * the handle already holds.
 */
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
using Converter = void (*)(const uint8_t *, uint8_t *);

// The converters work on this copy and write their result last, so the whole input has been read
// before the control descriptor changes.
Desc s_read(const uint8_t *stat)
{
    Desc d{};
    om::ByteReader(stat, 4).copy(0, d.data(), 4);
    return d;
}

/* Every converter: SELECT 0, PRDFAIL and DISABLE restated, RST SWAP set. */
Desc s_common(const Desc &s)
{
    // The mask 0x60 keeps bits 6 and 5, 0x10 sets bit 4, and bit 7 (SELECT) ends up clear. The
    // status code in the low four bits is dropped: status 0x61 becomes 0x70, status 0x01 becomes
    // 0x10.
    return Desc{static_cast<uint8_t>((s[0] & 0x60) | 0x10), 0, 0, 0};
}

constexpr uint8_t s_bit(uint8_t b, unsigned n)
{
    return static_cast<uint8_t>((b >> n) & 1u);
}

struct ConverterRow {
    uint8_t type;
    Converter fn;
};

// A type without a row has no converter; its descriptors keep the zeros that element_control_init
// wrote.
constexpr ConverterRow s2c_functions[] = {
    {0x02, psu_status_to_config},
    {0x03, cooling_status_to_config},
    {0x07, encsvrctl_status_to_config},
    {0x0E, enclosure_status_to_config},
    {0x17, adslot_status_to_config},
};

Converter s_converter(uint32_t type)
{
    for (const auto &row : s2c_functions)
        if (row.type == type)
            return row.fn;
    return nullptr;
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
    const int rc = om_ses_get_status_refresh(enc, code);
    if (rc != 0)
        return rc;
    // Both parameters are references to the handle's pages, so the lengths compared here are those
    // after the refresh. The minimum of 8 keeps the header writes inside the buffer and stops len
    // - 8 from wrapping below zero in the callers.
    if (!out.data || out.len < 8 || in.len != out.len) {
        KA_LOG_CRIT("[%s] page 0x%02x is %llu bytes now, the out-going page %llu: not rebuilt",
                    __func__, code, static_cast<unsigned long long>(in.len),
                    static_cast<unsigned long long>(out.len));
        return 10;
    }
    return 0;
}

} // namespace

void psu_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    const Desc s = s_read(stat);
    Desc c = s_common(s);
    // The OFF bit of the status (bit 4) is inverted into RQST ON (bit 5): 0x00 gives 0x20 and 0x10
    // gives 0x00. A running supply is thus restated as on.
    c[3] = static_cast<uint8_t>((s_bit(s[3], 4) ? 0 : 1) << 5);
    std::memcpy(ctrl, c.data(), 4);
}

void cooling_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    const Desc s = s_read(stat);
    Desc c = s_common(s);
    c[3] = static_cast<uint8_t>((s[3] & 0x0F) | ((s_bit(s[3], 4) ? 0 : 1) << 4));
    std::memcpy(ctrl, c.data(), 4);
}

void encsvrctl_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    const Desc s = s_read(stat);
    Desc c = s_common(s);
    c[1] = s[1] & 0xEE;
    c[2] = s[2] & 0x01;
    c[3] = s[3] & 0x40;
    std::memcpy(ctrl, c.data(), 4);
}

void enclosure_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    const Desc s = s_read(stat);
    Desc c = s_common(s);
    c[1] = s[1] & 0x80;
    // The time until power cycle moves from bits 7-2 down to bits 5-0. The top two bits, the power
    // cycle request, stay 0, so restating the state asks for no power cycle.
    c[2] = static_cast<uint8_t>((s[2] >> 2) & 0x3F);
    // The power off duration keeps its place, while the failure and warning bits come from status
    // byte 2 and not byte 3. With s[2] = 0x2A and s[3] = 0x14, c[2] is 0x0A and c[3] is 0x16.
    c[3] = static_cast<uint8_t>((s[3] & 0xFC) | (s[2] & 0x03));
    std::memcpy(ctrl, c.data(), 4);
}

void adslot_status_to_config(const uint8_t *stat, uint8_t *ctrl)
{
    const Desc s = s_read(stat);
    Desc c = s_common(s);
    c[1] = s[1] & 0xEF;
    c[2] = s[2] & 0x42;
    // Bit 5 (fault requested) is kept and bit 6 (fault sensed) is dropped, so a fault the
    // enclosure detected does not turn into a request: 0x60 becomes 0x20.
    c[3] = s[3] & 0x3C;
    std::memcpy(ctrl, c.data(), 4);
}

void element_defalut_control(kaSeaEnc *enc, uint32_t elem_type)
{
    if (!enc || elem_type >= KA_SEA_ELEM_GROUP_NUM)
        return;
    const Converter fn = s_converter(elem_type);
    const kaSeaElemGroup &g = enc->groups[elem_type];
    if (!fn || !g.elems)
        return;
    for (uint32_t j = 0; j < g.count; j++) {
        kaSeaElem &e = g.elems[j];
        // An element lacking either 4-byte view is skipped, without an error to the caller.
        if (ka_sea_view_holds(e.elem_stat, 4) && ka_sea_view_holds(e.elem_ctrl, 4))
            fn(e.elem_stat.data, e.elem_ctrl.data);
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
        return 2;
    const kaSeaPageBuf &in = enc->pages[KA_SEA_PAGE_ENC_STAT];
    kaSeaPageBuf &out = enc->pages[KA_SEA_PAGE_ENC_CTRL];
    const int rc = s_refresh_for(enc, 0x02, in, out);
    if (rc != 0)
        return rc;
    // The reader is set up after the refresh, so it covers the storage and length the status page
    // has now.
    const om::ByteReader status(in.data, static_cast<size_t>(in.len));
    s_write_header(out, status, 0x02, true);
    /* Nothing but the converted elements is requested. */
    std::memset(out.data + 8, 0, static_cast<size_t>(out.len - 8));
    // Has to follow the memset, which would otherwise wipe the converted descriptors.
    for (uint32_t t = 1; t < KA_SEA_ELEM_GROUP_NUM; t++)
        element_defalut_control(enc, t);
    return 0;
}

int threshold_control_init(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    const kaSeaPageBuf &in = enc->pages[KA_SEA_PAGE_THRESH_IN];
    kaSeaPageBuf &out = enc->pages[KA_SEA_PAGE_THRESH_OUT];
    const int rc = s_refresh_for(enc, 0x05, in, out);
    if (rc != 0)
        return rc;
    const om::ByteReader status(in.data, static_cast<size_t>(in.len));
    s_write_header(out, status, 0x05, false);
    // s_refresh_for found both lengths equal, so this fills the out-going body to its last byte.
    status.copy(8, out.data + 8, static_cast<size_t>(out.len - 8));
    return 0;
}

int om_ses_generation_check(kaSeaEnc *enc, uint32_t page_code)
{
    if (!enc)
        return 2;
    const kaSeaPageBuf *in;
    if (page_code == 0x02)
        in = &enc->pages[KA_SEA_PAGE_ENC_STAT];
    else if (page_code == 0x05)
        in = &enc->pages[KA_SEA_PAGE_THRESH_IN];
    else
        return KA_SEA_PAGE_UNSUPPORTED;
    const kaSeaPageBuf &cfg = enc->pages[KA_SEA_PAGE_CONFIG];
    // be32 yields no value when a page is too short, and a missing value on either side counts as
    // a changed configuration. Nothing is read from the device here, so a verdict on its present
    // state needs a fresh status page first.
    const auto built = om::ByteReader(cfg.data, static_cast<size_t>(cfg.len)).be32(4);
    const auto now = om::ByteReader(in->data, static_cast<size_t>(in->len)).be32(4);
    if (built && now && *built == *now)
        return 0;
    KA_LOG_CRIT("configuration changed, enclosure model stale");
    return KA_SEA_ERR_GEN_CHANGED;
}

int om_ses_set_control_init(kaSeaEnc *enc, uint32_t page_code)
{
    if (page_code == 0x02)
        return element_control_init(enc);
    if (page_code == 0x05)
        return threshold_control_init(enc);
    KA_LOG_CRIT("[%s] Do not support control this page.", __func__);
    return 37;
}

int om_ses_set_control_final(kaSeaEnc *enc, uint32_t page_code)
{
    if (!enc)
        return 2;
    const kaSeaPageBuf *buf;
    if (page_code == 0x02) {
        buf = &enc->pages[KA_SEA_PAGE_ENC_CTRL];
    } else if (page_code == 0x05) {
        buf = &enc->pages[KA_SEA_PAGE_THRESH_OUT];
    } else {
        KA_LOG_CRIT("[%s] Do not support control this page.", __func__);
        return 37;
    }
    // Byte 0 gets its page code from s_write_header, so this check ties sending to an earlier
    // successful build.
    if (!buf->data || buf->len < 8 || buf->data[0] != page_code)
        return 2;
    const int rc = scsi_wp_senddiag(enc->fd, 0, 1, 0, 0, 0, static_cast<uint32_t>(buf->len),
                                    buf->data, KA_SEA_DIAG_TIMEOUT_S);
    if (rc != 0)
        KA_LOG_CRIT("[%s] could not process page %u.", __func__, page_code);
    return rc;
}
