#include "ses_enc/enc_mgr/ka_mon_util.h"

#include <cstring>

#include "base/om_log.h"
#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_elem.h"

namespace ka_mon {

int status_rule(const kaSeaElem *elem)
{
    // Byte 0 may be read just when the view holds the status.
    if (!elem || !ka_sea_view_holds(elem->elem_stat, 4))
        return -17;
    return ses_status_code_rule(elem->elem_stat.data[0]);
}

int page_current(kaSeaEnc *enc, uint32_t page_code)
{
    return om_ses_generation_check(enc, page_code) == KA_SEA_ERR_GEN_CHANGED ? KA_SEA_ERR_GEN_CHANGED : 0;
}

int desc_text(kaSeaEnc *enc, const kaSeaElem *elem, char *buf, uint32_t max, uint32_t *text_len)
{
    if (const int rc = page_current(enc, KA_SEA_DPC_ELEM_DESC))
        return rc;
    return ses_get_elem_desc_text(enc, elem, buf, max, text_len);
}

void id_string(const char (&id)[48], uint32_t type, char *buf, uint32_t *len)
{
    // Without a terminator n is 49; it is cut to 48, and the last character gives way to the NUL.
    uint32_t n = static_cast<uint32_t>(strnlen(id, sizeof id)) + 1;
    if (n > sizeof id) {
        KA_LOG_WARN("[%s, %d] real len truncate, elem_type:%d, real_len:%d", __FILE__, __LINE__,
                    static_cast<int>(type), static_cast<int>(n));
        n = sizeof id;
    }
    *len = n;
    if (buf) {
        std::memcpy(buf, id, n - 1);
        buf[n - 1] = '\0';
    }
}

void assert_report(kaSeaEnc *enc, const kaSeaElem *elem, const char *file, int line, const char *cond)
{
    KA_LOG_WARN("%s:%d Assertion fail. '%s'", file, line, cond);
    if (elem) {
        KA_LOG_WARN("Error Element:");
        ses_dump_element(elem);
    }
    if (enc)
        ses_dumpSesEnc(enc);
}

} // namespace ka_mon
