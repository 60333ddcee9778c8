#include "tools/upgrade/ka_fw_upgrade_mgr.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"
#include "ses_enc/ses/ka_ses_enc.h"
#include "tools/upgrade/ka_enc_reset_link.h"

namespace {

kaFwUpgradMgr g_fwUpgradMgr;

void s_copy_path(char *dst, const char *src, size_t size)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

/* Descriptor and revision of the upgrade record from the handle. */
void s_take_handle(kaFwUpgradMgr *mgr, kaSeaEnc *enc)
{
    mgr->enc = enc;
    mgr->upgrade.fd = kaSeaGetEncDevHandle(enc);
    std::memset(mgr->upgrade.revision, 0, sizeof mgr->upgrade.revision);
    kaSeaGetSesEncRevision(enc, mgr->upgrade.revision, KA_FW_MGR_REVISION_LEN);
}

} // namespace

kaFwUpgradMgr *kaGetFwUpgradMgr(void)
{
    return &g_fwUpgradMgr;
}

int kaInitFwUpgradMgr(kaSeaEnc *enc, const char *file)
{
    kaFwUpgradMgr *mgr = &g_fwUpgradMgr;
    const time_t now = std::time(nullptr);
    std::memset(mgr, 0, sizeof *mgr);
    list_init(&mgr->upgrade.image_list);
    mgr->enc = enc;
    if (file)
        s_copy_path(mgr->file_path, file, sizeof mgr->file_path);
    mgr->session_id = static_cast<uint16_t>(now & 0xFFFF);

    /* The scratch directory is private: made with mode 0700, and refused when
     * a component is a link, not a directory or someone else's. */
    int result = 0;
    const int dirfd = ses_open_private_dir(KA_SEA_SCRATCH_PARENT, KA_SEA_SCRATCH_REL);
    if (dirfd < 0)
        result = -1;
    else
        close(dirfd);

    if (kaSeaFmtTimeString2) {
        char stamp[32] = "";
        kaSeaFmtTimeString2(stamp, sizeof stamp);
        std::snprintf(mgr->restore_path, sizeof mgr->restore_path, "%s/%s/fru_restore_%s.conf",
                      KA_SEA_SCRATCH_PARENT, KA_SEA_SCRATCH_REL, stamp);
    }

    s_take_handle(mgr, enc);
    mgr->upgrade.enc_type = kaSeaGetEncType(enc);

    if (!kaSeaSetEncDefaultSn)
        return result != 0 ? result : 17;
    const uint32_t sn_rc = kaSeaSetEncDefaultSn(&mgr->default_sn);
    return result != 0 ? result : static_cast<int>(sn_rc);
}

void kaReInitFwUpgradMgr(kaSeaEnc *enc)
{
    s_take_handle(&g_fwUpgradMgr, enc);
}

void kaDestoryFwUpgradMgr(void)
{
    kaFwUpgradMgr *mgr = &g_fwUpgradMgr;
    if (mgr->upgrade.image_list.next)
        kaSeaFwImageListDestroy(&mgr->upgrade.image_list);
    if (mgr->enc_sn.len > 0)
        kaSeaRelDataBuf(&mgr->enc_sn);
    if (mgr->default_sn.len > 0)
        kaSeaRelDataBuf(&mgr->default_sn);
}
