/*
 * Implements the byte-order helpers with shifts and swaps on single bytes, keeping no state
 * between calls. The public functions are mostly thin wrappers: readers go to om::ByteReader,
 * writers to one template per byte order, and group and word reversals to one shared routine. The
 * caller must supply as many bytes as the width or length asks for.
 */
#include "base/vorfw_util.h"

#include "base/om_bytes.h"

#include <cstdio>
#include <utility>

namespace {

// Fills the array from its end, since the lowest byte of v comes off first. With n = 3, 0x12345678
// puts 78h at p[2], 56h at p[1] and 34h at p[0]; the remaining 12h is dropped.
template <typename T>
void s_put_be(T v, uint8_t *p, unsigned n)
{
    // The test comes before the decrement, so the body sees n - 1 down to 0. A null p stops the
    // loop before the first write.
    for (unsigned i = n; p && i-- > 0; v = static_cast<T>(v >> 8))
        p[i] = static_cast<uint8_t>(v & 0xFF);
}

template <typename T>
void s_put_le(T v, uint8_t *p, unsigned n)
{
    // The shift promotes a uint16_t to int, hence the cast back to T.
    for (unsigned i = 0; p && i < n; i++, v = static_cast<T>(v >> 8))
        p[i] = static_cast<uint8_t>(v & 0xFF);
}

// Swaps from both ends towards the middle; lengths 0 and 1 change nothing. Callers must rule out a
// null pointer.
void s_reverse(uint8_t *first, uint32_t n)
{
    for (uint32_t i = 0; i < n / 2; i++)
        std::swap(first[i], first[n - 1 - i]);
}

/* Reverses each whole group of `group` bytes; the number of groups done. */
uint32_t s_reverse_groups(uint8_t *buf, uint32_t len, uint32_t group)
{
    // A group size of 0 must leave here, before the division.
    if (!buf || group == 0)
        return 0;
    const uint32_t groups = len / group;
    for (uint32_t g = 0; g < groups; g++)
        s_reverse(buf + static_cast<size_t>(g) * group, group);
    return groups;
}

} // namespace

/* The readers go through the project's byte reader; a null pointer gives
 * an empty view, which reads as 0. */
uint16_t big_convert_uint8_x2_to_uint16_vorex(const uint8_t *p) { return om::ByteReader(p, 2).be16(0).value_or(0); }
// The view is as long as the value is wide. A result of 0 can mean a null pointer or stored zeros;
// the caller cannot tell which.
uint32_t big_convert_uint8_x3_to_uint32_vorex(const uint8_t *p) { return om::ByteReader(p, 3).be24(0).value_or(0); }
uint32_t big_convert_uint8_x4_to_uint32_vorex(const uint8_t *p) { return om::ByteReader(p, 4).be32(0).value_or(0); }
uint64_t big_convert_uint8_x8_to_uint64_vorex(const uint8_t *p) { return om::ByteReader(p, 8).be64(0).value_or(0); }
uint16_t little_convert_uint8_x2_to_uint16_vorex(const uint8_t *p) { return om::ByteReader(p, 2).le16(0).value_or(0); }
uint32_t little_convert_uint8_x3_to_uint32_vorex(const uint8_t *p) { return om::ByteReader(p, 3).le24(0).value_or(0); }
uint32_t little_convert_uint8_x4_to_uint32_vorex(const uint8_t *p) { return om::ByteReader(p, 4).le32(0).value_or(0); }
uint64_t little_convert_uint8_x8_to_uint64_vorex(const uint8_t *p) { return om::ByteReader(p, 8).le64(0).value_or(0); }

void big_convert_uint16_to_uint8_x2_vorex(uint16_t v, uint8_t *p) { s_put_be(v, p, 2); }
void big_convert_uint32_to_uint8_x3_vorex(uint32_t v, uint8_t *p) { s_put_be(v, p, 3); }
void big_convert_uint32_to_uint8_x4_vorex(uint32_t v, uint8_t *p) { s_put_be(v, p, 4); }
void big_convert_uint64_to_uint8_x8_vorex(uint64_t v, uint8_t *p) { s_put_be(v, p, 8); }
void little_convert_uint16_to_uint8_x2_vorex(uint16_t v, uint8_t *p) { s_put_le(v, p, 2); }
void little_convert_uint32_to_uint8_x3_vorex(uint32_t v, uint8_t *p) { s_put_le(v, p, 3); }
void little_convert_uint32_to_uint8_x4_vorex(uint32_t v, uint8_t *p) { s_put_le(v, p, 4); }
void little_convert_uint64_to_uint8_x8_vorex(uint64_t v, uint8_t *p) { s_put_le(v, p, 8); }

void byte_reverse_x_in_8_buffer_vorex(uint8_t *buf, uint32_t len, uint8_t group)
{
    s_reverse_groups(buf, len, group);
}

void byte_reverse_2_in_8_buffer_vorex(uint8_t *buf, uint32_t len) { s_reverse_groups(buf, len, 2); }
void byte_reverse_4_in_8_buffer_vorex(uint8_t *buf, uint32_t len) { s_reverse_groups(buf, len, 4); }
void byte_reverse_8_in_8_buffer_vorex(uint8_t *buf, uint32_t len) { s_reverse_groups(buf, len, 8); }

/* The word buffers are handled as bytes: no alignment is assumed. */
uint32_t byte_reverse_16_buffer_vorex(void *buf, uint32_t len)
{
    return s_reverse_groups(static_cast<uint8_t *>(buf), len, 2);
}

uint32_t byte_reverse_32_buffer_vorex(void *buf, uint32_t len)
{
    return s_reverse_groups(static_cast<uint8_t *>(buf), len, 4);
}

uint32_t byte_reverse_64_buffer_vorex(void *buf, uint32_t len)
{
    return s_reverse_groups(static_cast<uint8_t *>(buf), len, 8);
}

uint32_t byte_swap(uint8_t *buf, uint32_t len)
{
    // Null returns 0, the same as a block of 0 or 1 bytes.
    if (!buf)
        return 0;
    s_reverse(buf, len);
    return len / 2;
}

uint32_t calc_zero_chksum(const uint8_t *buf, uint32_t len)
{
    // Kept modulo 256, so long blocks simply wrap.
    uint8_t sum = 0;
    for (uint32_t i = 0; buf && i < len; i++)
        sum = static_cast<uint8_t>(sum + buf[i]);
    // Unsigned negation in 32 bits: a sum of 6 gives FFFFFFFAh, so the upper bytes are set too
    // unless the sum is 0.
    return 0u - sum;
}

int vorfw_put_str(const char *text)
{
    // A null text prints nothing, like an empty one.
    for (const char *c = text; c && *c; c++)
        std::putchar(*c);
    return 0;
}
