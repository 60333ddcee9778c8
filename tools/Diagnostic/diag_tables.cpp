/* The dump's command tables, each text exactly as the expander takes it. */
#include "tools/Diagnostic/diag_tables.h"

// A pass walks a main table from top to bottom, then one canister's table, then gShellCmdList, and
// a full run makes one pass before the reboot and one after it. The null entry is the only end
// mark, since the extern declarations carry no length. Spacing inside a text matters: it shows up
// unchanged in the progress lines and record headers, and the tests hold their own copies.
const kaCliCmdEntry gCommonCliCmdList[] = {
    {"about", 0}, {"**<kos_vamul>**", 0}, {"checklist get", 0}, {"temp get", 0},
    {"vpd  get -m 0 0 256", 0}, {"vpd  get -m 0 256 256", 0}, {"vpd  get -m 0 512 256", 0},
    {"vpd  get -m 1 0 256", 0}, {"vpd  get -m 1 256 256", 0}, {"vpd  get -m 1 512 256", 0},
    {"mode get", 0}, {"fru get", 0}, {"drv get", 0}, {"port get", 0}, {"power get", 0},
    {"led get", 0}, {nullptr, 0},
};
// Works only after gCommonCliCmdList, whose second entry sets the mode these reads need; "exit"
// must stay last.
const kaCliCmdEntry gCommonCliCmdListCanA[] = {
    {"vpd get -c 0 0    256", 0}, {"vpd get -c 0 256  256", 0}, {"exit", 0}, {nullptr, 0},
};
const kaCliCmdEntry gCommonCliCmdListCanB[] = {
    {"vpd get -c 1 0   256", 0}, {"vpd get -c 1 256 256", 0}, {"exit", 0}, {nullptr, 0},
};
// Has no mode-switching entry, so its canister tables need no closing "exit".
const kaCliCmdEntry gHunaCliCmdList[] = {
    {"about", 0}, {"checklist get", 0}, {"temp get", 0},
    {"vpd  get -d 0 0   256", 0}, {"vpd  get -d 0 256 256", 0}, {"vpd  get -d 0 512 256", 0},
    {"vpd  get -d 1 0   256", 0}, {"vpd  get -d 1 256 256", 0}, {"vpd  get -d 1 512 256", 0},
    {"mode get", 0}, {"fru get", 0}, {"drv get", 0}, {"port get", 0}, {"power get", 0},
    {"led get", 0}, {"threshold get", 0}, {nullptr, 0},
};
const kaCliCmdEntry gHunaCliCmdListCanA[] = {
    {"vpd get -e 0 0    256", 0}, {"vpd get -e 0 256  256", 0}, {nullptr, 0},
};
const kaCliCmdEntry gHunaCliCmdListCanB[] = {
    {"vpd get -e 1 0   256", 0}, {"vpd get -e 1 256 256", 0}, {nullptr, 0},
};
// "cmdsvr_mode 0" must stay first; the matching "cmdsvr_mode 1" sits in the canister tables, so
// one of them has to follow.
const kaCliCmdEntry gLsiCliCmdList[] = {
    {"cmdsvr_mode 0", 0}, {"about", 0}, {"checklist get", 0}, {"temp get", 0},
    {"vpd  get -m 0 0 256", 0}, {"vpd  get -m 0 256 256", 0}, {"vpd  get -m 0 512 256", 0},
    {"vpd  get -m 1 0 256", 0}, {"vpd  get -m 1 256 256", 0}, {"vpd  get -m 1 512 256", 0},
    {"mode get", 0}, {"fru get", 0}, {"drv get", 0}, {"port get", 0}, {"power get", 0},
    {"led get", 0}, {nullptr, 0},
};
const kaCliCmdEntry gLsiCliCmdListCanA[] = {
    {"vpd get -c 0 0    256", 0}, {"vpd get -c 0 256  256", 0}, {"cmdsvr_mode 1", 0}, {nullptr, 0},
};
// Also the table used when an LSI enclosure has no configuration page to tell the canister.
const kaCliCmdEntry gLsiCliCmdListCanB[] = {
    {"vpd get -c 1 0   256", 0}, {"vpd get -c 1 256 256", 0}, {"cmdsvr_mode 1", 0}, {nullptr, 0},
};
// The device path is appended to each text, so "sg_ses -p0" runs as "sg_ses -p0 /dev/sg1".
const kaCliCmdEntry gShellCmdList[] = {
    {"sg_inq", 0}, {"sg_ses -p0", 0}, {"sg_ses -p1", 0}, {"sg_ses -p2", 0},
    {"sg_ses -p5", 0}, {"sg_ses -p7", 0}, {"sg_ses -p10", 0}, {nullptr, 0},
};
