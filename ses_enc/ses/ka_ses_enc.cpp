#include "ses_enc/ses/ka_ses_enc.h"

uint32_t kaSeaGetEncType(kaSeaEnc *enc)
{
    return enc ? enc->enc_type : 7;
}

uint32_t kaSeaSetEncType(kaSeaEnc *enc, uint32_t type)
{
    if (!enc)
        return 2;
    enc->enc_type = static_cast<uint8_t>(type);
    return 0;
}

uint32_t kaSeaSetSesEncOwner(kaSeaEnc *enc, void *owner)
{
    if (!enc)
        return 2;
    enc->owner = owner;
    return 0;
}

uint32_t kaSeaGetCliPageNo(kaSeaEnc *enc)
{
    return enc ? enc->cli_page : 0xFFFFFFFFu;
}

uint32_t kaSeaSetCliPageNo(kaSeaEnc *enc, uint32_t page)
{
    if (!enc)
        return 2;
    enc->cli_page = static_cast<uint8_t>(page);
    return 0;
}

uint32_t om_get_enc_global_index(kaSeaEnc *enc)
{
    return enc ? enc->mgr_id : 2;
}
