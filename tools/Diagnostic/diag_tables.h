/*
 * The dump's command tables: the expander CLI commands of each platform and
 * model, per canister, and the external programs run for the device.
 */
#ifndef SESENC_TOOLS_DIAGNOSTIC_DIAG_TABLES_H
#define SESENC_TOOLS_DIAGNOSTIC_DIAG_TABLES_H

#include <cstdint>

/* One command of a table; the second word is always 0. A table ends with
 * an entry without text. */
struct kaCliCmdEntry {
    const char *cmd;
    uint32_t flag;
};

/* PMC enclosures other than types 4 and 6. The second entry switches the
 * command interpreter into its diagnostic mode for the "vpd get" commands
 * that follow; the canister's table ends with "exit". */
extern const kaCliCmdEntry gCommonCliCmdList[];
extern const kaCliCmdEntry gCommonCliCmdListCanA[];
extern const kaCliCmdEntry gCommonCliCmdListCanB[];
/* PMC enclosure types 4 and 6. */
extern const kaCliCmdEntry gHunaCliCmdList[];
extern const kaCliCmdEntry gHunaCliCmdListCanA[];
extern const kaCliCmdEntry gHunaCliCmdListCanB[];
/* LSI: "cmdsvr_mode 0" starts the main table, "cmdsvr_mode 1" ends the
 * canister's. */
extern const kaCliCmdEntry gLsiCliCmdList[];
extern const kaCliCmdEntry gLsiCliCmdListCanA[];
extern const kaCliCmdEntry gLsiCliCmdListCanB[];
/* External programs, each run with the device path as its last argument. */
extern const kaCliCmdEntry gShellCmdList[];

#endif
