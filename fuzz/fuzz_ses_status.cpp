/* The status walks of pages 02h and 05h and every element decoder, on a
 * configuration and a status page of arbitrary bytes; then the threshold
 * walk over the same bytes and the walks of the two out-going buffers. */
#include "fuzz/fuzz_ses_pages.h"
#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_ses::Enc e;
    const uint8_t *rest = nullptr;
    size_t rest_len = 0;
    if (!fuzz_ses::load_config(e.enc, data, size, &rest, &rest_len))
        return 0;
    fuzz_ses::Page stat(rest, rest_len), thresh(rest, rest_len);
    ses_decode_enc_status_page(&stat.buf, e.enc);
    ses_decode_threshold_status_page(&thresh.buf, e.enc);
    if (ses_alloc_control_page(e.enc, 0x02, static_cast<uint32_t>(rest_len)) == 0)
        ses_init_enc_ctrl_page(&e.enc->pages[KA_SEA_PAGE_ENC_CTRL], e.enc);
    if (ses_alloc_control_page(e.enc, 0x05, static_cast<uint32_t>(rest_len)) == 0)
        ses_init_threshold_ctrl_page(&e.enc->pages[KA_SEA_PAGE_THRESH_OUT], e.enc);
    /* On an element the walks left without a status or threshold view
     * every decoder fails its first check and logs it, the same way for
     * each: a large model whose pages end early would spend most of the
     * input there. Every element with a view meets every decoder; of those
     * without, a small model decodes all, a larger one the first (all of
     * them in the heavy pass). */
    const bool heavy = fuzz_ses::heavy_pass(e.enc, data, size);
    bool viewless_seen = false;
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++) {
        element_defalut_control(e.enc, t);
        threshold_default(e.enc, t);
        for (uint32_t j = 0; j < kaSeaGetElemCount(e.enc, t); j++) {
            kaSeaElem *el = nullptr;
            if (s_get_enc_elem(e.enc, j, t, &el) != 0)
                std::abort();
            if (!ka_sea_view_holds(el->elem_stat, 4) && !ka_sea_view_holds(el->threshold_stat, 4)) {
                if (!heavy && viewless_seen)
                    continue;
                viewless_seen = true;
            }
            kaSeaEnclosureStatus es;
            kaSeaCanisterStatus cs;
            kaSeaPsuInfo ps;
            kaSeaCoolingInfo co;
            kaSeaTempInfo te;
            kaSeaVoltageInfo vo;
            kaSeaHddSlotStatus hs;
            ses_get_enclosure_status(nullptr, &es, el);
            ses_get_canister_status(nullptr, &cs, el);
            ses_get_psu_info(nullptr, &ps, el);
            ses_get_cooling_info(nullptr, &co, el);
            ses_get_temp_info(nullptr, &te, el);
            ses_get_voltage_info(nullptr, &vo, el);
            ses_get_hddslot_status(nullptr, &hs, el);
        }
    }
    return 0;
}
