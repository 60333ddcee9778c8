/*
 * The SES diagnostic pages built from the element model, and the control
 * pages that change it. Every page is derived from the one Model, so the
 * configuration page's type headers, the status, threshold, descriptor and
 * additional status pages and the generation code always agree.
 */
#include "testbed/model/venc_internal.h"

#include "base/om_bytes.h"

#include <algorithm>
#include <optional>

namespace venc::wire {

namespace {

enum : uint8_t {
    T_DEVICE_SLOT = 0x01,
    T_POWER_SUPPLY = 0x02,
    T_COOLING = 0x03,
    T_TEMPERATURE = 0x04,
    T_DOOR = 0x05,
    T_AUDIBLE_ALARM = 0x06,
    T_ESC = 0x07,
    T_SCC = 0x08,
    T_UPS = 0x0B,
    T_ENCLOSURE = 0x0E,
    T_VOLTAGE = 0x12,
    T_CURRENT = 0x13,
    T_SCSI_TARGET_PORT = 0x14,
    T_SCSI_INITIATOR_PORT = 0x15,
    T_ARRAY_DEVICE_SLOT = 0x17,
    T_SAS_EXPANDER = 0x18,
    T_SAS_CONNECTOR = 0x19,
};

/* A page with its 8-byte header (code, byte 1, length, generation code). */
std::vector<uint8_t> page_start(uint8_t code, uint32_t generation)
{
    std::vector<uint8_t> v(8, 0);
    v[0] = code;
    put_be32(v, 4, generation);
    return v;
}

void finish(std::vector<uint8_t> &v)
{
    put_be16(v, 2, static_cast<uint16_t>(v.size() - 4));
}

/* Grown by resize and filled: g++ 12 at -O3 misreads an insert that grows a
 * short vector as an overflow (-Warray-bounds). */
void append(std::vector<uint8_t> &v, std::span<const uint8_t> b)
{
    const size_t off = v.size();
    v.resize(off + b.size());
    std::copy(b.begin(), b.end(), v.begin() + static_cast<std::ptrdiff_t>(off));
}

/* A sensor's status code while a crossing is in force: an OK sensor
 * reports critical or noncritical. */
void escalate(std::array<uint8_t, 4> &s, bool critical, bool warning)
{
    if ((s[0] & 0x0F) == 1 && (critical || warning))
        s[0] = static_cast<uint8_t>((s[0] & 0xF0) | (critical ? 2 : 3));
}

/* value against nominal +/- percent (0.5 % units): at or beyond the limit. */
bool beyond(int64_t value, int64_t nominal, uint8_t half_percent, bool over)
{
    if (!half_percent)
        return false;                   // no threshold
    const int64_t limit = nominal * (over ? 200 + half_percent : 200 - half_percent);
    return over ? value * 200 >= limit : value * 200 <= limit;
}

/* The status descriptor as reported: sensors show their threshold
 * crossings (temperature byte 3 bits 3-0; voltage byte 1 bits 3-0; current
 * byte 1 bits 3 and 1) computed from their value and thresholds, and, while
 * OK, the matching status code; the enclosure element indicates what was
 * requested. */
std::array<uint8_t, 4> effective_status(uint8_t type, const Element &e)
{
    std::array<uint8_t, 4> s = e.status;
    s[0] &= 0x7F;                       // bit 7 is reserved in status descriptors
    const auto &th = e.threshold;       // high critical, high warning, low warning, low critical
    if (type == T_TEMPERATURE && s[2] != 0) {
        const uint8_t t = s[2];
        uint8_t flags = 0;
        if (th[0] && t >= th[0])
            flags |= 0x08;              // OT FAILURE
        if (th[1] && t >= th[1])
            flags |= 0x04;              // OT WARNING
        if (th[3] && t <= th[3])
            flags |= 0x02;              // UT FAILURE
        if (th[2] && t <= th[2])
            flags |= 0x01;              // UT WARNING
        s[3] = static_cast<uint8_t>((s[3] & 0xF0) | flags);
        escalate(s, flags & 0x0A, flags & 0x05);
    } else if ((type == T_VOLTAGE || type == T_CURRENT) && e.nominal) {
        const int64_t v = static_cast<int16_t>(s[2] << 8 | s[3]);
        const int64_t n = *e.nominal;
        uint8_t flags = 0;
        if (beyond(v, n, th[0], true))
            flags |= 0x02;              // CRIT OVER
        if (beyond(v, n, th[1], true))
            flags |= 0x08;              // WARN OVER
        if (type == T_VOLTAGE) {        // the low thresholds of current sensors are reserved
            if (beyond(v, n, th[3], false))
                flags |= 0x01;          // CRIT UNDER
            if (beyond(v, n, th[2], false))
                flags |= 0x04;          // WARN UNDER
            s[1] = static_cast<uint8_t>((s[1] & 0xF0) | flags);
        } else {
            s[1] = static_cast<uint8_t>((s[1] & ~0x0A) | flags);
        }
        escalate(s, flags & 0x03, flags & 0x0C);
    } else if (type == T_ENCLOSURE) {
        // A requested failure or warning indication (byte 3 bits 1, 0) is
        // shown as well as a detected one (byte 2 bits 1, 0).
        s[2] |= s[3] & 0x03;
    }
    return s;
}

/* The element types SES gives additional element status (SCC controller
 * electronics have none). */
bool has_aes_type(uint8_t t)
{
    return t == T_DEVICE_SLOT || t == T_ARRAY_DEVICE_SLOT || t == T_SAS_EXPANDER || t == T_ESC ||
           t == T_SCSI_TARGET_PORT || t == T_SCSI_INITIATOR_PORT;
}

/* One additional element status descriptor, SAS protocol, EIP=1,
 * element index not counting overall elements (EIIOE=0). */
std::vector<uint8_t> aes_descriptor(uint8_t type, const Element &e, uint8_t index)
{
    const bool slot = type == T_DEVICE_SLOT || type == T_ARRAY_DEVICE_SLOT;
    const bool expander = type == T_SAS_EXPANDER;
    // Sized once: the header (an expander's carries its SAS address), then
    // 28 bytes a phy for a slot, 2 for an expander, 12 for a controller.
    const size_t head = expander ? 16 : 8;
    const size_t per_phy = slot ? 28 : expander ? 2 : 12;
    std::vector<uint8_t> d(head + per_phy * e.phys.size(), 0);
    d[0] = 0x10 | 0x06;                 // EIP, protocol identifier SAS
    d[3] = index;
    d[4] = static_cast<uint8_t>(e.phys.size());
    size_t off = head;
    if (slot) {
        d[5] = 0x00;                    // descriptor type 00b: device slot phys
        d[7] = e.slot_number;
        for (const SasPhy &p : e.phys) {
            d[off] = static_cast<uint8_t>((p.device_type & 7) << 4);
            d[off + 2] = p.initiator_ports & 0x0E;
            d[off + 3] = p.target_ports & 0x8F;
            put_be64(d, off + 4, p.attached_sas_address);
            put_be64(d, off + 12, p.sas_address);
            d[off + 20] = p.phy_id;
            off += per_phy;
        }
    } else if (expander) {
        d[5] = 0x40;                    // descriptor type 01b
        put_be64(d, 8, e.sas_address);
        for (const SasPhy &p : e.phys) {
            d[off] = p.connector_index;
            d[off + 1] = p.other_index;
            off += per_phy;
        }
    } else {                            // controller electronics and ports: one layout
        d[5] = 0x40;
        for (const SasPhy &p : e.phys) {
            d[off] = p.phy_id;
            d[off + 2] = p.connector_index;
            d[off + 3] = p.other_index;
            put_be64(d, off + 4, p.sas_address);
            off += per_phy;
        }
    }
    d[1] = static_cast<uint8_t>(d.size() - 2);
    return d;
}

} // namespace

size_t descriptor_count(const Model &m)
{
    size_t n = 0;
    for (const ElementType &t : m.types)
        n += 1 + t.elements.size();
    return n;
}

bool encode_temperature(std::array<uint8_t, 4> &s, int celsius)
{
    if (celsius < -19 || celsius > 235)
        return false;
    s[2] = static_cast<uint8_t>(celsius + 20);
    return true;
}

bool encode_sensor_value(std::array<uint8_t, 4> &s, int milli)
{
    const int v = milli / 10;
    if (v < -32768 || v > 32767)
        return false;
    s[2] = static_cast<uint8_t>(uint16_t(v) >> 8);
    s[3] = static_cast<uint8_t>(v);
    return true;
}

bool encode_fan_rpm(std::array<uint8_t, 4> &s, int rpm)
{
    const int v = rpm / 10;
    if (v < 0 || v > 0x7FF)
        return false;
    s[1] = static_cast<uint8_t>((s[1] & 0xF8) | (v >> 8));
    s[2] = static_cast<uint8_t>(v);
    return true;
}

void encode_speed_code(std::array<uint8_t, 4> &s, int code)
{
    s[3] = static_cast<uint8_t>((s[3] & 0xF8) | (code & 7));
}

std::vector<uint8_t> supported_pages(const std::vector<uint8_t> &codes)
{
    // Sized at once: g++ 12 -O2 misreads a 4-byte vector grown by insert.
    std::vector<uint8_t> v(4 + codes.size(), 0);
    std::ranges::copy(codes, v.begin() + 4);
    finish(v);
    return v;
}

std::vector<uint8_t> configuration_page(const Model &m)
{
    std::vector<uint8_t> v = page_start(0x01, m.generation);
    v[1] = static_cast<uint8_t>(m.subenclosures.empty() ? 0 : m.subenclosures.size() - 1);
    for (const Subenclosure &s : m.subenclosures) {
        std::vector<uint8_t> d(40, 0);
        d[0] = static_cast<uint8_t>((s.rel_es_process_id & 7) << 4 | (s.es_process_count & 7));
        d[1] = s.id;
        size_t headers = 0;
        for (const ElementType &t : m.types)
            headers += t.subenclosure == s.id;
        d[2] = static_cast<uint8_t>(headers);
        put_be64(d, 4, s.logical_id);
        put_text(d, 12, 8, s.vendor);
        put_text(d, 20, 16, s.product);
        put_text(d, 36, 4, s.revision);
        append(d, s.vendor_info);
        d[3] = static_cast<uint8_t>(d.size() - 4);
        append(v, d);
    }
    for (const ElementType &t : m.types) {
        v.push_back(t.type);
        v.push_back(static_cast<uint8_t>(t.elements.size()));
        v.push_back(t.subenclosure);
        v.push_back(static_cast<uint8_t>(t.text.size()));
    }
    for (const ElementType &t : m.types)
        v.insert(v.end(), t.text.begin(), t.text.end());
    finish(v);
    return v;
}

std::vector<uint8_t> enclosure_status_page(const Model &m)
{
    std::vector<uint8_t> v = page_start(0x02, m.generation);
    uint8_t flags = 0;
    auto add = [&](uint8_t type, const Element &e) {
        auto s = effective_status(type, e);
        switch (s[0] & 0x0F) {
        case 2: flags |= 0x02; break;   // critical: CRIT
        case 3: flags |= 0x04; break;   // noncritical: NON-CRIT
        case 4: flags |= 0x01; break;   // unrecoverable: UNRECOV
        default: break;
        }
        append(v, s);
    };
    for (const ElementType &t : m.types) {
        add(t.type, t.overall);
        for (const Element &e : t.elements)
            add(t.type, e);
    }
    v[1] = flags;
    finish(v);
    return v;
}

std::vector<uint8_t> threshold_in_page(const Model &m)
{
    std::vector<uint8_t> v = page_start(0x05, m.generation);
    for (const ElementType &t : m.types) {
        append(v, t.overall.threshold);
        for (const Element &e : t.elements)
            append(v, e.threshold);
    }
    finish(v);
    return v;
}

std::vector<uint8_t> element_descriptor_page(const Model &m)
{
    std::vector<uint8_t> v = page_start(0x07, m.generation);
    auto add = [&](const std::string &text) {
        size_t off = v.size();
        v.resize(off + 4, 0);
        put_be16(v, off + 2, static_cast<uint16_t>(text.size()));
        v.insert(v.end(), text.begin(), text.end());
    };
    for (const ElementType &t : m.types) {
        add(t.overall.descriptor);
        for (const Element &e : t.elements)
            add(e.descriptor);
    }
    finish(v);
    return v;
}

bool model_has_additional_status(const Model &m)
{
    for (const ElementType &t : m.types)
        if (has_aes_type(t.type))
            for (const Element &e : t.elements)
                if (e.aes)
                    return true;
    return false;
}

bool additional_status_fits(const Model &m)
{
    unsigned index = 0;
    for (const ElementType &t : m.types) {
        for (const Element &e : t.elements) {
            if (has_aes_type(t.type) && e.aes &&
                (index > 0xFF || e.phys.size() > 0xFF || aes_descriptor(t.type, e, 0).size() - 2 > 0xFF))
                return false;
            index++;
        }
    }
    return true;
}

std::vector<uint8_t> additional_status_page(const Model &m)
{
    std::vector<uint8_t> v = page_start(0x0A, m.generation);
    unsigned index = 0;                 // element index without overall elements
    for (const ElementType &t : m.types) {
        for (const Element &e : t.elements) {
            if (has_aes_type(t.type) && e.aes)
                append(v, aes_descriptor(t.type, e, static_cast<uint8_t>(index)));
            index++;
        }
    }
    finish(v);
    return v;
}

std::vector<uint8_t> busy_page()
{
    return {0x09, 0x01, 0x00, 0x00};    // enclosure busy, BUSY=1
}

/* ------------------------------------------------------------ control */

namespace {

/* A control bit group copied into the status descriptor at the same place. */
struct CopyRule {
    uint8_t type;
    uint8_t ctrl_byte;
    uint8_t mask;
};

constexpr CopyRule g_copy_rules[] = {
    {T_DEVICE_SLOT, 2, 0x4E},           // DO NOT REMOVE, INSERT, REMOVE, IDENT
    {T_DEVICE_SLOT, 3, 0x3C},           // FAULT, DEVICE OFF, BYPASSED A/B
    {T_ARRAY_DEVICE_SLOT, 1, 0xFF},     // RQST OK .. RQST R/R ABORT
    {T_ARRAY_DEVICE_SLOT, 2, 0x4E},
    {T_ARRAY_DEVICE_SLOT, 3, 0x3C},
    {T_POWER_SUPPLY, 1, 0x80},          // IDENT
    {T_POWER_SUPPLY, 3, 0x60},          // FAIL, RQST ON
    {T_COOLING, 1, 0x80},
    {T_COOLING, 3, 0x60},
    {T_TEMPERATURE, 1, 0xC0},           // IDENT, FAIL
    {T_DOOR, 1, 0xC0},
    {T_DOOR, 3, 0x01},                  // UNLOCK
    {T_AUDIBLE_ALARM, 1, 0xC0},
    {T_AUDIBLE_ALARM, 3, 0x5F},         // MUTE, REMIND, TONE URGENCY
    {T_ESC, 1, 0xC0},
    {T_SCC, 1, 0xC0},
    {T_ENCLOSURE, 1, 0x80},
    {T_ENCLOSURE, 3, 0x03},             // FAILURE / WARNING REQUESTED
    {T_VOLTAGE, 1, 0xC0},
    {T_CURRENT, 1, 0xC0},
    {T_SAS_EXPANDER, 1, 0xC0},
    {T_SAS_CONNECTOR, 1, 0x80},
    {T_SAS_CONNECTOR, 3, 0x40},
};

/* Applies one control descriptor to an element; a cooling element's new
 * speed is returned instead of applied when the options defer it. */
std::optional<SpeedChange> apply_element_control(uint8_t type, std::span<const uint8_t, 4> c, Element &e,
                                                 const ControlOptions &opt)
{
    auto &s = e.status;
    // Common byte 0: PRDFAIL and DISABLE are reported back; RST SWAP clears SWAP.
    s[0] = static_cast<uint8_t>((s[0] & ~0x60) | (c[0] & 0x60));
    if (c[0] & 0x10)
        s[0] &= ~0x10;
    bool ruled = false;
    for (const CopyRule &r : g_copy_rules) {
        if (r.type != type)
            continue;
        ruled = true;
        s[r.ctrl_byte] = static_cast<uint8_t>((s[r.ctrl_byte] & ~r.mask) | (c[r.ctrl_byte] & r.mask));
    }
    if (!ruled)                         // other types: IDENT only
        s[1] = static_cast<uint8_t>((s[1] & ~0x80) | (c[1] & 0x80));
    if (type == T_DEVICE_SLOT || type == T_ARRAY_DEVICE_SLOT) {
        // ENABLE BYP A / B: the port is bypassed (BYPASSED A / B, copied
        // above) at the client's request: APP CLIENT BYPASSED A (byte 2
        // bit 7) / B (byte 3 bit 7).
        s[2] = static_cast<uint8_t>((s[2] & ~0x80) | ((c[3] & 0x08) << 4));
        s[3] = static_cast<uint8_t>((s[3] & ~0x80) | ((c[3] & 0x04) << 5));
    }

    const bool firmware_bits = type == T_COOLING && opt.cooling_on_bit == 4;
    const bool on = firmware_bits ? c[3] & 0x10 : c[3] & 0x20;
    if (type == T_POWER_SUPPLY || type == T_COOLING) {
        s[3] = static_cast<uint8_t>((s[3] & ~0x30) | (on ? 0x20 : 0x10));   // RQST ON, OFF
    }
    std::optional<SpeedChange> change;
    if (type == T_COOLING) {
        const uint8_t old_code = s[3] & 7;
        // The requested speed code; 0, or (firmware bits) no marker in bit 3:
        // keep the current one.
        uint8_t code = (!firmware_bits || (c[3] & 0x08)) ? c[3] & 7 : 0;
        if (!on)
            code = 0;
        else if (code == 0)
            code = old_code;
        uint16_t speed = static_cast<uint16_t>((s[1] & 7) << 8 | s[2]);     // x10 rpm
        if (code == 0)
            speed = 0;
        else if (old_code)
            speed = static_cast<uint16_t>(speed * code / old_code);
        else
            speed = static_cast<uint16_t>(code * 150);
        if (speed > 0x7FF)
            speed = 0x7FF;
        change = SpeedChange{0, std::nullopt, code, speed};
        if (!opt.defer_speed) {
            s[1] = static_cast<uint8_t>((s[1] & 0xF8) | (speed >> 8));
            s[2] = static_cast<uint8_t>(speed);
            s[3] = static_cast<uint8_t>((s[3] & 0xF8) | code);
            change.reset();
        }
    }
    if (type == T_ENCLOSURE) {
        const uint8_t request = c[2] >> 6;
        if (request == 1) {             // power cycle after the delay, off for the duration
            s[2] = static_cast<uint8_t>((c[2] & 0x3F) << 2 | (s[2] & 0x03));
            s[3] = static_cast<uint8_t>((c[3] & 0xFC) | (s[3] & 0x03));
        } else if (request == 2) {      // cancel
            s[2] &= 0x03;
            s[3] &= 0x03;
        }
    }
    return change;
}

/* The 4-byte descriptors of a control or threshold out page, per type. */
struct TypeDescriptors {
    std::array<uint8_t, 4> overall{};
    std::vector<std::array<uint8_t, 4>> elements;
};

/* Splits page along the configuration; none unless it holds exactly one
 * descriptor per element and overall element. */
std::optional<std::vector<TypeDescriptors>> split(const Model &m, std::span<const uint8_t> page)
{
    if (page.size() != 8 + 4 * descriptor_count(m))
        return std::nullopt;
    om::ByteReader r(page);
    size_t off = 8;
    std::vector<TypeDescriptors> out(m.types.size());
    for (size_t i = 0; i < m.types.size(); i++) {
        r.copy(off, out[i].overall.data(), 4);
        off += 4;
        out[i].elements.resize(m.types[i].elements.size());
        for (auto &d : out[i].elements) {
            r.copy(off, d.data(), 4);
            off += 4;
        }
    }
    return out;
}

} // namespace

void apply_speed(Model &m, const SpeedChange &c)
{
    if (c.type_pos >= m.types.size())
        return;
    ElementType &t = m.types[c.type_pos];
    if (c.element && *c.element >= t.elements.size())
        return;                         // the model was reshaped meanwhile
    auto &s = (c.element ? t.elements[*c.element] : t.overall).status;
    s[1] = static_cast<uint8_t>((s[1] & 0xF8) | (c.speed >> 8));
    s[2] = static_cast<uint8_t>(c.speed);
    s[3] = static_cast<uint8_t>((s[3] & 0xF8) | c.code);
}

Outcome apply_control_page(Model &m, std::span<const uint8_t> page, const ControlOptions &opt,
                           std::vector<SpeedChange> *deferred)
{
    auto types = split(m, page);
    if (!types)
        return Outcome::bad_param(2);
    ControlOptions o = opt;
    o.defer_speed = opt.defer_speed && deferred;
    for (size_t i = 0; i < m.types.size(); i++) {
        ElementType &t = m.types[i];
        const TypeDescriptors &d = (*types)[i];
        auto control = [&](std::span<const uint8_t, 4> c, Element &e, std::optional<size_t> j) {
            if (auto change = apply_element_control(t.type, c, e, o)) {
                change->type_pos = i;
                change->element = j;
                deferred->push_back(*change);
            }
        };
        const bool overall_selected = d.overall[0] & 0x80;
        if (overall_selected)
            control(d.overall, t.overall, std::nullopt);
        // An element's own SELECT wins; otherwise a selected overall control
        // applies to it.
        for (size_t j = 0; j < t.elements.size(); j++) {
            if (d.elements[j][0] & 0x80)
                control(d.elements[j], t.elements[j], j);
            else if (overall_selected)
                control(d.overall, t.elements[j], j);
        }
    }
    return Outcome::ok();
}

Outcome apply_threshold_page(Model &m, std::span<const uint8_t> page)
{
    auto types = split(m, page);
    if (!types)
        return Outcome::bad_param(2);
    for (size_t i = 0; i < m.types.size(); i++) {
        ElementType &t = m.types[i];
        // Only sensors have thresholds; other descriptors are ignored.
        if (t.type != T_TEMPERATURE && t.type != T_VOLTAGE && t.type != T_CURRENT && t.type != T_UPS)
            continue;
        t.overall.threshold = (*types)[i].overall;
        for (size_t j = 0; j < t.elements.size(); j++)
            t.elements[j].threshold = (*types)[i].elements[j];
    }
    return Outcome::ok();
}

} // namespace venc::wire
