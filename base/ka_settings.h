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
};

extern const kaSeaSettings g_settings_sesdiag;
extern const kaSeaSettings g_settings_sesshell;
extern const kaSeaSettings g_settings_sesfwup;

/* Install a program's record; null restores the default (sesdiag). */
void kaSeaSettingsSelect(const kaSeaSettings *settings);

/* The record in force; never null. */
const kaSeaSettings *kaSeaSettingsGet(void);

#endif
