/* The configuration page decoder (page 01h) on arbitrary bytes, then every
 * read of the model it built. */
#include "fuzz/fuzz_ses_pages.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_ses::Enc e;
    fuzz_ses::Page p(data, size);
    if (ses_decode_configuration_page(&p.buf, e.enc) != 0)
        return 0;
    char eli[16];
    ses_enclosure_get_info(e.enc, eli);
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++) {
        uint32_t len = 0;
        ses_get_type_text(e.enc, t, &len);
        for (uint32_t j = 0; j < kaSeaGetElemCount(e.enc, t); j++)
            index2type(e.enc, j);
    }
    return 0;
}
