#include "ses_enc/enc_mgr/ka_fw_upgrade.h"

#include <cstdio>
#include <string>

#include "base/om_log.h"
#include "base/om_reason.h"
#include "base/om_util.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"

namespace {

// Searched row by row, so the order is free. The status values have gaps, for instance between 2
// and 4, so they cannot serve as an index.
constexpr struct {
    int status;
    const char *text;
} sesUpgradeStatus2StrTab[] = {
    {SEA_FW_UPGRADE_IDLE, "SEA_FW_UPGRADE_IDLE."},
    {SEA_FW_UPGRADE_DL_IMAGE_IN_PROGRESS, "SEA_FW_UPGRADE_DL_IMAGE_IN_PROGRESS."},
    {SEA_FW_UPGRADE_DL_IMAGE_SUCCESS, "SEA_FW_UPGRADE_DL_IMAGE_SUCCESS."},
    {SEA_FW_UPGRADE_DL_IMAGE_FAIL, "SEA_FW_UPGRADE_DL_IMAGE_FAIL."},
    {SEA_FW_UPGRADE_CHK_IMAGE_IN_PROGRESS, "SEA_FW_UPGRADE_CHK_IMAGE_IN_PROGRESS."},
    {SEA_FW_UPGRADE_CHK_IMAGE_SUCCESS, "SEA_FW_UPGRADE_CHK_IMAGE_SUCCESS."},
    {SEA_FW_UPGRADE_CHK_IMAGE_FAIL, "SEA_FW_UPGRADE_CHK_IMAGE_FAIL."},
    {SEA_FW_UPGRADE_BURN_NV_FLASH_IN_PROGRESS, "SEA_FW_UPGRADE_BURN_NV_FLASH_IN_PROGRESS."},
    {SEA_FW_UPGRADE_BURN_NV_FLASH_SUCCESS, "SEA_FW_UPGRADE_BURN_NV_FLASH_SUCCESS."},
    {SEA_FW_UPGRADE_BURN_NV_FLASH_FAIL, "SEA_FW_UPGRADE_BURN_NV_FLASH_FAIL."},
    {SEA_FW_UPGRADE_WHOLE_PROCESS_SUCCESS, "SEA_FW_UPGRADE_WHOLE_PROCESS_SUCCESS."},
    {SEA_FW_ACTIVE_SUCCESS, "SEA_FW_ACTIVE_SUCCESS."},
    {SEA_FW_UPGRADE_ROLLBACK_SUCCESS, "SEA_FW_UPGRADE_ROLLBACK_SUCCESS."},
    {SEA_FW_UPGRADE_ROLLBACK_FAIL, "SEA_FW_UPGRADE_ROLLBACK_FAIL."},
};

// Valid only for nodes inside an item. The list head sits in kaSeaFwUpgrade, so each loop has to
// stop at the head before calling this.
kaSeaFwImageItem *s_item(list_head *node)
{
    return list_entry(node, kaSeaFwImageItem, list);
}

bool s_toggled_type(const kaSeaFwImageItem *item)
{
    return item->image_type == KA_SEA_IMAGE_UVT_CFG || item->image_type == KA_SEA_IMAGE_UVT;
}

/* uvt_cfg is the configuration partition (1), uvt the image partition (0). */
int s_selector(const kaSeaFwImageItem *item)
{
    return item->image_type == KA_SEA_IMAGE_UVT_CFG ? 1 : 0;
}

/* The line after a toggle that may or may not have been applied. */
void s_warn_unknown(const char *type)
{
    // The failure line may still be buffered in stdout; flushing it first keeps it ahead of the
    // warning when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: Toggle [ %s ] partition result unknown, check its boot flag!\n",
                 type);
}

/* One toggle, its line, and the warning when its outcome is unknown. */
int s_toggle_once(const kaSeaFwUpgrade *up, int selector, const char *type, const char *label)
{
    // Enclosure type 5 is passed on as a flag that picks the toggle page; the selector picks the
    // partition.
    const int rc = ses_firmware_toggle(up->fd, up->enc_type == 5, selector);
    if (rc == 0) {
        std::printf("Toggle %s[ %s ] partition in JBOD Successfully\n", label, type);
        return 0;
    }
    std::printf("Toggle %s[ %s ] partition in JBOD Failed\n", label, type);
    if (rc == -1)
        s_warn_unknown(type);
    return rc;
}

/* Up to three tries; a -1 (the toggle may have been applied) ends them. */
int s_toggle_tries(const kaSeaFwUpgrade *up, const kaSeaFwImageItem *item, const char *label)
{
    const char *type = kaSeaImageType2Str(item->image_type);
    int rc = 0;
    // Results 5, 5, 0 give 0 on the third try, while 5, -1 stop at the second. The undo pass uses
    // this same toggle, so repeating one that did take effect could switch the partition back.
    // Otherwise the result of the last try is returned.
    for (int t = 0; t < KA_SEA_FW_TOGGLE_TRIES; t++) {
        rc = s_toggle_once(up, s_selector(item), type, label);
        if (rc == 0 || rc == -1)
            break;
    }
    return rc;
}

/* Why a download failed, on standard error: the enclosure's own status
 * when it did not take the image. Nothing is activated after it. */
void s_tell_download_failure(const kaSeaFwImageItem *item, const char *type, int rc)
{
    const kaSeaEncUpgradePrivPara &p = item->priv;
    /* The name the package's image list gave it, shown safe. */
    const std::string shown = om_printable(om_base_name(item->path));
    const char *file = shown.c_str();
    std::fflush(stdout);
    if (rc == KA_SEA_FW_NOT_TAKEN && p.dl_status_rc == 0)
        std::fprintf(stderr, "Error: the enclosure did not take the %s image %s: %s (download status %02Xh, "
                             "additional %02Xh)\n",
                     type, file, ses_dl_status2str(p.dl_status), p.dl_status, p.dl_additional);
    else if (rc == KA_SEA_FW_NOT_TAKEN)
        std::fprintf(stderr, "Error: the download status of the %s image %s could not be read (%d): "
                             "it does not count as taken\n",
                     type, file, p.dl_status_rc);
    else if (rc == KA_SEA_FW_NO_IMAGE || rc == KA_SEA_FW_READ_FAILED)
        std::fprintf(stderr, "Error: the %s image %s could not be read whole (%d), nothing sent of it\n", type,
                     file, rc);
    else
        std::fprintf(stderr, "Error: the transfer of the %s image %s failed (%d)\n", type, file, rc);
}

void s_log_item(const char *what, const kaSeaFwImageItem *item)
{
    KA_LOG_INFO("upgrade: Do fw %s, file %s, imageType = %d, upgradeMethod = %d, buffer id = %d",
                what, item->path, static_cast<int>(item->image_type),
                static_cast<int>(item->upgrade_method), item->buffer_id);
}

} // namespace

int kaSeaEncDoFwUpgradeDownload(kaSeaFwUpgrade *upgrade)
{
    if (!upgrade)
        return 2;
    for (list_head *n = upgrade->image_list.next; n != &upgrade->image_list; n = n->next) {
        kaSeaFwImageItem *item = s_item(n);
        const char *type = kaSeaImageType2Str(item->image_type);
        KA_LOG_INFO("upgrade: Do fw upgrade, file %s, imageType = %s, upgradeMethod = %d, "
                    "buffer id = %d",
                    item->path, type, static_cast<int>(item->upgrade_method), item->buffer_id);
        std::printf("Download  [ %s ] image to JBOD Begin...\n", type);
        std::fflush(stdout);
        const int rc = ses_firmware_download(upgrade->fd, &item->priv);
        if (rc != 0) {
            std::printf("Download %s image to JBOD Faild!\n", type);
            s_tell_download_failure(item, type, rc);
            KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(rc));
            return rc;
        }
        std::printf("Download %s image to JBOD Successfully!\n", type);
    }
    return 0;
}

int kaSeaEncDoFwUpgradeReset(kaSeaFwUpgrade *upgrade, kaSeaResetOutcome *outcome)
{
    if (outcome)
        *outcome = KA_SEA_RESET_REFUSED;
    if (!upgrade || list_empty(&upgrade->image_list))
        return 17;
    const kaSeaFwImageItem *last = s_item(upgrade->image_list.prev);
    KA_LOG_INFO("upgrade: Do fw Reset ...");
    int rc;
    if (last->upgrade_method == KA_SEA_UPGRADE_WRITE_BUFFER)
        rc = ses_enc_wb_reset(upgrade->fd, &last->priv);
    else if (last->upgrade_method == KA_SEA_UPGRADE_STRING_OUT)
        rc = ses_enc_reset(upgrade->fd, &last->priv);
    else
        rc = 17;
    if (outcome)
        *outcome = kaSeaResetOutcomeOf(rc);
    KA_LOG_INFO("upgrade: Do fw Reset Done!");
    return rc;
}

bool ses_fw_list_toggles_twice(const kaSeaFwUpgrade *upgrade, const kaSeaFwImageItem **first,
                               const kaSeaFwImageItem **second)
{
    const list_head *head = &upgrade->image_list;
    for (list_head *a = head->next; a != head; a = a->next) {
        const kaSeaFwImageItem *x = s_item(a);
        if (!s_toggled_type(x))
            continue;
        for (list_head *b = a->next; b != head; b = b->next) {
            const kaSeaFwImageItem *y = s_item(b);
            if (y->image_type != x->image_type)
                continue;
            if (first)
                *first = x;
            if (second)
                *second = y;
            return true;
        }
    }
    return false;
}

int kaSeaEncDoFwUpgradeMarkDeferMc(kaSeaFwUpgrade *upgrade)
{
    if (!upgrade)
        return 2;
    if (ses_fw_list_toggles_twice(upgrade, nullptr, nullptr)) {
        KA_LOG_CRIT("image list toggles one kind twice: nothing toggled");
        return 17;
    }
    list_head *head = &upgrade->image_list;
    int toggled = 0;
    int failed = 0;
    for (list_head *n = head->next; n != head; n = n->next) {
        const kaSeaFwImageItem *item = s_item(n);
        s_log_item("Activate", item);
        if (!s_toggled_type(item))
            continue;
        failed = s_toggle_tries(upgrade, item, "");
        if (failed != 0)
            break;
        toggled++;
    }
    if (failed == 0)
        return 0;

    /* Toggle back, in list order, what the first pass toggled. */
    for (list_head *n = head->next; n != head && toggled > 0; n = n->next) {
        const kaSeaFwImageItem *item = s_item(n);
        if (!s_toggled_type(item))
            continue;
        s_log_item("Activate roll back", item);
        const int rc = s_toggle_tries(upgrade, item, "Roll back ");
        if (rc != 0) {
            KA_LOG_CRIT("!!! Toggle roll back failed !!!");
            return rc;
        }
        toggled--;
    }
    return failed;
}

// The image toggle is sent even when the config toggle failed. If both fail, the config result is
// returned; with neither flag set nothing is sent and the result is 0.
int kaSeaEncTogglePartition(kaSeaFwUpgrade *upgrade, int config, int image)
{
    if (!upgrade)
        return 2;
    int first = 0;
    if (config)
        first = s_toggle_once(upgrade, 1, "uvt_cfg", "");
    if (image) {
        const int rc = s_toggle_once(upgrade, 0, "uvt", "");
        if (first == 0)
            first = rc;
    }
    return first;
}

// Makes a single try per item, unlike activation, and does not undo earlier toggles when a later
// one fails.
int kaSeaEncDoFwUpgradeRollback(kaSeaFwUpgrade *upgrade)
{
    if (!upgrade)
        return 2;
    for (list_head *n = upgrade->image_list.next; n != &upgrade->image_list; n = n->next) {
        const kaSeaFwImageItem *item = s_item(n);
        if (!s_toggled_type(item))
            continue;
        s_log_item("Rollback", item);
        const int rc =
            s_toggle_once(upgrade, s_selector(item), kaSeaImageType2Str(item->image_type), "");
        if (rc != 0) {
            KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(rc));
            return rc;
        }
    }
    return 0;
}

// Returns string constants, which the caller must not free. The fallback ends in a line feed, the
// table rows do not.
const char *kaSeaUpgradeSatus2Str(int status)
{
    for (const auto &row : sesUpgradeStatus2StrTab) {
        if (row.status == status)
            return row.text;
    }
    return "UnKonwn Upgrade Status\n";
}
