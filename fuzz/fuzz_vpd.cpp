/* Device identification page 83h on arbitrary bytes, every selection: each
 * key comes from a designator inside the page. The decoder prints malformed
 * designators in hex, which most inputs have: that output is discarded. */
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz/fuzz_quiet.h"
#include "sg_parser/kaSeaSgVpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *page = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(page, data, size);
    const fuzz_quiet::Quiet quiet;
    for (int selection : {0, 1, 2, 4, 7, 32}) {
        list_head ids;
        list_init(&ids);
        decode_id_vpd(page, static_cast<int>(size), selection, 1, 0, &ids);
        size_t n = 0;
        for (list_head *p = ids.next; p != &ids; p = p->next)
            n++;
        /* A key takes a designator of 8 bytes and its 4-byte header at
         * least (a relative port: 4 and 4), once per pass. */
        if (n > 3 * (size / 8))
            std::abort();
        kaSgVpdFreeIds(&ids);
    }
    std::free(page);
    return 0;
}
