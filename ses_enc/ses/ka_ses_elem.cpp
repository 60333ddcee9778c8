/*
 * Finds elements in the handle's per-type groups and turns their raw status, threshold and
 * descriptor bytes into plain values for the caller. The status decoders run s_check_elem first,
 * then read single bytes and bits through a bounded view, and take their result from the element's
 * status code. No device access happens here, so the values are as fresh as the buffers behind the
 * views. A failed element check writes the element and the whole model to the log.
 */
#include "ses_enc/ses/ka_ses_elem.h"

#include <cstdlib>
#include <cstring>

#include "base/om_bytes.h"
#include "base/om_log.h"

namespace {

/* The failed-check report: the condition, the element, then the model. */
void s_assert_report(kaSeaEnc *enc, const kaSeaElem *elem, int line, const char *cond)
{
    // The line number comes from the caller. For the status decoders it is a line inside
    // s_check_elem, so it tells which check failed but not which decoder asked.
    KA_LOG_WARN("%s:%d Assertion fail. '%s'", __FILE__, line, cond);
    if (elem) {
        KA_LOG_WARN("Error Element:");
        ses_dump_element(elem);
    }
    if (enc)
        ses_dumpSesEnc(enc);
}

// Returns from the function that uses it, so it fits functions with an int result. Later checks
// may dereference what earlier ones have tested.
#define S_CHECK(enc, elem, ok, text)                                               \
    do {                                                                           \
        if (!(ok)) {                                                               \
            s_assert_report((enc), (elem), __LINE__, (text));                      \
            return KA_SEA_ELEM_INVALID;                                            \
        }                                                                          \
    } while (0)

// The view borrows the buffer's bytes and must not outlive them.
om::ByteReader s_view(const kaSeaPageBuf &v)
{
    return om::ByteReader(v.data, static_cast<size_t>(v.len));
}

uint8_t s_byte(const om::ByteReader &r, size_t off)
{
    // A byte beyond the view reads as 0, which callers cannot tell from a real 0; the decoders
    // therefore require 4 bytes beforehand.
    return r.u8(off).value_or(0);
}

uint8_t s_bit(const om::ByteReader &r, size_t off, unsigned bit)
{
    return static_cast<uint8_t>((s_byte(r, off) >> bit) & 1u);
}

int s_status_rule(const om::ByteReader &s)
{
    return ses_status_code_rule(s_byte(s, 0));
}

// Copies the smaller of *len and the field size, without a terminator and without reporting the
// count. With *len 16 and a 4-byte field, 4 bytes are written and the other 12 stay as they were.
int s_copy_field(const void *src, uint32_t field, char *buf, const uint32_t *len)
{
    if (!buf || !len)
        return KA_SEA_ELEM_OUT_OF_RANGE;
    const uint32_t n = *len < field ? *len : field;
    std::memcpy(buf, src, n);
    return 0;
}

/* The checks every status decoder runs first, in this order: the element,
 * its threshold view (temperature and voltage), its status view.
 * KA_SEA_ELEM_INVALID with the report (without one for a null out), else
 * 0. */
int s_check_elem(kaSeaEnc *enc, const kaSeaElem *elem, bool thresholds, const void *out)
{
    if (!elem) {
        s_assert_report(enc, elem, __LINE__, "NULL != elem");
        return KA_SEA_ELEM_INVALID;
    }
    if (thresholds && !ka_sea_view_holds(elem->threshold_stat, 4)) {
        s_assert_report(enc, elem, __LINE__, "NULL != elem->threshold_stat.u");
        return KA_SEA_ELEM_INVALID;
    }
    if (!ka_sea_view_holds(elem->elem_stat, 4)) {
        s_assert_report(enc, elem, __LINE__, "NULL != elem->elem_stat.u");
        return KA_SEA_ELEM_INVALID;
    }
    return out ? 0 : KA_SEA_ELEM_INVALID;
}

} // namespace

int ses_status_code_rule(uint8_t status_byte0)
{
    // Only the low four bits are the status code; the flags above them are ignored, so 0x41 counts
    // as code 1. Codes 1 to 3 let the decoded values stand, 5 has its own result, and the rest, 0
    // included, are invalid.
    switch (status_byte0 & 0x0F) {
    case 1:
    case 2:
    case 3:
        return 0;
    case 5:
        return KA_SEA_ELEM_NOT_INSTALLED;
    default:
        return KA_SEA_ELEM_INVALID;
    }
}

int s_get_element(kaSeaElemGroup *group, uint32_t index, kaSeaElem **elem)
{
    if (!elem)
        return KA_SEA_ELEM_NULL_OUT;
    // On success the caller gets a pointer into the group's own array, not a copy; on failure
    // *elem is not written.
    if (!group || !group->elems || index >= group->count)
        return KA_SEA_ELEM_OUT_OF_RANGE;
    *elem = &group->elems[index];
    return 0;
}

int s_get_enc_elem(kaSeaEnc *enc, uint32_t index, uint32_t elem_type, kaSeaElem **elem)
{
    if (!elem)
        return KA_SEA_ELEM_NULL_OUT;
    if (!enc || elem_type >= KA_SEA_ELEM_GROUP_NUM)
        return KA_SEA_ELEM_OUT_OF_RANGE;
    return s_get_element(&enc->groups[elem_type], index, elem);
}

uint32_t kaSeaGetElemCount(kaSeaEnc *enc, uint32_t elem_type)
{
    // A bad handle or type also gives 0, the same as an empty group.
    if (!enc || elem_type >= KA_SEA_ELEM_GROUP_NUM)
        return 0;
    return enc->groups[elem_type].count;
}

// Fills all size bytes of buf: the text first, then blanks, with no terminator. text_len, when
// given, receives the number of text bytes before the padding.
int ses_get_elem_desc_text(kaSeaEnc *enc, const kaSeaElem *elem, char *buf, uint32_t size,
                           uint32_t *text_len)
{
    S_CHECK(enc, elem, elem != nullptr, "NULL != pElem");
    S_CHECK(enc, elem, elem->desc.data != nullptr, "NULL != pElem->desc.s");
    if (!buf)
        return KA_SEA_ELEM_INVALID;
    const om::ByteReader d = s_view(elem->desc);
    // Bytes 2-3 hold the text length and the text starts at byte 4. For a length of 12 in a
    // 20-byte view, 16 bytes are available and n is 12; a size of 8 cuts it to 8, a size of 16
    // adds 4 blanks.
    const uint32_t field = d.be16(2).value_or(0);
    /* The text never reaches past the view. */
    const uint32_t avail = d.size() > 4 ? static_cast<uint32_t>(d.size() - 4) : 0;
    uint32_t n = field < avail ? field : avail;
    if (n > size)
        n = size;
    d.copy(4, buf, n);
    if (n < size)
        std::memset(buf + n, ' ', size - n);
    if (text_len)
        *text_len = n;
    return 0;
}

int ses_get_element_desc(kaSeaEnc *enc, uint32_t index, char *buf, uint32_t size,
                         uint32_t elem_type)
{
    kaSeaElem *elem = nullptr;
    const int rc = s_get_enc_elem(enc, index, elem_type, &elem);
    if (rc != 0)
        return rc;
    return ses_get_elem_desc_text(enc, elem, buf, size, nullptr);
}

int ses_get_enclosure_status(kaSeaEnc *enc, kaSeaEnclosureStatus *out, kaSeaElem *elem)
{
    if (const int rc = s_check_elem(enc, elem, false, out))
        return rc;
    const om::ByteReader s = s_view(elem->elem_stat);
    out->ident = s_bit(s, 1, 7);
    out->warning = s_bit(s, 2, 0);
    out->failure = s_bit(s, 2, 1);
    // The fields are filled even when the result is an error. The not-installed code is reported
    // as KA_SEA_ELEM_INVALID here, unlike in the other decoders.
    return s_status_rule(s) == 0 ? 0 : KA_SEA_ELEM_INVALID;
}

int ses_get_canister_status(kaSeaEnc *enc, kaSeaCanisterStatus *out, kaSeaElem *elem)
{
    if (const int rc = s_check_elem(enc, elem, false, out))
        return rc;
    const om::ByteReader s = s_view(elem->elem_stat);
    // The status code is tested before anything is stored, so out stays untouched on failure.
    const int rc = s_status_rule(s);
    if (rc != 0)
        return rc;
    out->ident = s_bit(s, 1, 7);
    out->fail = s_bit(s, 1, 6);
    return 0;
}

int ses_get_psu_info(kaSeaEnc *enc, kaSeaPsuInfo *out, kaSeaElem *elem)
{
    if (const int rc = s_check_elem(enc, elem, false, out))
        return rc;
    const om::ByteReader s = s_view(elem->elem_stat);
    // The bits are stored whatever the status code says, so a caller has to look at the result
    // before relying on them.
    out->fail = s_bit(s, 3, 6);
    out->dc_over_voltage = s_bit(s, 2, 3);
    out->dc_under_voltage = s_bit(s, 2, 2);
    out->over_temp_fail = s_bit(s, 3, 3);
    out->temp_warn = s_bit(s, 3, 2);
    out->ac_fail = s_bit(s, 3, 1);
    out->dc_fail = s_bit(s, 3, 0);
    return s_status_rule(s);
}

int ses_get_cooling_info(kaSeaEnc *enc, kaSeaCoolingInfo *out, kaSeaElem *elem)
{
    if (const int rc = s_check_elem(enc, elem, false, out))
        return rc;
    const om::ByteReader s = s_view(elem->elem_stat);
    uint32_t speed = 0;
    const uint8_t raw[2] = {s_byte(s, 1), s_byte(s, 2)};
    om_ses_cooling_decode(&speed, raw);
    // The raw speed counts in units of 10 rpm: bytes 0x01 0x2C are 300, thus 3000 rpm. The decoder
    // drops the upper five bits of the first byte, so 0x81 0x2C gives the same speed.
    out->rpm = speed * 10;
    out->speed_code = s_byte(s, 3) & 0x07;
    return s_status_rule(s);
}

int ses_get_temp_info(kaSeaEnc *enc, kaSeaTempInfo *out, kaSeaElem *elem)
{
    if (const int rc = s_check_elem(enc, elem, true, out))
        return rc;
    const om::ByteReader t = s_view(elem->threshold_stat);
    const om::ByteReader s = s_view(elem->elem_stat);
    /* A threshold byte of 0 is no threshold: nothing to cross, and the
     * reading is still a reading. */
    int32_t *thresholds[] = {&out->high_critical, &out->high_warning, &out->low_warning,
                             &out->low_critical};
    for (size_t i = 0; i < 4; i++)
        if (om_ses_temp_decode(thresholds[i], s_byte(t, i)) != 0)
            *thresholds[i] = KA_SEA_TEMP_NO_THRESHOLD;
    // A missing reading takes precedence over the status code, so an absent sensor with a raw 0
    // yields KA_SEA_TEMP_NO_VALUE. The thresholds are already stored by then, while
    // out->temperature keeps its old value.
    if (om_ses_temp_decode(&out->temperature, s_byte(s, 2)) != 0)
        return KA_SEA_TEMP_NO_VALUE;
    return s_status_rule(s);
}

int ses_get_voltage_info(kaSeaEnc *enc, kaSeaVoltageInfo *out, kaSeaElem *elem)
{
    if (const int rc = s_check_elem(enc, elem, true, out))
        return rc;
    const om::ByteReader t = s_view(elem->threshold_stat);
    const om::ByteReader s = s_view(elem->elem_stat);
    // These are the raw threshold bytes, not millivolts, so they cannot be compared directly with
    // the reading below.
    out->high_critical = s_byte(t, 0);
    out->high_warning = s_byte(t, 1);
    out->low_warning = s_byte(t, 2);
    out->low_critical = s_byte(t, 3);
    uint32_t v = 0;
    const uint8_t raw[2] = {s_byte(s, 2), s_byte(s, 3)};
    om_ses_voltage_decode(&v, raw);
    // The raw value counts in units of 10 mV: 0x04B0 is 1200, thus 12000 mV.
    out->millivolts = v * 10;
    return s_status_rule(s);
}

int ses_get_hddslot_status(kaSeaEnc *enc, kaSeaHddSlotStatus *out, kaSeaElem *elem)
{
    if (const int rc = s_check_elem(enc, elem, false, out))
        return rc;
    const om::ByteReader s = s_view(elem->elem_stat);
    out->ident = s_bit(s, 2, 1);
    out->rebuild_remap = s_bit(s, 1, 1);
    // Either of the two fault bits of byte 3 is enough, 0x20 as well as 0x40.
    out->fault = (s_bit(s, 3, 5) || s_bit(s, 3, 6)) ? 1 : 0;
    return s_status_rule(s);
}

int om_ses_temp_decode(int32_t *out, uint8_t raw)
{
    // Raw values are offset by 20 so that they can express temperatures below zero: 1 is -19, 20
    // is 0 and 45 is 25 degrees. 0 means no value and leaves *out unwritten.
    if (raw == 0)
        return KA_SEA_TEMP_NO_VALUE;
    *out = int32_t{raw} - 20;
    return 0;
}

int om_ses_voltage_decode(uint32_t *out, const uint8_t *raw)
{
    const om::ByteReader r(raw, 2);
    *out = r.be16(0).value_or(0);
    return 0;
}

int om_ses_cooling_decode(uint32_t *out, const uint8_t *raw)
{
    // The speed is an 11-bit big-endian number, at most 2047; the bits above it are masked off.
    const om::ByteReader r(raw, 2);
    *out = r.be16(0).value_or(0) & 0x07FFu;
    return 0;
}

int om_ses_len_decode(uint32_t *out, const uint8_t *raw)
{
    const om::ByteReader r(raw, 2);
    *out = r.be16(0).value_or(0);
    return 0;
}

// Writes exactly 16 hex digits and no terminator, so text needs room for 16 characters and the
// caller must end the string itself.
int ses_enclosure_get_info(kaSeaEnc *enc, char *text)
{
    if (!enc || !text || !enc->logic_id.data || enc->logic_id.len < 8)
        return KA_SEA_ELEM_INVALID;
    uint8_t id[8];
    const om::ByteReader r(enc->logic_id.data, 8);
    r.copy(0, id, 8);
    // Works on the local copy, so the page keeps its identifier. The last digit always comes out
    // as f: a final byte of 0x30 is shown as 3f.
    id[7] |= 0x0F;
    om_hexout(id, 8, 0, text);
    return 0;
}

// text must have room for two characters per byte, plus one when terminate is set. The high nibble
// comes first, so 0x3A becomes 3a.
char *om_hexout(const uint8_t *bytes, uint32_t count, int terminate, char *text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (!text)
        return text;
    /* No bytes to show (a null pointer) writes no digits. */
    const om::ByteReader r(bytes, count);
    size_t pos = 0;
    for (const uint8_t b : r.span()) {
        text[pos++] = kDigits[b >> 4];
        text[pos++] = kDigits[b & 0x0F];
    }
    if (terminate)
        text[pos] = '\0';
    return text;
}

const uint8_t *ses_get_std_enc_des(kaSeaEnc *enc)
{
    // The bytes belong to the handle; the caller must neither free them nor use them after it is
    // gone.
    return enc ? enc->std_enc_desc : nullptr;
}

int ses_get_enc_sn(kaSeaEnc *enc, char *buf, const uint32_t *len)
{
    if (!enc)
        return KA_SEA_ELEM_OUT_OF_RANGE;
    return s_copy_field(enc->sn, sizeof enc->sn, buf, len);
}

int ses_get_enc_pn(kaSeaEnc *enc, char *buf, const uint32_t *len)
{
    if (!enc)
        return KA_SEA_ELEM_OUT_OF_RANGE;
    // These 16 bytes end at offset 36, where the revision field begins.
    return s_copy_field(enc->std_enc_desc + 20, 16, buf, len);
}

int ses_get_enc_revision(kaSeaEnc *enc, char *buf, const uint32_t *len)
{
    if (!enc)
        return KA_SEA_ELEM_OUT_OF_RANGE;
    return s_copy_field(enc->std_enc_desc + 36, 4, buf, len);
}

int ses_dump_element(const kaSeaElem *elem)
{
    if (!elem) {
        KA_LOG_WARN("Elem: NULL");
        return KA_SEA_DUMP_NO_ELEM;
    }
    // An element without a descriptor is not an error; it just produces no line.
    if (!elem->desc.data)
        return 0;
    const om::ByteReader d = s_view(elem->desc);
    const uint32_t text_len = d.be16(2).value_or(0);
    const uint32_t avail = d.size() > 4 ? static_cast<uint32_t>(d.size() - 4) : 0;
    // The length field is cut to the bytes the view holds, as in ses_get_elem_desc_text. The copy
    // exists because the %s below needs a terminator, which the descriptor is not required to
    // have.
    const uint32_t n = text_len < avail ? text_len : avail;
    char *text = static_cast<char *>(std::malloc(size_t{n} + 1));
    if (!text) {
        KA_LOG_WARN("Failed to alloc memory.");
        return KA_SEA_DUMP_NO_MEMORY;
    }
    d.copy(4, text, n);
    text[n] = '\0';
    KA_LOG_INFO("  Desc-detail: '%s', Length: %d", text, static_cast<int>(n));
    std::free(text);
    return 0;
}

int ses_dumpSesEnc(kaSeaEnc *enc)
{
    if (!enc)
        return 0;
    // Groups without an element array are skipped. The result of each dump is ignored, so one
    // failed allocation does not end the walk.
    for (const auto &g : enc->groups)
        for (uint32_t j = 0; g.elems && j < g.count; j++)
            ses_dump_element(&g.elems[j]);
    return 0;
}
