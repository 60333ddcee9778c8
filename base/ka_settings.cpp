#include "base/ka_settings.h"

const kaSeaSettings g_settings_sesdiag = {
    .program = "sesdiag",
    .scsi_maintenance_cmds = true,
    .exec_check_exit_status = true,
    .single_instance_check = true,
};

const kaSeaSettings g_settings_sesshell = {
    .program = "sesshell",
    .scsi_maintenance_cmds = true,
    .exec_check_exit_status = true,
    .single_instance_check = true,
};

const kaSeaSettings g_settings_sesfwup = {
    .program = "sesfwup",
    .scsi_maintenance_cmds = false,
    .exec_check_exit_status = false,
    .single_instance_check = false,
};

namespace {
const kaSeaSettings *s_current = &g_settings_sesdiag;
}

void kaSeaSettingsSelect(const kaSeaSettings *settings)
{
    s_current = settings ? settings : &g_settings_sesdiag;
}

const kaSeaSettings *kaSeaSettingsGet(void)
{
    return s_current;
}
