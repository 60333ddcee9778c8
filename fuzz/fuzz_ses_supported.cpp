/* The supported diagnostic pages decoder (page 00h) on arbitrary bytes. */
#include "fuzz/fuzz_ses_pages.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_ses::Enc e;
    fuzz_ses::Page p(data, size);
    if (ses_decode_supported_page(p.buf.data, static_cast<uint32_t>(size), e.enc) == 0) {
        /* Every listed code is in the bitmap. */
        for (size_t i = 4; i < size && i < 4 + (size_t{data[2]} << 8 | data[3]); i++)
            if (kaSeaIsSesPageSupport(e.enc, data[i]) != 1)
                std::abort();
    }
    return 0;
}
