/*
 * Gives callers their view of a filled enclosure handle, partly from its own fields and partly by
 * forwarding to the element and inventory layers. The getters for the unit serial number, disk
 * list and entity lists hand out the handle's own storage, so those pointers show later changes
 * and end with kaSeaEncDestroy.
 */
#include "ses_enc/enc_mgr/ka_enc_info.h"

#include <cassert>

#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/ses/ka_ses_elem.h"

uint32_t kaSeaGetSystemBoardEntityId(kaSeaEnc *enc)
{
    assert(enc != nullptr);
    // Only bit 0 decides: id 5 gives 0, id 6 gives 1.
    return (enc->rel_es_proc_id & 1) ? 0 : 1;
}

const uint8_t *kaSeaGetStdEncDesc(kaSeaEnc *enc)
{
    return ses_get_std_enc_des(enc);
}

int kaSeaGetSesEncSn(kaSeaEnc *enc, char *buf, uint32_t len)
{
    // len is this function's own copy, so a count written back through the pointer does not reach
    // the caller.
    return ses_get_enc_sn(enc, buf, &len);
}

int kaSeaGetSesEncPn(kaSeaEnc *enc, char *buf, uint32_t len)
{
    return ses_get_enc_pn(enc, buf, &len);
}

int kaSeaGetSesEncRevision(kaSeaEnc *enc, char *buf, uint32_t len)
{
    return ses_get_enc_revision(enc, buf, &len);
}

kaSeaDataBuf *kaSeaGetSesEncStdUnistSn(kaSeaEnc *enc)
{
    return enc ? &enc->unit_sn : nullptr;
}

kaSeaEleInvInfoList *kaSeaGetEntityInv(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type)
{
    /* The drive list stays empty, so no drive record is ever in range. */
    kaSeaElem *elem = nullptr;
    if (ses_getCommonEntityElem(enc, instance, enti_type, &elem) != 0 || !elem)
        return nullptr;
    return &elem->inv;
}

list_head *kaSeaGetHddList(kaSeaEnc *enc)
{
    return enc ? &enc->hdd_list : nullptr;
}

int kaSeaGetEncDevHandle(kaSeaEnc *enc)
{
    return enc ? enc->fd : -1;
}

kaSeaEntityList *kaSeaGetEntityList(kaSeaEnc *enc, uint32_t enti_type)
{
    if (!enc || enti_type >= KA_SES_ENTI_TYPE_NUM)
        return nullptr;
    return &enc->enti_lists[enti_type];
}

const char *kaSeaGetEncTypeString(kaSeaEnc *enc)
{
    if (!enc)
        return "Unkown  JBOD";
    return enc_encType2Str(enc->enc_type);
}
