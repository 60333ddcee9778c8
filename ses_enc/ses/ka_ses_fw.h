/*
 * Firmware transfer, activation and reset pages.
 *
 * One image moves from a host file into the enclosure by one of three
 * methods: the Download Microcode Control page 0Eh, the vendor String Out
 * page 04h (download subcommand 01h) or WRITE BUFFER mode 0Eh. Three
 * requests make a downloaded image take effect: the vendor boot-flag toggle
 * page 91h, WRITE BUFFER mode 0Fh (activate deferred microcode) and the
 * String Out reset subcommand (02h).
 *
 * Every command goes straight to the sg descriptor with a 30-second timeout
 * and is sent once. A transfer counts only when the enclosure took the
 * image: after its last command the Download Microcode Status page 0Eh is
 * read once (no polling while chunks go out), and the status descriptor of
 * the record's subenclosure must say the image is complete (10h-13h,
 * 70h-7Fh) or being written to non-volatile storage (02h, 03h). An error or
 * discarded image (80h-FFh), a download still awaiting data (01h), no
 * download at all (00h, for the page methods), or a status that cannot be
 * read fails the transfer with KA_SEA_FW_NOT_TAKEN, and nothing may be
 * activated after it.
 *
 * WRITE BUFFER is SPC's: a device server that cannot take the microcode
 * ends the WRITE BUFFER that completes it with CHECK CONDITION. An SES
 * enclosure that reports its WRITE BUFFER downloads in page 0Eh is held to
 * the status there too; one that refuses page 0Eh (ILLEGAL REQUEST) or
 * reports no download in progress (00h) for it leaves the GOOD status of
 * the last WRITE BUFFER as its word.
 *
 * The image file is opened once, at the record's initialisation (without
 * waiting on a FIFO, never through a symlink inside a package), must be a
 * regular file of 1 byte to 4 GiB - 1 (16 MiB - 1 for WRITE BUFFER), and the
 * download reads exactly its size through that descriptor: a file that
 * changed in between fails the download rather than sending other bytes.
 */
#ifndef SESENC_SES_ENC_SES_KA_SES_FW_H
#define SESENC_SES_ENC_SES_KA_SES_FW_H

#include <cstddef>
#include <cstdint>

/* Firmware image types. */
enum kaSeaImageType : uint32_t {
    KA_SEA_IMAGE_BOOT = 0,
    KA_SEA_IMAGE_BOOT_CFG = 1,
    KA_SEA_IMAGE_UVT_CFG = 2,
    KA_SEA_IMAGE_UVT = 3,
    KA_SEA_IMAGE_CPLD = 4,
    KA_SEA_IMAGE_PSU = 5,
    KA_SEA_IMAGE_OTHER = 6, /* a single file named on the command line */
};

/* Transfer methods. */
enum kaSeaUpgradeMethod : uint32_t {
    KA_SEA_UPGRADE_MICROCODE = 0,
    KA_SEA_UPGRADE_STRING_OUT = 1,
    KA_SEA_UPGRADE_WRITE_BUFFER = 2,
};

inline constexpr uint32_t KA_SEA_FW_HEAD_MAX = 65000;
inline constexpr uint32_t KA_SEA_FW_PATH_MAX = 4096;
inline constexpr uint32_t KA_SEA_FW_CHUNK = 2048;
inline constexpr uint32_t KA_SEA_FW_TIMEOUT_S = 30;
inline constexpr uint8_t KA_SEA_FW_DL_MODE = 0x0e;       /* download with offsets, defer activation */
inline constexpr uint8_t KA_SEA_FW_ACTIVATE_MODE = 0x0f; /* activate deferred microcode */
inline constexpr uint32_t KA_SEA_FW_MC_PAGE_MAX = KA_SEA_FW_CHUNK + 24; /* 2072 */
inline constexpr uint32_t KA_SEA_FW_SO_PAGE_MAX = KA_SEA_FW_CHUNK + 9;  /* 2057 */
inline constexpr uint32_t KA_SEA_FW_RESET_PAGE_LEN = 6;
inline constexpr uint32_t KA_SEA_FW_TOGGLE_PAGE_LEN = 6;
inline constexpr uint32_t KA_SEA_FW_TOGGLE_SHORT_PAGE_LEN = 5;
/* Largest image each method can carry: the page methods' 32-bit offsets,
 * WRITE BUFFER's 24-bit offset and length. */
inline constexpr uint64_t KA_SEA_FW_IMAGE_LIMIT = 1ull << 32;
inline constexpr uint64_t KA_SEA_FW_WB_IMAGE_LIMIT = 1ull << 24;

/* Download record of one image. */
struct kaSeaEncUpgradePrivPara {
    uint8_t image_head[KA_SEA_FW_HEAD_MAX];
    uint32_t image_size;
    uint32_t bytes_read;
    uint32_t expected_gen_code; /* always 0 */
    uint8_t subenc_id;          /* always 0 */
    uint8_t download_mode;      /* 0Eh */
    uint8_t method;             /* kaSeaUpgradeMethod */
    uint8_t reset_type;         /* always 1 */
    uint8_t download_enabled;   /* always 1 */
    uint8_t buffer_id;
    char target_vendor_id[9];
    char target_product_id[17];
    char image_path[KA_SEA_FW_PATH_MAX];
    int image_fd; /* -1 when none is open */
    /* The download status read after the last transfer. */
    int dl_status_rc;       /* the status read's result: 0 read, else the failure (KA_SEA_FW_NO_STATUS
                               for a page without the subenclosure's descriptor) */
    uint8_t dl_status;      /* download microcode status */
    uint8_t dl_additional;  /* its additional status */
};

/* Results of this file beside 0, the SCSI ones and KA_SEA_NULL_ARG (3, no
 * download record; ka_diag_page.h). */
inline constexpr int KA_SEA_FW_NO_MEMORY = -1;    /* the image does not fit in memory */
inline constexpr int KA_SEA_FW_BAD_IMAGE = -1;    /* initialisation: the file is not usable */
inline constexpr int KA_SEA_FW_NO_IMAGE = -19;    /* no open image */
inline constexpr int KA_SEA_FW_READ_FAILED = -22; /* the image could not be read whole */
inline constexpr int KA_SEA_FW_VP_MISMATCH = -37; /* dl_fw_vp_check: another vendor or product */
inline constexpr int KA_SEA_FW_NOT_TAKEN = -125;  /* the enclosure did not take the image */
inline constexpr int KA_SEA_FW_NO_STATUS = 17;    /* dl_status_rc: page 0Eh holds no usable descriptor */

/* Text of a download microcode status value. */
const char *ses_dl_status2str(uint8_t status);

/* Fills a download record for the image file at path and opens it.
 * 0, or KA_SEA_FW_BAD_IMAGE (the warning "Invalid firmware image: %s", and
 * why in om_reason()) when the file is not usable: missing, not a regular file,
 * empty, too large for the method, or not readable. The record holds an
 * open descriptor until kaSeaRelEncUpgradePrivPara. */
int kaSeaInitEncUpgradePrivPara(const char *path, uint32_t method, uint8_t buffer_id,
                                kaSeaEncUpgradePrivPara *priv);

/* The same; with no_follow the last path component must not be a symlink
 * (images named by a package). */
int ses_init_upgrade_priv_para(const char *path, uint32_t method, uint8_t buffer_id,
                               bool no_follow, kaSeaEncUpgradePrivPara *priv);

/* Closes the image descriptor of a record the initialisation filled (it
 * leaves image_fd -1 whenever it fails); safe to call twice. */
void kaSeaRelEncUpgradePrivPara(kaSeaEncUpgradePrivPara *priv);

/* Transfers the record's image by its method, then reads its download
 * status (dl_status_rc, dl_status, dl_additional). 0; KA_SEA_NULL_ARG;
 * KA_SEA_FW_NO_MEMORY; KA_SEA_FW_NO_IMAGE; KA_SEA_FW_READ_FAILED (short
 * read, or its size changed); KA_SEA_FW_NOT_TAKEN when every command
 * succeeded but the enclosure did not take the image or its status could
 * not be read; else the om_scsi_result of the first failing command.
 * Prints the progress lines on standard output. */
int ses_firmware_download(int fd, kaSeaEncUpgradePrivPara *priv);

/* One boot-flag toggle: partition 0 the uvt (image) partition, 1 the uvt_cfg
 * (configuration) partition, any other value sends nothing and gives 0; a
 * non-zero short_form sends the 5-byte page. 0 or the failing result. */
int ses_firmware_toggle(int fd, int short_form, int partition);

/* String Out reset (subcommand 02h). 0, KA_SEA_NULL_ARG or the failing
 * result. */
int ses_enc_reset(int fd, const kaSeaEncUpgradePrivPara *priv);

/* WRITE BUFFER mode 0Fh with the record's buffer id and image size as the
 * offset. 0, KA_SEA_NULL_ARG or the failing result. */
int ses_enc_wb_reset(int fd, const kaSeaEncUpgradePrivPara *priv);

/* Vendor and product check against standard INQUIRY data (at least 32
 * bytes): 0 when both match the record's targets, else
 * KA_SEA_FW_VP_MISMATCH (also for short data). */
int dl_fw_vp_check(const kaSeaEncUpgradePrivPara *priv, const uint8_t *inquiry, size_t len);

/* Page builders; each writes one page into buf (room for the page) and
 * gives its length in bytes. */
uint32_t build_download_microcode_page(uint8_t *buf, const kaSeaEncUpgradePrivPara *priv,
                                       uint32_t offset, const uint8_t *data, uint32_t data_len,
                                       uint32_t pad);
uint32_t build_string_out_page(uint8_t *buf, const kaSeaEncUpgradePrivPara *priv, uint32_t offset,
                               const uint8_t *data, uint32_t data_len);
uint32_t build_string_out_reset_page(uint8_t *buf, const kaSeaEncUpgradePrivPara *priv);
uint32_t build_sxp_bootflag_toggle_page(uint8_t *buf, int partition);
uint32_t build_sxp_bootflag_toggle_page_for_6G(uint8_t *buf, int partition);

#endif
