/*
 * Stores bytes inline or in a heap block, with byte 31 telling which form is in use. The public
 * functions check sizes, positions and null sources, then hand over to the _inl bodies, which rely
 * on those checks. Where the rounded capacity stays the same the work is done in place. Where it
 * changes, append and erase build the result in a second vector, and om_sv_import then hands its
 * storage over.
 */
#include "base/omset/om_sv.h"

#include <cstring>
#include <functional>

#include "base/omset/pelvo_ext_inc/impl/svalloc.h"

namespace {

/* True when [bytes, bytes + n) touches the storage of v: its 32 bytes or its
 * heap block. */
bool s_overlaps(const om_sv *v, const void *bytes, uint64_t n)
{
    if (!bytes || n == 0)
        return false;
    // std::less gives a total order even for pointers into unrelated objects, where a plain < has
    // no specified result.
    const std::less<const uint8_t *> lt;
    const auto *b = static_cast<const uint8_t *>(bytes);
    const auto touches = [&](const uint8_t *lo, uint64_t len) {
        // Half-open ranges meet when each starts before the other ends, so a source that begins
        // right at lo + len does not count as touching.
        return lt(b, lo + len) && lt(lo, b + n);
    };
    if (touches(v->raw, sizeof v->raw))
        return true;
    return sv_is_heap(v) && touches(sv_heap_ptr(v), sv_align(sv_heap_size(v)));
}

/* Bodies of reserve, push back and erase. */
uint8_t *om_sv_reserve_inl(om_sv *v, uint64_t n)
{
    if (!sv_isoverflow(n)) {
        if (sv_is_heap(v))
            sv_dealloc(v); /* its content is lost */
        // Set after the release, since sv_dealloc reads the heap mark in this byte and then zeroes
        // it. Here n is at most 31, so it cannot be taken for FFh.
        v->raw[31] = static_cast<uint8_t>(n);
        return v->raw;
    }
    sv_setup_dyna(v, n);
    return sv_heap_ptr(v);
}

uint8_t *om_sv_push_back_inl(om_sv *v, const uint8_t *bytes, uint64_t n)
{
    const uint64_t s = om_sv_size(v);
    const uint64_t t = s + n;
    if (s == 0) {
        om_sv_assign(v, bytes, n);
        return om_sv_begin(v);
    }
    // A heap vector of 33 bytes takes 10 more in place, as 33 and 43 both round up to 48. Going
    // from 40 to 50 passes from 48 to 64 and needs a new block.
    if (!sv_isoverflow(t) || (sv_is_heap(v) && sv_align(s) >= sv_align(t))) {
        uint8_t *p = om_sv_begin(v);
        std::memmove(p + s, bytes, n);
        sv_set_size(v, t);
        return p;
    }
    /* A new block: both the old content and the new bytes (which may lie in
     * the old storage) are copied before the old storage goes. */
    om_sv grown;
    om_sv_init(&grown);
    uint8_t *p = om_sv_reserve_inl(&grown, t);
    std::memcpy(p, om_sv_begin(v), s);
    std::memcpy(p + s, bytes, n);
    om_sv_import(v, &grown);
    return om_sv_begin(v);
}

void om_sv_erase_inl(om_sv *v, uint64_t pos, uint64_t n)
{
    // With s = 10, pos = 2 and n = 3, t is 7 and r is 5: bytes 5 to 9 move down to 2 to 6.
    const uint64_t s = om_sv_size(v);
    const uint64_t t = s - n;
    const uint64_t r = t - pos;
    uint8_t *p = om_sv_begin(v);
    // A heap vector cut from 33 to 31 bytes may not stay on the heap, so it goes through shrunk
    // and ends up inline.
    const bool in_place = !sv_is_heap(v) || (sv_isoverflow(t) && sv_align(s) <= sv_align(t));
    if (in_place) {
        std::memmove(p + pos, p + pos + n, r);
        sv_set_size(v, t);
        return;
    }
    if (t == 0) {
        om_sv_clear(v);
        return;
    }
    om_sv shrunk;
    om_sv_init(&shrunk);
    uint8_t *q = om_sv_reserve_inl(&shrunk, t);
    std::memcpy(q, p, pos);
    std::memcpy(q + pos, p + pos + n, r);
    om_sv_import(v, &shrunk);
}

} // namespace

void om_sv_init(om_sv *v)
{
    std::memset(v->raw, 0, sizeof v->raw);
}

void om_sv_clear(om_sv *v)
{
    sv_dealloc(v);
    om_sv_init(v);
}

uint8_t *om_sv_begin(om_sv *v)
{
    return sv_is_heap(v) ? sv_heap_ptr(v) : v->raw;
}

const uint8_t *om_sv_begin(const om_sv *v)
{
    return sv_is_heap(v) ? sv_heap_ptr(v) : v->raw;
}

uint64_t om_sv_size(const om_sv *v)
{
    return sv_is_heap(v) ? sv_heap_size(v) : v->raw[31];
}

uint8_t *om_sv_reserve(om_sv *v, uint64_t n)
{
    if (n > OM_SV_SIZE_MAX)
        return nullptr;
    return om_sv_reserve_inl(v, n);
}

void om_sv_assign(om_sv *v, const void *bytes, uint64_t n)
{
    if (n > OM_SV_SIZE_MAX || (n && !bytes))
        return;
    // Reserving could free or overwrite the source, so it is copied out first. The inner call does
    // not come here again, because the new local vector shares no storage with the source.
    if (s_overlaps(v, bytes, n)) {
        om_sv copy;
        om_sv_init(&copy);
        om_sv_assign(&copy, bytes, n);
        om_sv_import(v, &copy);
        return;
    }
    uint8_t *p = om_sv_reserve_inl(v, n);
    if (n)
        std::memcpy(p, bytes, n);
}

uint8_t *om_sv_push_back(om_sv *v, const void *bytes, uint64_t n)
{
    if (n == 0)
        return om_sv_begin(v);
    // The room left is compared instead of forming size + n, so a huge n cannot wrap past the
    // limit.
    if (!bytes || n > OM_SV_SIZE_MAX - om_sv_size(v))
        return nullptr;
    return om_sv_push_back_inl(v, static_cast<const uint8_t *>(bytes), n);
}

uint8_t *om_sv_insert(om_sv *v, uint64_t pos, const void *bytes, uint64_t n)
{
    const uint64_t s = om_sv_size(v);
    if (pos > s)
        return nullptr;
    if (pos == s)
        return om_sv_push_back(v, bytes, n);
    if (n == 0)
        return om_sv_begin(v);
    if (!bytes || n > OM_SV_SIZE_MAX - s)
        return nullptr;
    // Opening the gap would shift or move the source before it is read, hence the separate copy.
    if (s_overlaps(v, bytes, n)) {
        om_sv copy;
        om_sv_init(&copy);
        om_sv_assign(&copy, bytes, n);
        uint8_t *p = om_sv_insert(v, pos, om_sv_begin(&copy), n);
        om_sv_clear(&copy);
        return p;
    }
    /* Grow by n (the bytes pushed are placeholders), open the gap, fill it. */
    uint8_t *p = om_sv_push_back_inl(v, static_cast<const uint8_t *>(bytes), n);
    // With s = 5, pos = 2 and n = 3, bytes 2 to 4 move to 5 to 7 and the source fills 2 to 4.
    std::memmove(p + pos + n, p + pos, s - pos);
    std::memcpy(p + pos, bytes, n);
    return p;
}

void om_sv_erase(om_sv *v, uint64_t pos, uint64_t n)
{
    const uint64_t s = om_sv_size(v);
    /* pos + n is never formed: it may not fit in 64 bits. */
    if (n == 0 || pos > s || n > s - pos)
        return;
    om_sv_erase_inl(v, pos, n);
}

uint8_t *om_sv_at(om_sv *v, uint64_t pos)
{
    return pos < om_sv_size(v) ? om_sv_begin(v) + pos : nullptr;
}

void om_sv_import(om_sv *v, om_sv *other)
{
    // Without this test a self-import would free the block and wipe the vector.
    if (v == other)
        return;
    sv_dealloc(v);
    std::memcpy(v->raw, other->raw, sizeof v->raw);
    // Both vectors name the same block at this point. Zeroing other without a release leaves v as
    // its one owner.
    om_sv_init(other);
}
