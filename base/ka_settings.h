/*
 * Per-program settings of the library.
 *
 * The library is built once and linked into sesdiag, sesshell and sesfwup;
 * where the programs need it to behave differently, the library reads this
 * one record. A program installs its record with kaSeaSettingsSelect() at the
 * start of main(), before any other library call; until then the sesdiag
 * record is in force. Tests install each program's record in turn.
 *
 * Each layer adds the fields it needs here, grouped by the module that reads
 * them; nothing else in the library tests a program name.
 */
#ifndef SESENC_BASE_KA_SETTINGS_H
#define SESENC_BASE_KA_SETTINGS_H

#include <cstdint>

/* ses_enc/enc_mgr/ka_cli_ses: how the CLI-over-SES exchange runs. */
enum kaSeaCliSesFrame : uint8_t {
    KA_SEA_CLI_FRAME_SEQUENCED = 0, /* sequence number; answer pages flag the last one */
    KA_SEA_CLI_FRAME_OFFSET = 1,    /* older frame: paged by offset and total length,
                                       the request sent again for every segment */
};

enum kaSeaCliSesProgress : uint8_t {
    KA_SEA_CLI_PROGRESS_NONE = 0,
    KA_SEA_CLI_PROGRESS_EVERY_PAGE = 1,  /* progress_text on every page that asks for more */
    KA_SEA_CLI_PROGRESS_EVERY_THIRD = 2, /* progress_text at the 3rd consecutive such page,
                                            progress_more_text at every further 3rd */
};

struct kaSeaCliSesProfile {
    kaSeaCliSesFrame frame;
    uint32_t read_wait_ms;       /* sleep before each answer read (offset frame: once past offset 0) */
    uint32_t first_wait_ms;      /* offset frame: sleep before a read at offset 0 ... */
    uint32_t first_wait_log_ms;  /* ... and the same for commands beginning "log get" */
    uint32_t max_reads;          /* answer pages read per command, at most */
    uint16_t more_min_page_len;  /* "more" only while the page length field exceeds this; 0: always */
    kaSeaCliSesProgress progress;
    const char *progress_text;
    const char *progress_more_text;
};

/* ses_enc/enc_mgr/ka_enc_mgr: one row of the part-number key table. */
struct kaSeaEncPnKeyRow {
    uint32_t enc_type;
    const char *key;
};

/* ses_enc/enc_mgr/ka_fw_image_list: one row of the image-list platform
 * table, searched in order; the first name occurring in a platform line's
 * value gives its enclosure type. */
struct kaSeaFwPlatformRow {
    const char *name;
    uint32_t enc_type;
};

/* The platform tables: every row, and sesfwup's (without "t5527"). */
extern const kaSeaFwPlatformRow g_fw_platforms_all[];
extern const uint32_t g_fw_platforms_all_count;
extern const kaSeaFwPlatformRow g_fw_platforms_fwup[];
extern const uint32_t g_fw_platforms_fwup_count;

struct kaSeaSettings {
    const char *program;            /* "sesdiag", "sesshell" or "sesfwup" */

    /* scsi/om_scsi_cmd: the CDB builder table carries the MAINTENANCE IN
     * and OUT rows (18 rows) or stops after the first 16. */
    bool scsi_maintenance_cmds;

    /* base/om_util: exec_sh_cmd judges the child's exit status (else it
     * reports success whatever happened), and om_already_running takes the
     * lock file (else it returns 0 at once). */
    bool exec_check_exit_status;
    bool single_instance_check;

    /* ses_enc/enc_mgr/ka_cli_ses: the program's CLI-over-SES exchange profile. */
    kaSeaCliSesProfile cli_ses;

    /* Where the CLI-over-SES page code comes from. False: from page 00h,
     * recorded in the handle by the page-00h decode (ses_enc/ses/ka_ses_page)
     * and by platform detection (tools/utility/ka_ses_platform), and used by
     * the transport (ses_enc/enc_mgr/ka_cli_ses). True: always from the
     * enclosure type; nothing records one. */
    bool cli_page_by_type;

    /* ses_enc/enc_mgr/ka_enc_mgr: the part-number key table's rows (the last
     * row of a type wins in om_get_enc_pn_key). */
    const kaSeaEncPnKeyRow *enc_pn_keys;
    uint32_t enc_pn_key_count;

    /* ses_enc/enc_mgr/ka_enc_init: optional steps of the initialisation.
     * The light initialisation reads the unit serial number (VPD 80h); the
     * post-initialisation refreshes the serial number from "fru get" and
     * takes the manager id from the configuration list. */
    bool light_init_unit_sn;
    bool post_init_fru_refresh;
    bool post_init_mgr_id;

    /* ses_enc/enti_sens/ka_event_analysis: the kind byte of an event record,
     * by entity type (0-6) and by sensor type (0-3): the type number itself,
     * or a one-bit kind mask. Types without an analyser never reach it. */
    uint8_t event_entity_kind[7];
    uint8_t event_sensor_kind[4];
    /* ses_enc/enc_mgr/ka_fw_image_list: the image-list platform table. */
    const kaSeaFwPlatformRow *fw_platforms;
    uint32_t fw_platform_count;
};

extern const kaSeaSettings g_settings_sesdiag;
extern const kaSeaSettings g_settings_sesshell;
extern const kaSeaSettings g_settings_sesfwup;

/* Install a program's record; null restores the default (sesdiag). */
void kaSeaSettingsSelect(const kaSeaSettings *settings);

/* The record in force; never null. */
const kaSeaSettings *kaSeaSettingsGet(void);

#endif
