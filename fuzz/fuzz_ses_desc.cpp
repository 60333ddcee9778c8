/* The element descriptor walk (page 07h) and the descriptor reads, on a
 * configuration and a descriptor page of arbitrary bytes. */
#include "fuzz/fuzz_ses_pages.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_ses::Enc e;
    const uint8_t *rest = nullptr;
    size_t rest_len = 0;
    if (!fuzz_ses::load_config(e.enc, data, size, &rest, &rest_len))
        return 0;
    fuzz_ses::Page desc(rest, rest_len);
    ses_decode_desc_page(&desc.buf, e.enc);
    char text[64];
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++)
        for (uint32_t j = 0; j < kaSeaGetElemCount(e.enc, t); j++)
            ses_get_element_desc(e.enc, j, text, sizeof text, t);
    ses_dumpSesEnc(e.enc);
    return 0;
}
