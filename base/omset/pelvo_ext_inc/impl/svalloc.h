/*
 * Allocation rules of om_sv: capacities in steps of 16 bytes, the inline
 * limit, and heap blocks obtained by allocation that never fails (a refused
 * request is repeated after 1 ms for as long as it takes).
 */
#ifndef SESENC_BASE_OMSET_PELVO_EXT_INC_IMPL_SVALLOC_H
#define SESENC_BASE_OMSET_PELVO_EXT_INC_IMPL_SVALLOC_H

#include <cstddef>
#include <cstdint>

#include "base/omset/om_sv.h"

/* n rounded up to a multiple of 16; n is at most OM_SV_SIZE_MAX. */
constexpr uint64_t sv_align(uint64_t n)
{
    return (n + 15) & ~uint64_t{15};
}

/* True for sizes that do not fit inline. */
constexpr bool sv_isoverflow(uint64_t n)
{
    return n > OM_SV_INLINE_MAX;
}

/* A block of size bytes; label names the place asking (diagnostic only). */
void *ctor_nodep_do_nofail_create(size_t size, const char *label);
/* block resized to size bytes, content kept up to the smaller size. */
void *ctor_nodep_do_nofail_resize(void *block, size_t size, const char *label);

/* Heap form accessors; valid only on a heap vector (byte 31 FFh). */
uint8_t *sv_heap_ptr(const om_sv *v);
uint64_t sv_heap_size(const om_sv *v);
bool sv_is_heap(const om_sv *v);

/* Writes the size into the current form without changing form. */
void sv_set_size(om_sv *v, uint64_t n);

/* Allocates (old_cap 0) or resizes the heap block to new_cap bytes and marks
 * the heap form; the size field is left to the caller. */
void sv_alloc(om_sv *v, uint64_t old_cap, uint64_t new_cap);

/* Releases the heap block of a heap vector; the vector is then inline and
 * empty. */
void sv_dealloc(om_sv *v);

/* Moves v to the heap form with room for n (> 31) bytes, or resizes its
 * block when the rounded capacity changes; then stores n as the size. */
void sv_setup_dyna(om_sv *v, uint64_t n);

#endif
