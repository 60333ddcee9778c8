/*
 * om_sv: a byte vector of 32 bytes that holds up to 31 bytes inline and
 * larger contents in a heap block.
 *
 * Inline form: bytes 0-30 the data, byte 31 the size (0 to 31).
 * Heap form:   bytes 0-7 the block pointer, 8-15 the size (u64), byte 31 FFh.
 * A size of 31 or less is always inline, a larger one always on the heap. The
 * block's capacity is the size rounded up to a multiple of 16; the block is
 * reallocated only when that rounded capacity changes. Allocation never
 * fails (see pelvo_ext_inc/impl/svalloc.h), so the operations have no error
 * results; the one refusal is a size above OM_SV_SIZE_MAX, which leaves the
 * vector unchanged (the operations that return a pointer then return null).
 *
 * Source bytes may lie inside the vector itself: they are read before any
 * block they live in is moved or released.
 */
#ifndef SESENC_BASE_OMSET_OM_SV_H
#define SESENC_BASE_OMSET_OM_SV_H

#include <cstdint>

struct om_sv {
    alignas(8) uint8_t raw[32];
};

inline constexpr uint64_t OM_SV_INLINE_MAX = 31;
inline constexpr uint8_t OM_SV_HEAP_MARK = 0xFF;
/* Largest size a vector takes. */
inline constexpr uint64_t OM_SV_SIZE_MAX = uint64_t{1} << 32;

/* Inline and empty; releases nothing. */
void om_sv_init(om_sv *v);
/* Releases a heap block, then om_sv_init(). */
void om_sv_clear(om_sv *v);

uint8_t *om_sv_begin(om_sv *v);
const uint8_t *om_sv_begin(const om_sv *v);
uint64_t om_sv_size(const om_sv *v);

/* Sets the size to n and makes room for it; returns the data pointer.
 * Content survives only heap-to-heap resizes (up to the smaller capacity)
 * and inline-to-inline ones: use om_sv_assign or om_sv_push_back when the
 * content matters. */
uint8_t *om_sv_reserve(om_sv *v, uint64_t n);

/* Replaces the content with the n bytes at bytes. */
void om_sv_assign(om_sv *v, const void *bytes, uint64_t n);

/* Appends n bytes; returns the data pointer. */
uint8_t *om_sv_push_back(om_sv *v, const void *bytes, uint64_t n);

/* Inserts n bytes before position pos (pos equal to the size appends);
 * returns the data pointer, or null with the vector unchanged when pos lies
 * beyond the size. */
uint8_t *om_sv_insert(om_sv *v, uint64_t pos, const void *bytes, uint64_t n);

/* Removes n bytes from position pos; nothing happens when the range does not
 * lie inside the vector. */
void om_sv_erase(om_sv *v, uint64_t pos, uint64_t n);

/* The byte at pos, or null when pos is not below the size. */
uint8_t *om_sv_at(om_sv *v, uint64_t pos);

/* Moves other into v: v's heap block is released, v takes all 32 bytes of
 * other, other is left inline and empty. */
void om_sv_import(om_sv *v, om_sv *other);

#endif
