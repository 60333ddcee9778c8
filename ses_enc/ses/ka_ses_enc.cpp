#include "ses_enc/ses/ka_ses_enc.h"

#include <cstdlib>

#include "ses_enc/ses/ka_diag_page.h"

uint32_t kaSeaGetEncType(kaSeaEnc *enc)
{
    return enc ? enc->enc_type : uint32_t{KA_SEA_ENC_TYPE_UNKNOWN};
}

uint32_t kaSeaSetEncType(kaSeaEnc *enc, uint32_t type)
{
    if (!enc)
        return KA_SEA_INVALID;
    enc->enc_type = static_cast<uint8_t>(type);
    return 0;
}

uint32_t kaSeaSetSesEncOwner(kaSeaEnc *enc, void *owner)
{
    if (!enc)
        return KA_SEA_INVALID;
    enc->owner = owner;
    return 0;
}

uint32_t kaSeaGetCliPageNo(kaSeaEnc *enc)
{
    return enc ? enc->cli_page : KA_SEA_CLI_PAGE_NONE;
}

uint32_t kaSeaSetCliPageNo(kaSeaEnc *enc, uint32_t page)
{
    if (!enc)
        return KA_SEA_INVALID;
    enc->cli_page = static_cast<uint8_t>(page);
    return 0;
}

uint32_t om_get_enc_global_index(kaSeaEnc *enc)
{
    return enc ? enc->mgr_id : uint32_t{KA_SEA_INVALID};
}

void ses_release_enc_model(kaSeaEnc *enc)
{
    if (!enc)
        return;
    if (enc->unit_sn.data && enc->unit_sn.len > 0)
        kaSeaRelDataBuf(&enc->unit_sn);
    for (auto &p : enc->pages) {
        std::free(p.data);
        // Clearing the record after the free lets a second release run harmlessly on null
        // pointers.
        p = kaSeaPageBuf{};
    }
    for (auto &g : enc->groups) {
        std::free(g.elems);
        g = kaSeaElemGroup{};
    }
    for (auto &l : enc->enti_lists) {
        std::free(l.entitys);
        l.entitys = nullptr;
        l.count = 0;
    }
    for (auto &l : enc->sens_lists) {
        std::free(l.sensors);
        l.sensors = nullptr;
        l.count = 0;
    }
    // This view pointed into a page buffer freed above, so it is unset, not freed.
    enc->logic_id = kaSeaPageBuf{};
    /* A handle that was never created through kaSeaEncCreate may have no
     * list head yet. */
    if (enc->hdd_list.next) {
        list_head *n = enc->hdd_list.next;
        while (n != &enc->hdd_list) {
            // The successor is read first because the free destroys the link.
            list_head *next = n->next;
            std::free(list_entry(n, kaSeaHddElem, link));
            n = next;
        }
    }
    list_init(&enc->hdd_list);
}
