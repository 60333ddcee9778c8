/* Page 0Ah on arbitrary bytes after a fuzzed configuration: the result is
 * one of the decode's codes, and every disk record's slot number lies below
 * the device-slot entities. Input: [2-byte length][page 01h][page 0Ah]. */
#include <cstdlib>

#include "fuzz/fuzz_ses_pages.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_ses::Enc e;
    const uint8_t *rest = nullptr;
    size_t rest_len = 0;
    if (!fuzz_ses::load_config(e.enc, data, size, &rest, &rest_len))
        return 0;
    ses_buildEntiSensTypeList(e.enc);
    fuzz_ses::Page p(rest, rest_len);
    const int rc = ses_decode_add_elem_desc_page(&p.buf, e.enc);
    if (rc != 0 && rc != KA_SEA_SHORT_PAGE && rc != KA_SEA_AES_NO_MODEL)
        std::abort();
    for (list_head *n = e.enc->hdd_list.next; n != &e.enc->hdd_list; n = n->next)
        if (list_entry(n, kaSeaHddElem, link)->slot_no >= e.enc->enti_lists[0].count)
            std::abort();
    return 0;
}
