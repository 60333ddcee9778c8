#include "tools/upgrade/ka_fw_upgrade_mgr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"
#include "ses_enc/ses/ka_ses_enc.h"
#include "tools/utility/ka_enc_reset.h"

namespace {

kaFwUpgradMgr g_fwUpgradMgr;

/* The lock that keeps the session id this process's own. */
int g_session_lock = -1;
char g_session_lock_name[16];

/* Takes the lock of a session id, "<id>.lock" in the scratch directory, for
 * the life of the process: two runs in the same second must not share an
 * unpack directory (each removes what it finds there). A lock file that was
 * unlinked after it was opened is not the one in place: taken again. */
bool s_lock_session(int dirfd, uint16_t id)
{
    char name[sizeof g_session_lock_name];
    std::snprintf(name, sizeof name, "%u.lock", static_cast<unsigned>(id));
    for (int tries = 0; tries < 4; tries++) {
        const int fd = openat(dirfd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev && S_ISREG(held.st_mode)) {
            g_session_lock = fd;
            std::memcpy(g_session_lock_name, name, sizeof name);
            return true;
        }
        close(fd);
    }
    return false;
}

/* The session id: the low 16 bits of the time, or the next one that no
 * running sesfwup holds. */
uint16_t s_claim_session(int dirfd, uint16_t from)
{
    for (uint32_t i = 0; i <= 0xFFFF; i++) {
        const uint16_t id = static_cast<uint16_t>(from + i);
        if (s_lock_session(dirfd, id))
            return id;
    }
    return from;
}

void s_release_session(void)
{
    if (g_session_lock < 0)
        return;
    const int dirfd = ses_open_private_dir(KA_SEA_SCRATCH_PARENT, KA_SEA_SCRATCH_REL);
    if (dirfd >= 0) {
        unlinkat(dirfd, g_session_lock_name, 0);
        close(dirfd);
    }
    close(g_session_lock);
    g_session_lock = -1;
}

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
    if (dirfd < 0) {
        result = -1;
    } else {
        s_release_session();
        mgr->session_id = s_claim_session(dirfd, mgr->session_id);
        close(dirfd);
    }

    char stamp[32] = "";
    kaSeaFmtTimeString2(stamp, sizeof stamp);
    std::snprintf(mgr->restore_path, sizeof mgr->restore_path, "%s/%s/fru_restore_%s.conf", KA_SEA_SCRATCH_PARENT,
                  KA_SEA_SCRATCH_REL, stamp);

    s_take_handle(mgr, enc);
    mgr->upgrade.enc_type = kaSeaGetEncType(enc);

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
    s_release_session();
}
