/*
 * Upgrade manager and package unpacking.
 *
 * The upgrade record holds one enclosure's descriptor, type and revision and
 * the list of image items. The manager downloads every image in list order,
 * activates the uvt and uvt_cfg images by toggling their boot partitions
 * (three tries each, a roll-back of what it toggled when one fails), toggles
 * on request, and resets the enclosure by the method of the list.
 *
 * A toggle that ends in -1 (time-out or transport failure) may have been
 * applied: it is never tried again, its boot flag is reported as unknown,
 * and nothing that follows counts the activation as done.
 *
 * A package is a zip archive unpacked by the real unzip into a fresh private
 * directory "/tmp/RVK_QNB/ses/<session id>" (mode 0700, every directory of
 * the path owned by the running user and no symlink); members lose their
 * directory parts, and every entry unpacked must be a regular file. Its
 * listing is checked before anything is extracted: an encrypted member
 * (unzip would stop and ask for a password on the terminal) or members
 * that expand to more than KA_SEA_FW_UNPACK_MAX or to more than the scratch
 * folder has free refuse the package. unzip runs quiet, its output kept
 * off the program's own.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_FW_UPGRADE_H
#define SESENC_SES_ENC_ENC_MGR_KA_FW_UPGRADE_H

#include <cstdint>

#include "base/om_list.h"
#include "ses_enc/enc_mgr/ka_reset_outcome.h"
#include "ses_enc/ses/ka_ses_fw.h"

inline constexpr uint32_t KA_SEA_FW_REVISION_LEN = 40;
/* Both outputs of the unpacker are caller buffers of this size. */
inline constexpr uint32_t KA_SEA_FW_UNPACK_PATH_MAX = 4096;
/* Tries of each toggle in the activation and its roll-back. */
inline constexpr int KA_SEA_FW_TOGGLE_TRIES = 3;

/* One image of the list. */
struct kaSeaFwImageItem {
    list_head list;
    char path[KA_SEA_FW_PATH_MAX];
    uint32_t image_type;     /* kaSeaImageType */
    uint32_t upgrade_method; /* kaSeaUpgradeMethod */
    uint8_t buffer_id;
    kaSeaEncUpgradePrivPara priv;
};

/* Upgrade record of one run. The owner fills fd, enc_type and revision and
 * initialises image_list (list_init) before use. */
struct kaSeaFwUpgrade {
    int fd;
    uint32_t enc_type; /* kaSeaEncType; 5 selects the short toggle page */
    char revision[KA_SEA_FW_REVISION_LEN];
    list_head image_list;
};

enum kaSeaFwUpgradeStatus : int {
    SEA_FW_UPGRADE_IDLE = 0,
    SEA_FW_UPGRADE_DL_IMAGE_IN_PROGRESS = 1,
    SEA_FW_UPGRADE_DL_IMAGE_SUCCESS = 2,
    SEA_FW_UPGRADE_DL_IMAGE_FAIL = 4,
    SEA_FW_UPGRADE_CHK_IMAGE_IN_PROGRESS = 5,
    SEA_FW_UPGRADE_CHK_IMAGE_SUCCESS = 6,
    SEA_FW_UPGRADE_CHK_IMAGE_FAIL = 7,
    SEA_FW_UPGRADE_BURN_NV_FLASH_IN_PROGRESS = 8,
    SEA_FW_UPGRADE_BURN_NV_FLASH_SUCCESS = 9,
    SEA_FW_UPGRADE_BURN_NV_FLASH_FAIL = 10,
    SEA_FW_ACTIVE_SUCCESS = 11,
    SEA_FW_UPGRADE_ROLLBACK_SUCCESS = 15,
    SEA_FW_UPGRADE_ROLLBACK_FAIL = 16,
    SEA_FW_UPGRADE_WHOLE_PROCESS_SUCCESS = 20,
};

/* Downloads every image in list order; the first failure's result (0 for an
 * empty list). */
int kaSeaEncDoFwUpgradeDownload(kaSeaFwUpgrade *upgrade);

/* Resets by the method of the list's last item: WRITE BUFFER activate for
 * write_buffer, String Out reset for string_out; 17 (nothing sent) for an
 * empty list or any other method. *outcome (when given) gets what became
 * of the request (refused for 17). */
int kaSeaEncDoFwUpgradeReset(kaSeaFwUpgrade *upgrade, kaSeaResetOutcome *outcome = nullptr);

/* Activation: toggles every uvt and uvt_cfg item (3 tries each; a -1 is not
 * tried again). When one fails, what was toggled is rolled back in list
 * order. 0 when every toggle succeeded; otherwise the failed toggle's result
 * (also after a completed roll-back), or the roll-back's failing result.
 * A list that toggles one kind twice (the second toggle would undo the
 * first) toggles nothing and gives 17. */
int kaSeaEncDoFwUpgradeMarkDeferMc(kaSeaFwUpgrade *upgrade);

/* The first two items of the list, in list order, of one toggled kind
 * (uvt_cfg or uvt); false when each kind is toggled at most once. */
bool ses_fw_list_toggles_twice(const kaSeaFwUpgrade *upgrade, const kaSeaFwImageItem **first,
                               const kaSeaFwImageItem **second);

/* Toggles the uvt_cfg partition (config set), then the uvt partition (image
 * set), one request each; the first failing result, else 0. */
int kaSeaEncTogglePartition(kaSeaFwUpgrade *upgrade, int config, int image);

/* Toggles every uvt and uvt_cfg item once, stopping at the first failure;
 * its result, else 0. */
int kaSeaEncDoFwUpgradeRollback(kaSeaFwUpgrade *upgrade);

/* Bound on what a package's members expand to, far above any expander's
 * image set. */
inline constexpr uint64_t KA_SEA_FW_UNPACK_MAX = 256ull << 20;

/* Members expanding to this many bytes fit the bound and the free space. */
bool ses_fw_unpack_fits(uint64_t expanded, uint64_t free_bytes);

/* Unpacks the package into "/tmp/RVK_QNB/ses/<session id>" and names its
 * image list file (the one ".conf" entry). Both outputs are
 * KA_SEA_FW_UNPACK_PATH_MAX bytes. 0; the runner's result when unzip cannot
 * list or extract it; -1 when the scratch directory is unusable, a member
 * is refused or the unpacked entries are unusable or hold no ".conf" file
 * (or more than one). Unless 0, om_reason() names the member or rule. */
int kaSeaUnpakSesFullImage(uint32_t session_id, const char *package, char *unpack_dir,
                           char *list_file);

/* The same below a trusted parent directory (used as it is) and a private
 * relative path whose components must be the running user's directories. */
int ses_unpack_full_image_in(const char *parent, const char *rel_dir, uint32_t session_id,
                             const char *package, char *unpack_dir, char *list_file);

/* Removes a directory and everything in it without following any link;
 * 0, or -1 when something could not be removed (a missing directory is 0). */
int ses_remove_tree(const char *path);

/* Status text; "UnKonwn Upgrade Status\n" for a value without a row. */
const char *kaSeaUpgradeSatus2Str(int status);

#endif
