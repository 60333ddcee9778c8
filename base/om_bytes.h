/*
 * Bounded reading of bytes that came from a device or a file.
 *
 * Every decoder of device or file bytes reads through om::ByteReader: a view
 * of a byte range whose accessors refuse to read past its end. An accessor
 * that would cross the end returns std::nullopt (or false); nothing indexes
 * raw pointers by hand.
 */
#ifndef SESENC_BASE_OM_BYTES_H
#define SESENC_BASE_OM_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace om {

class ByteReader {
public:
    constexpr ByteReader() = default;
    constexpr ByteReader(const uint8_t *data, size_t size)
        : bytes_(data, data ? size : 0) {}
    constexpr explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    constexpr size_t size() const { return bytes_.size(); }
    constexpr bool empty() const { return bytes_.empty(); }
    constexpr const uint8_t *data() const { return bytes_.data(); }
    constexpr std::span<const uint8_t> span() const { return bytes_; }

    /* True when [off, off + n) lies inside the view; never overflows.
     * Always inlined, so the optimiser sees every accessor's bound: at -Os
     * g++ 12 otherwise keeps an out-of-range copy it cannot prove refused
     * and reports it (-Warray-bounds). */
    [[gnu::always_inline]] constexpr bool has(size_t off, size_t n) const
    {
        return off <= bytes_.size() && n <= bytes_.size() - off;
    }

    constexpr std::optional<uint8_t> u8(size_t off) const
    {
        if (!has(off, 1))
            return std::nullopt;
        return bytes_[off];
    }
    constexpr std::optional<uint16_t> be16(size_t off) const { return be<uint16_t>(off, 2); }
    constexpr std::optional<uint32_t> be24(size_t off) const { return be<uint32_t>(off, 3); }
    constexpr std::optional<uint32_t> be32(size_t off) const { return be<uint32_t>(off, 4); }
    constexpr std::optional<uint64_t> be64(size_t off) const { return be<uint64_t>(off, 8); }
    constexpr std::optional<uint16_t> le16(size_t off) const { return le<uint16_t>(off, 2); }
    constexpr std::optional<uint32_t> le24(size_t off) const { return le<uint32_t>(off, 3); }
    constexpr std::optional<uint32_t> le32(size_t off) const { return le<uint32_t>(off, 4); }
    constexpr std::optional<uint64_t> le64(size_t off) const { return le<uint64_t>(off, 8); }

    /* Bit field of one byte: (byte >> shift) & mask. */
    constexpr std::optional<uint8_t> bits(size_t off, unsigned shift, uint8_t mask) const
    {
        auto b = u8(off);
        if (!b)
            return std::nullopt;
        return static_cast<uint8_t>((*b >> shift) & mask);
    }

    /* The sub-range [off, off + n), or nullopt when it does not fit. */
    constexpr std::optional<ByteReader> sub(size_t off, size_t n) const
    {
        if (!has(off, n))
            return std::nullopt;
        return ByteReader(bytes_.subspan(off, n));
    }

    /* Everything from off to the end (empty when off is past the end). */
    constexpr ByteReader tail(size_t off) const
    {
        if (off >= bytes_.size())
            return ByteReader();
        return ByteReader(bytes_.subspan(off));
    }

    /* The first n bytes, or the whole view when it is shorter. */
    constexpr ByteReader prefix(size_t n) const
    {
        return ByteReader(bytes_.first(n < bytes_.size() ? n : bytes_.size()));
    }

    /* Copy n bytes at off into dst; false (dst untouched) when they do not fit. */
    bool copy(size_t off, void *dst, size_t n) const
    {
        if (!has(off, n))
            return false;
        if (n)
            std::memcpy(dst, bytes_.data() + off, n);
        return true;
    }

    /* The n bytes at off as text, or nullopt when they do not fit. */
    std::optional<std::string_view> text(size_t off, size_t n) const
    {
        if (!has(off, n))
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char *>(bytes_.data() + off), n);
    }

private:
    template <typename T>
    constexpr std::optional<T> be(size_t off, size_t n) const
    {
        if (!has(off, n))
            return std::nullopt;
        T v = 0;
        for (size_t i = 0; i < n; i++)
            v = static_cast<T>((v << 8) | bytes_[off + i]);
        return v;
    }
    template <typename T>
    constexpr std::optional<T> le(size_t off, size_t n) const
    {
        if (!has(off, n))
            return std::nullopt;
        T v = 0;
        for (size_t i = n; i-- > 0;)
            v = static_cast<T>((v << 8) | bytes_[off + i]);
        return v;
    }

    std::span<const uint8_t> bytes_;
};

} // namespace om

#endif
