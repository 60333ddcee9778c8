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
    /* A read of an element the walk left without a descriptor fails its
     * check, and the failed-check report dumps the whole model: reading all
     * of them costs the square of the model. Every element that has a
     * descriptor is read, and must succeed; of the others a small model
     * reads all, the heavy pass of a larger one the first. The whole-model
     * dump at the end is the heavy pass's too. */
    const bool small = fuzz_ses::elem_total(e.enc) <= fuzz_ses::kSmallModel;
    const bool heavy = fuzz_ses::heavy_pass(e.enc, data, size);
    bool failed_read = false;
    char text[64];
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++)
        for (uint32_t j = 0; j < kaSeaGetElemCount(e.enc, t); j++) {
            kaSeaElem *el = nullptr;
            if (s_get_enc_elem(e.enc, j, t, &el) != 0)
                std::abort();
            if (!el->desc.data) {
                if (!small && (!heavy || failed_read))
                    continue;
                failed_read = true;
            }
            const int rc = ses_get_element_desc(e.enc, j, text, sizeof text, t);
            if ((rc == 0) != (el->desc.data != nullptr))
                std::abort();
        }
    if (heavy)
        ses_dumpSesEnc(e.enc);
    return 0;
}
