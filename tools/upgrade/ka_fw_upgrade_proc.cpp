#include "tools/upgrade/ka_fw_upgrade_proc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "base/om_util.h"
#include "scsi/om_scsi.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "tools/upgrade/ka_fru_info.h"
#include "tools/upgrade/ka_fru_restore.h"
#include "tools/utility/ka_diag_mode.h"
#include "tools/utility/ka_enc_reboot.h"
#include "tools/utility/ka_enc_reset.h"
#include "tools/utility/ka_ses_platform.h"

namespace {

constexpr int s_failed = 17;
/* Enclosure types of the Huna and Qor models, whose firmware takes the
 * "-d"/"-e" VPD reset forms without the diagnostic mode. */
constexpr uint32_t s_type_huna = 4;
constexpr uint32_t s_type_qor = 6;
/* Types 1 and 2 (the two Merl models) are packaged as type 8. */
constexpr uint32_t s_type_merl = 8;

/* Sent once: the answer is not looked at, a failed exchange is. */
int s_send_once(kaSeaEnc *enc, const char *cmd)
{
    return static_cast<int>(kaSeaExcCliSesCmd(enc, cmd, nullptr));
}

int s_send_checked(kaSeaEnc *enc, const char *cmd)
{
    return static_cast<int>(kaSeaExcCliSesCmdAndCheckResult(enc, cmd, "success"));
}

/* The VPD reset's commands one after another, the first failure ending
 * them: it is named in om_reason(), with what the commands before it did. */
struct s_vpd_steps {
    kaSeaEnc *enc;
    unsigned done = 0;
    int rc = 0;

    void send(const std::string &cmd, bool checked)
    {
        if (rc != 0)
            return;
        rc = checked ? s_send_checked(enc, cmd.c_str()) : s_send_once(enc, cmd.c_str());
        if (rc == 0) {
            done += checked ? 1 : 0;
            return;
        }
        char why[160];
        if (checked && rc == 17)
            std::snprintf(why, sizeof why, "never answered \"success\"");
        else
            kaSesToolFailureWords(rc, why, sizeof why);
        om_reason_set("%s failed (%s), %s", cmd.c_str(), why,
                      done == 0 ? "nothing was reset" : "the resets before it take effect at the next reboot");
    }
};

void s_restore_warning(const char *path)
{
    std::printf("\nWarning: Please restore vpd configuration manually from backupfile %s\n !!!", path);
    std::printf("\nCmd: ./exe_binary  -d /dev/sg_xxx -R %s\n", path);
}

/* A model as the image list names it ("huna (type 4)"), for the type
 * check's message. */
std::string s_model(uint32_t type)
{
    const kaSeaSettings *st = kaSeaSettingsGet();
    for (uint32_t i = 0; i < st->fw_platform_count; i++)
        if (st->fw_platforms[i].enc_type == type)
            return std::string(st->fw_platforms[i].name) + " (type " + std::to_string(type) + ")";
    return "an unknown model (type " + std::to_string(type) + ")";
}

/* The reset that starts a reboot: by the image list's method, or through
 * the CLI when the list is empty (nothing else restarts the enclosure then). */
kaSeaFwUpgrade *s_reset_by(kaFwUpgradMgr *mgr)
{
    return list_empty(&mgr->upgrade.image_list) ? nullptr : &mgr->upgrade;
}

uint32_t s_upgrade_reset(kaFwUpgradMgr *mgr, kaSeaResetOutcome *outcome)
{
    kaSeaFwUpgrade *upgrade = s_reset_by(mgr);
    return upgrade ? kaSeaEncUpgReset(&mgr->enc, upgrade, outcome) : kaSeaEncReset(&mgr->enc, outcome);
}

/* "uvt", "uvt_cfg and uvt", "boot, uvt_cfg and uvt": the names, in order. */
std::string s_and(const std::vector<std::string> &names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); i++)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

/* What the images of the list are now: each downloaded (saved, its
 * activation deferred) and, on the PMC platform, its boot flag toggled. */
std::string s_staged_images(kaFwUpgradMgr *mgr)
{
    std::vector<std::string> kinds;
    list_head *head = &mgr->upgrade.image_list;
    for (list_head *n = head->next; n != head; n = n->next)
        kinds.push_back(kaSeaImageType2Str(list_entry(n, kaSeaFwImageItem, list)->image_type));
    return "the new " + s_and(kinds) + (kinds.size() == 1 ? " image is" : " images are") +
           " staged for its next power-on";
}

/* Why a reset after an activation left the enclosure on its old firmware. */
std::string s_reset_failure(kaFwUpgradMgr *mgr, bool by_engine, uint32_t rc, kaSeaResetOutcome outcome)
{
    list_head *last = mgr->upgrade.image_list.prev;
    if (outcome == KA_SEA_RESET_REFUSED) {
        if (by_engine && last != &mgr->upgrade.image_list &&
            list_entry(last, kaSeaFwImageItem, list)->upgrade_method == KA_SEA_UPGRADE_MICROCODE)
            return "the microcode method has no reset request, nothing was sent";
        return "the reset request was refused or could not be sent";
    }
    if (rc == KA_SEA_REBOOT_NOT_REBOOTED)
        return outcome == KA_SEA_RESET_UNKNOWN ? "the reset request was lost and no reboot was seen"
                                               : "the enclosure took the reset request and did not reboot";
    return "result " + std::to_string(rc);
}

/* The line after a failed reset that would have activated what the run
 * staged: which step failed, and that the enclosure runs its old firmware
 * until the staged one takes over at its next power-on. */
void s_tell_reset_left(const char *step, const std::string &why, const std::string &staged)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s failed (%s): the enclosure runs its old firmware, %s\n", step, why.c_str(),
                 staged.c_str());
}

} // namespace

int kaSeaFwUpgradeDownloadProcess(kaFwUpgradMgr *mgr)
{
    if (!mgr->enc)
        return -2;
    static char unpack_dir[KA_SEA_FW_UNPACK_PATH_MAX];
    static char list_file[KA_SEA_FW_UNPACK_PATH_MAX];
    int rc = kaSeaUnpakSesFullImage(mgr->session_id, mgr->file_path, unpack_dir, list_file);
    if (rc != 0) {
        KA_LOG_CRIT("kaSeaUnpakSesFullImage faile");
        std::printf("Error: Unpak Fw Image Failed!\n");
        std::fflush(stdout);
        std::fprintf(stderr, "Error: package %s: %s, nothing sent\n", mgr->file_path, om_reason());
        return rc;
    }

    uint32_t platform = UINT32_MAX; /* matches no enclosure type */
    char version[KA_SEA_FW_VERSION_LEN] = {};
    rc = kaSeaFwImageListRetrieve(unpack_dir, list_file, &platform, version, &mgr->upgrade.image_list);
    if (rc != 0) {
        KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(rc));
        std::fflush(stdout);
        std::fprintf(stderr, "Error: Parse Fw Image List Failed!\n");
        std::fprintf(stderr, "Error: image list %s: %s, nothing sent\n", om_printable(om_base_name(list_file)).c_str(),
                     om_reason());
        return rc;
    }

    uint32_t type = kaSeaGetEncType(mgr->enc);
    if (type == 1 || type == 2)
        type = s_type_merl;
    const kaSeaFwImageItem *first = nullptr, *second = nullptr;
    if (platform != type) {
        KA_LOG_CRIT("decodeEncType JBOD is %s, fw upgrad image file is %s", enc_encType2Str(type),
                    enc_encType2Str(platform));
        std::printf("Error: Upgrrade JBOD type not match!\n");
        std::fflush(stdout);
        if (platform == UINT32_MAX)
            std::fprintf(stderr, "Error: the image list names no platform, this enclosure is %s: nothing sent\n",
                         s_model(type).c_str());
        else
            std::fprintf(stderr, "Error: the image list is for %s, this enclosure is %s: nothing sent\n",
                         s_model(platform).c_str(), s_model(type).c_str());
        rc = 2;
    } else if (kaGetSesPlatfrom() == KA_SES_PLATFORM_PMC &&
               ses_fw_list_toggles_twice(&mgr->upgrade, &first, &second)) {
        /* The second toggle of a kind would undo the first. */
        std::fflush(stdout);
        std::fprintf(stderr, "Error: the image list names two %s images (%s, %s): its partition would be toggled "
                             "twice, nothing sent\n",
                     kaSeaImageType2Str(first->image_type), om_printable(om_base_name(second->path)).c_str(),
                     om_printable(om_base_name(first->path)).c_str());
        rc = s_failed;
    } else {
        if (version[0] != '\0' && std::memcmp(version, mgr->upgrade.revision, KA_SEA_FW_VERSION_LEN) == 0)
            std::printf("Warning:Force Fw upgrad to the same version as previous: %c%c%c%c\n", version[0],
                        version[1], version[2], version[3]);
        rc = kaSeaEncDoFwUpgradeDownload(&mgr->upgrade);
        if (rc != 0) {
            KA_LOG_CRIT("kaSeaEncDoFwUpgradeDownload failed");
            std::printf("Error: Dowload Fw Failed!\n");
            std::fflush(stdout);
            std::fprintf(stderr, "Error: the package was not activated: nothing toggled or reset\n");
        }
    }
    ses_remove_tree(unpack_dir);
    return rc;
}

int kaSeaFwPartitionToggle(kaFwUpgradMgr *mgr)
{
    const int rc = kaSeaEncDoFwUpgradeMarkDeferMc(&mgr->upgrade);
    if (rc != 0) {
        KA_LOG_CRIT("kaSeaEncDoFwUpgradeMarkDeferMc failed");
        std::fflush(stdout);
        std::fprintf(stderr, "Error: the downloaded images were not activated (%d), no reset: the Toggle lines "
                             "tell which boot flags were rolled back\n",
                     rc);
    }
    return rc;
}

int kaSeaEncReboot(kaFwUpgradMgr *mgr, kaSeaResetOutcome *outcome)
{
    /* After a VPD reset the serial is the default one, which another shelf
     * may carry too: the shelf is known by its place on the host. */
    const kaSeaRebootMatch match = mgr->vpd_reset_sent ? KA_SEA_REBOOT_BY_PLACE : kaSeaRebootMatchFor(&mgr->enc_sn);
    char path[KA_SEA_NODE_NAME_SIZE] = "";
    const uint32_t rc = kaSeaEncRebootFind(&mgr->enc, s_reset_by(mgr), match, &mgr->enc_sn, path, outcome);
    if (rc != 0) {
        KA_LOG_CRIT(rc == KA_SEA_REBOOT_NOT_FOUND ? "find last upgrade enclosure  failed" : "kaSeaEncUpgReset failed");
        return static_cast<int>(rc);
    }
    std::snprintf(mgr->dev_path, sizeof mgr->dev_path, "%s", path);
    std::fflush(stdout);
    kaSeaEnc *enc = nullptr;
    const uint32_t init = kaFwUpgreadEncReopen(mgr->dev_path, &enc);
    if (init != 0) {
        KA_LOG_CRIT("kaFwUpgreadEnc reInit failed");
        std::fflush(stdout);
        std::fprintf(stderr, "Error: cannot reopen %s after reboot\n", mgr->dev_path);
        return static_cast<int>(init);
    }
    kaReInitFwUpgradMgr(enc);
    return 0;
}

int kaSeaFwVersionInquery(kaFwUpgradMgr *mgr)
{
    char rev[KA_FW_MGR_REVISION_LEN] = {};
    const int rc = kaSeaGetSesEncRevision(mgr->enc, rev, sizeof rev);
    if (rc == 0)
        std::printf("Current Fw revision is:  %c%c%c%c\n", rev[0], rev[1], rev[2], rev[3]);
    else
        std::printf("Get current Fw revision Failed\n");
    return rc;
}

int do_vpd_reset(kaFwUpgradMgr *mgr)
{
    s_vpd_steps steps{mgr->enc};
    steps.send(KA_SEA_DIAG_MODE_WORD, false);
    if (steps.rc != 0)
        return steps.rc;
    if (kaSeaGetMiddlePlainVpdFlag()) {
        steps.send("vpd reset -m 0 1", true);
        steps.send("vpd reset -m 1 1", true);
    }
    steps.send("vpd reset -c " + std::to_string(kaSeaGetSystemBoardEntityId(mgr->enc)), true);
    /* The diagnostic mode is left also after a failed reset. */
    const int exit_rc = s_send_once(mgr->enc, KA_SEA_DIAG_MODE_EXIT);
    if (steps.rc == 0 && exit_rc != 0)
        om_reason_set("%s failed (%d), the resets take effect at the next reboot", KA_SEA_DIAG_MODE_EXIT, exit_rc);
    return steps.rc != 0 ? steps.rc : exit_rc;
}

int do_qor_huna_vpd_reset(kaFwUpgradMgr *mgr)
{
    s_vpd_steps steps{mgr->enc};
    if (kaSeaGetMiddlePlainVpdFlag()) {
        steps.send("vpd reset -d 0 1", true);
        steps.send("vpd reset -d 1 1", true);
    }
    steps.send("vpd reset -e " + std::to_string(kaSeaGetSystemBoardEntityId(mgr->enc)), true);
    return steps.rc;
}

int kaSeaEncVpdReset(kaFwUpgradMgr *mgr)
{
    om_reason_clear();
    const uint32_t type = kaSeaGetEncType(mgr->enc);
    /* Whatever the answers: a reset may be pending from here on. */
    mgr->vpd_reset_sent = true;
    return (type == s_type_huna || type == s_type_qor) ? do_qor_huna_vpd_reset(mgr) : do_vpd_reset(mgr);
}

// rc gates the steps: after a recorded failure no later step runs, and the warning names the
// restore file. Only type 4 gets values written back from that file; for other types a successful
// run also ends with the warning, and the file stays.
int kaSeaEncUpgradeFullProceccAuto(kaFwUpgradMgr *mgr)
{
    const uint32_t type = kaSeaGetEncType(mgr->enc);
    const char *restore = mgr->restore_path;
    bool restored = false;
    int rc = 0;
    auto step = [](const char *title) {
        std::printf("%s\n", title);
        std::fflush(stdout);
    };

    step("Step1: store previous Vpd");
    // Fills enc_sn as well, which the first and second reboot search for.
    if ((rc = static_cast<int>(fru_info_store(mgr->enc, restore, &mgr->enc_sn))) != 0)
        KA_LOG_CRIT("fru_info_store failed");
    if (rc == 0) {
        step("Step2: Download");
        if ((rc = kaSeaFwUpgradeDownloadProcess(mgr)) != 0)
            KA_LOG_CRIT("kaSeaFwUpgradeDownloadProcess failed");
    }
    if (rc == 0) {
        step("Step3: Toggle partition");
        if ((rc = kaSeaFwPartitionToggle(mgr)) != 0)
            KA_LOG_CRIT("kaSeaFwPartitionToggle failed");
    }
    if (rc == 0) {
        step("Step4: First Reboot");
        if ((rc = kaSeaEncReboot(mgr)) != 0)
            KA_LOG_CRIT("kaSeaEncReboot failed");
    }
    if (rc == 0) {
        step("Step5: Reset Vpd");
        if ((rc = kaSeaEncVpdReset(mgr)) != 0)
            KA_LOG_CRIT("vpd reset failed");
    }
    if (rc == 0 && type == s_type_huna)
        fru_info_restore_can_sn(mgr->enc, restore);
    if (rc == 0) {
        step("Step6: Second Reboot");
        if ((rc = kaSeaEncReboot(mgr)) != 0)
            KA_LOG_CRIT("kaSeaEncReboot failed");
    }
    if (rc == 0 && type == s_type_huna) {
        if ((rc = static_cast<int>(fru_info_restore(mgr->enc, restore))) != 0)
            KA_LOG_CRIT("fru_info_restore failed");
        restored = rc == 0;
    }
    if (rc == 0) {
        step("Step7: Third Reboot");
        // Does not go through kaSeaEncReboot: no step follows, so nothing waits for the enclosure
        // or opens it again.
        kaSeaEncUpgReset(&mgr->enc, &mgr->upgrade);
    }

    struct stat st;
    if (rc != 0) {
        s_restore_warning(restore);
    } else if (!restored) {
        /* Nothing was written back from the file: it stays for the user. */
        s_restore_warning(restore);
        std::printf("\n Ses Fw Upgrade Successfully!!!");
    } else {
        // lstat does not follow a link, so only a regular file at the path itself is removed.
        if (restore[0] != '\0' && lstat(restore, &st) == 0 && S_ISREG(st.st_mode)) {
            std::printf("rm %s -f\n", restore);
            unlink(restore);
        }
        std::printf("\n Ses Fw Upgrade Successfully!!!");
    }
    return rc;
}

int kaFwStatePackage(kaFwUpgradMgr *mgr, const kaFwStateArgs *args)
{
    int rc = kaSeaFwUpgradeDownloadProcess(mgr);
    if (rc != 0)
        return rc;
    if (kaGetSesPlatfrom() == KA_SES_PLATFORM_PMC && (rc = kaSeaFwPartitionToggle(mgr)) != 0)
        return rc;
    if (!args->reset)
        return 0;
    kaSeaResetOutcome outcome = KA_SEA_RESET_REFUSED;
    rc = static_cast<int>(kaSeaEncUpgReset(&mgr->enc, &mgr->upgrade, &outcome));
    if (rc != 0)
        s_tell_reset_left("the upgrade reset", s_reset_failure(mgr, true, static_cast<uint32_t>(rc), outcome),
                          s_staged_images(mgr));
    return rc;
}

int kaFwStateVpdReset(kaFwUpgradMgr *mgr, const kaFwStateArgs *)
{
    kaSeaSetMiddlePlainVpdFlag(1);
    const int rc = kaSeaEncVpdReset(mgr);
    if (rc != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: VPD reset failed: %s\n", om_reason());
    }
    return rc;
}

int kaFwStateQuery(kaFwUpgradMgr *mgr, const kaFwStateArgs *)
{
    const int rc = kaSeaFwVersionInquery(mgr);
    if (rc != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: the enclosure gave no firmware revision (%d)\n", rc);
    }
    return rc;
}

int kaFwStateImage(kaFwUpgradMgr *mgr, const kaFwStateArgs *args)
{
    int rc = kaCreateAndAddImageFileItemExt(&mgr->upgrade, args->file, args->method, args->buffer_id);
    if (rc != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: cannot use %s as an image file: %s\n", args->file, om_reason());
        return rc;
    }
    rc = kaSeaEncDoFwUpgradeDownload(&mgr->upgrade);
    if (rc != 0) {
        KA_LOG_CRIT("kaSeaEncDoFwUpgradeDownload failed");
        std::printf("Error: Dowload Fw Failed!\n");
    }
    return rc;
}

int kaFwStateToggle(kaFwUpgradMgr *mgr, const kaFwStateArgs *args)
{
    const int rc = kaSeaEncTogglePartition(&mgr->upgrade, args->config, args->image);
    /* After a failed toggle a boot flag's state is unknown: no reboot. */
    if (rc != 0) {
        std::fflush(stdout);
        char why[160];
        std::fprintf(stderr, "Error: the toggle failed (%s)%s\n", kaSesToolFailureWords(rc, why, sizeof why),
                     args->reset ? ", no reset" : "");
    }
    if (rc != 0 || !args->reset)
        return rc;
    kaSeaResetOutcome outcome = KA_SEA_RESET_REFUSED;
    const uint32_t reset = s_upgrade_reset(mgr, &outcome);
    if (reset != 0) {
        std::vector<std::string> kinds;
        if (args->config)
            kinds.push_back("uvt_cfg");
        if (args->image)
            kinds.push_back("uvt");
        s_tell_reset_left("the reset after the toggle", s_reset_failure(mgr, s_reset_by(mgr), reset, outcome),
                          "the boot " + std::string(kinds.size() == 1 ? "flag" : "flags") + " toggled for " +
                              s_and(kinds) + " take" + (kinds.size() == 1 ? "s" : "") +
                              " effect at its next power-on");
    }
    return static_cast<int>(reset);
}

int kaFwStateReset(kaFwUpgradMgr *mgr, const kaFwStateArgs *)
{
    return static_cast<int>(kaSeaEncReset(&mgr->enc));
}

int kaFwStateStore(kaFwUpgradMgr *mgr, const kaFwStateArgs *args)
{
    const uint32_t rc = fru_info_store(mgr->enc, args->file, &mgr->enc_sn);
    if (rc != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: Store fru info failed!\n");
    }
    return static_cast<int>(rc);
}

int kaFwStateRestore(kaFwUpgradMgr *mgr, const kaFwStateArgs *args)
{
    /* The file first: a run that cannot write this canister's values back
     * must not wipe them with its VPD reset. */
    kaSeaFruInfo info;
    fru_info_init(&info);
    int rc = restore_fru_info(mgr->enc, args->file, &info);
    if (rc != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: cannot load fru info from %s, nothing done!\n", args->file);
        return rc;
    }
    if (!fru_info_has_board(&info, kaSeaGetSystemBoardEntityId(mgr->enc))) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: No fru info for this canister in %s, nothing done!\n", args->file);
        return s_failed;
    }
    /* Nothing the VPD reset wipes may be lost to the record's caps. */
    if (fru_restore_check_caps(mgr->enc, args->file) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s %s, nothing done!\n", args->file, om_reason());
        return s_failed;
    }

    if (mgr->enc_sn.len > 0)
        kaSeaRelDataBuf(&mgr->enc_sn);
    rc = static_cast<int>(kaSeaCopyDataBuffer(&mgr->enc_sn, &mgr->default_sn));
    if (rc != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: out of memory, nothing done!\n");
        return rc;
    }
    fru_check_exist_mp_info(mgr->enc, args->file);
    const int vpd = kaSeaEncVpdReset(mgr);
    const std::string vpd_failure = vpd != 0 ? om_reason() : "";

    /* From here on the VPD reset may be pending or done: whatever stops the
     * restore leaves the values to the user, with the file and the command
     * that writes them back. */
    std::printf("Second Reboot\n");
    std::fflush(stdout);
    kaSeaResetOutcome outcome = KA_SEA_RESET_REFUSED;
    rc = kaSeaEncReboot(mgr, &outcome);
    if (rc != 0) {
        KA_LOG_CRIT("kaSeaEncReboot failed");
        s_restore_warning(args->file);
        std::fflush(stdout);
        if (outcome == KA_SEA_RESET_REFUSED || static_cast<uint32_t>(rc) == KA_SEA_REBOOT_NOT_REBOOTED)
            std::fprintf(stderr, "Error: the VPD reset is still pending, nothing restored; %s is kept\n",
                         args->file);
        else
            std::fprintf(stderr, "Error: nothing restored after the VPD reset; %s is kept\n", args->file);
        return rc;
    }
    om_reason_clear();
    rc = static_cast<int>(fru_info_restore(mgr->enc, args->file));
    if (rc != 0) {
        s_restore_warning(args->file);
        std::fflush(stdout);
        std::fprintf(stderr, "Error: the fru write-back after the VPD reset failed (%s); %s is kept\n",
                     om_reason()[0] ? om_reason() : "the file could not be read again", args->file);
        return rc;
    }
    if (vpd != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: VPD reset failed: %s; the values of %s were written back after the reboot\n",
                     vpd_failure.c_str(), args->file);
    }
    return vpd;
}
