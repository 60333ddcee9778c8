/*
 * Reads and writes the two forms of a vector's 32 raw bytes and manages the heap block behind the
 * larger one. sv_setup_dyna compares rounded capacities, calls sv_alloc if a block must be made or
 * resized, and then stores the size.
 */
#include "base/omset/pelvo_ext_inc/impl/svalloc.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

namespace {

void s_sleep_1ms()
{
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

void s_set_ptr(om_sv *v, uint8_t *p)
{
    std::memcpy(v->raw, &p, sizeof p);
}

} // namespace

void *ctor_nodep_do_nofail_create(size_t size, const char * /*label*/)
{
    for (;;) {
        // malloc(0) may return null, which would keep this loop running forever, so at least one
        // byte is requested.
        if (void *p = std::malloc(size ? size : 1))
            return p;
        s_sleep_1ms();
    }
}

void *ctor_nodep_do_nofail_resize(void *block, size_t size, const char * /*label*/)
{
    for (;;) {
        if (void *p = std::realloc(block, size ? size : 1))
            return p;
        s_sleep_1ms(); /* block is still valid and still ours */
    }
}

bool sv_is_heap(const om_sv *v)
{
    return v->raw[31] == OM_SV_HEAP_MARK;
}

uint8_t *sv_heap_ptr(const om_sv *v)
{
    uint8_t *p;
    // The pointer is copied bytewise because raw is an array of bytes, not a pointer object.
    std::memcpy(&p, v->raw, sizeof p);
    return p;
}

uint64_t sv_heap_size(const om_sv *v)
{
    uint64_t n;
    std::memcpy(&n, v->raw + 8, sizeof n);
    return n;
}

void sv_set_size(om_sv *v, uint64_t n)
{
    if (sv_is_heap(v))
        std::memcpy(v->raw + 8, &n, sizeof n);
    else
        v->raw[31] = static_cast<uint8_t>(n);
}

void sv_alloc(om_sv *v, uint64_t old_cap, uint64_t new_cap)
{
    uint8_t *p = old_cap == 0
        ? static_cast<uint8_t *>(ctor_nodep_do_nofail_create(new_cap, "svalloc.create"))
        : static_cast<uint8_t *>(ctor_nodep_do_nofail_resize(sv_heap_ptr(v), new_cap,
                                                             "svalloc.resize"));
    s_set_ptr(v, p);
    // The mark must be in place before sv_set_size runs, or the size would be written to byte 31
    // as an inline one.
    v->raw[31] = OM_SV_HEAP_MARK;
}

void sv_dealloc(om_sv *v)
{
    if (sv_is_heap(v))
        std::free(sv_heap_ptr(v));
    std::memset(v->raw, 0, sizeof v->raw);
}

void sv_setup_dyna(om_sv *v, uint64_t n)
{
    if (!sv_is_heap(v)) {
        /* Inline content is not carried over. */
        sv_alloc(v, 0, sv_align(n));
    } else if (sv_align(sv_heap_size(v)) != sv_align(n)) {
        // From 33 to 48 bytes the block stays at 48; from 33 to 49 it is resized to 64. The old
        // size must still be stored here, as the old capacity is worked out from it.
        sv_alloc(v, sv_align(sv_heap_size(v)), sv_align(n));
    }
    sv_set_size(v, n);
}
