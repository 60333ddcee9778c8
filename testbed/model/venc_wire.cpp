/*
 * Wire formats shared by the virtual enclosure: sense data, byte helpers,
 * hex text, and the INQUIRY data and VPD pages an SES logical unit returns.
 */
#include "testbed/model/venc_internal.h"

#include <algorithm>
#include <cctype>

namespace venc::wire {

/* Sense-key specific bytes (fixed-format bytes 15-17) for a field pointer. */
static void put_field_pointer(std::vector<uint8_t> &v, size_t off, const Sense &s)
{
    if (!s.field)
        return;
    uint8_t b = 0x80;                   // SKSV
    if (s.in_cdb)
        b |= 0x40;                      // C/D: the field is in the CDB
    if (s.bit)
        b |= 0x08 | (*s.bit & 0x07);    // BPV and the bit
    v[off] = b;
    put_be16(v, off + 1, *s.field);
}

std::vector<uint8_t> fixed_sense(const Sense &s)
{
    std::vector<uint8_t> v(18, 0);
    v[0] = 0x70;                        // current error, fixed format
    v[2] = s.key & 0x0F;
    v[7] = 10;                          // additional sense length
    v[12] = s.asc;
    v[13] = s.ascq;
    put_field_pointer(v, 15, s);
    return v;
}

std::vector<uint8_t> descriptor_sense(const Sense &s)
{
    std::vector<uint8_t> v(8, 0);
    v[0] = 0x72;                        // current error, descriptor format
    v[1] = s.key & 0x0F;
    v[2] = s.asc;
    v[3] = s.ascq;
    if (s.field) {
        // Sense key specific descriptor: type 02h, additional length 6.
        std::vector<uint8_t> d(8, 0);
        d[0] = 0x02;
        d[1] = 0x06;
        put_field_pointer(d, 4, s);
        v.insert(v.end(), d.begin(), d.end());
    }
    v[7] = static_cast<uint8_t>(v.size() - 8);
    return v;
}

void put_be16(std::vector<uint8_t> &v, size_t off, uint16_t x)
{
    v.at(off) = static_cast<uint8_t>(x >> 8);
    v.at(off + 1) = static_cast<uint8_t>(x);
}

void put_be32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.at(off + i) = static_cast<uint8_t>(x >> (24 - 8 * i));
}

void put_be64(std::vector<uint8_t> &v, size_t off, uint64_t x)
{
    for (int i = 0; i < 8; i++)
        v.at(off + i) = static_cast<uint8_t>(x >> (56 - 8 * i));
}

void put_text(std::vector<uint8_t> &v, size_t off, size_t width, const std::string &text)
{
    for (size_t i = 0; i < width; i++)
        v.at(off + i) = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

bool parse_hex(const std::string &text, std::vector<uint8_t> *out)
{
    std::vector<uint8_t> bytes;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '.' || c == ':') {
            if (hi >= 0)
                return false;           // a lone digit before a separator
            continue;
        }
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (hi < 0) {
            hi = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(hi << 4 | d));
            hi = -1;
        }
    }
    if (hi >= 0)
        return false;
    *out = std::move(bytes);
    return true;
}

std::string to_hex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

static uint8_t peripheral_byte(const Identity &id)
{
    return static_cast<uint8_t>((id.peripheral_qualifier & 7) << 5 | (id.peripheral_type & 0x1F));
}

std::vector<uint8_t> standard_inquiry(const Config &cfg)
{
    size_t n = std::clamp<size_t>(cfg.inquiry_length, 36, 255 + 5);
    std::vector<uint8_t> v(n, 0);
    v[0] = peripheral_byte(cfg.identity);
    v[2] = cfg.identity.version;
    v[3] = 0x10 | 0x02;                 // HISUP, response data format 2
    v[4] = static_cast<uint8_t>(n - 5); // additional length
    v[6] = 0x40;                        // ENCSERV: this is the enclosure services device
    if (cfg.inquiry_multip)
        v[6] |= 0x10;                   // MULTIP: reachable through more than one port
    v[7] = 0x02;                        // CMDQUE
    put_text(v, 8, 8, cfg.identity.vendor);
    put_text(v, 16, 16, cfg.identity.product);
    put_text(v, 32, 4, cfg.identity.revision);
    // Version descriptors, eight at most, from byte 58.
    for (size_t i = 0; i < cfg.version_descriptors.size() && i < 8 && 58 + 2 * i + 2 <= n; i++)
        put_be16(v, 58 + 2 * i, cfg.version_descriptors[i]);
    return v;
}

std::vector<uint8_t> vpd_supported(const Identity &id, const std::vector<uint8_t> &codes)
{
    // Sized at once: g++ 12 -O2 misreads a 4-byte vector grown by insert.
    std::vector<uint8_t> v(4 + codes.size(), 0);
    v[0] = peripheral_byte(id);
    std::ranges::copy(codes, v.begin() + 4);
    put_be16(v, 2, static_cast<uint16_t>(codes.size()));
    return v;
}

std::vector<uint8_t> vpd_unit_serial(const Identity &id)
{
    std::vector<uint8_t> v(4 + id.unit_serial.size(), 0);
    v[0] = peripheral_byte(id);
    v[1] = 0x80;
    std::ranges::copy(id.unit_serial, v.begin() + 4);
    put_be16(v, 2, static_cast<uint16_t>(v.size() - 4));
    return v;
}

/* One NAA designator (binary code set, 8 bytes). */
static void add_naa(std::vector<uint8_t> &v, uint8_t byte0, uint8_t byte1, uint64_t naa)
{
    size_t off = v.size();
    v.resize(off + 12, 0);
    v[off] = byte0;
    v[off + 1] = byte1;
    v[off + 3] = 8;
    put_be64(v, off + 4, naa);
}

std::vector<uint8_t> vpd_device_identification(const Identity &id)
{
    std::vector<uint8_t> v(4, 0);
    v[0] = peripheral_byte(id);
    v[1] = 0x83;
    // Logical unit: NAA, association 0, no protocol.
    if (id.lu_name)
        add_naa(v, 0x01, 0x03, id.lu_name);
    // Target port: NAA SAS address, PIV set, protocol SAS (6), association 1.
    if (id.sas_address) {
        add_naa(v, 0x61, 0x93, id.sas_address);
        // Relative target port 1.
        size_t off = v.size();
        v.resize(off + 8, 0);
        v[off] = 0x61;
        v[off + 1] = 0x94;
        v[off + 3] = 4;
        v[off + 7] = 1;
    }
    // Target device name: NAA, PIV set, protocol SAS, association 2.
    if (id.device_name)
        add_naa(v, 0x61, 0xA3, id.device_name);
    put_be16(v, 2, static_cast<uint16_t>(v.size() - 4));
    return v;
}

} // namespace venc::wire
