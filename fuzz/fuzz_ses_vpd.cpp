/* The unit serial number decoder (VPD 80h) on arbitrary bytes. */
#include "fuzz/fuzz_ses_pages.h"
#include "ses_enc/ses/ka_ses_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_ses::Enc e;
    fuzz_ses::Page p(data, size);
    if (ses_decode_sn_vpd_page(&p.buf, e.enc) == 0 && e.enc->unit_sn.len + 4 != size)
        std::abort();
    return 0;
}
