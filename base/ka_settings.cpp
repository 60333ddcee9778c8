#include "base/ka_settings.h"

const kaSeaSettings g_settings_sesdiag = {
    .program = "sesdiag",
    .scsi_maintenance_cmds = true,
    .exec_check_exit_status = true,
    .single_instance_check = true,
    .cli_ses = {
        .frame = KA_SEA_CLI_FRAME_SEQUENCED,
        .page_code_by_type = false,
        .read_wait_ms = 1000,
        .first_wait_ms = 1000,
        .first_wait_log_ms = 1000,
        .max_reads = 5,
        .more_min_page_len = 0,
        .progress = KA_SEA_CLI_PROGRESS_EVERY_PAGE,
        .progress_text = "fetch next segment...",
        .progress_more_text = "",
    },
    .detect_records_cli_page = true,
};

const kaSeaSettings g_settings_sesshell = {
    .program = "sesshell",
    .scsi_maintenance_cmds = true,
    .exec_check_exit_status = true,
    .single_instance_check = true,
    .cli_ses = {
        .frame = KA_SEA_CLI_FRAME_SEQUENCED,
        .page_code_by_type = false,
        .read_wait_ms = 200,
        .first_wait_ms = 200,
        .first_wait_log_ms = 200,
        .max_reads = 901,
        .more_min_page_len = 1024,
        .progress = KA_SEA_CLI_PROGRESS_EVERY_THIRD,
        .progress_text = "wait for responding...",
        .progress_more_text = "...",
    },
    .detect_records_cli_page = true,
};

const kaSeaSettings g_settings_sesfwup = {
    .program = "sesfwup",
    .scsi_maintenance_cmds = false,
    .exec_check_exit_status = false,
    .single_instance_check = false,
    .cli_ses = {
        .frame = KA_SEA_CLI_FRAME_OFFSET,
        .page_code_by_type = true,
        .read_wait_ms = 1000,
        .first_wait_ms = 2000,
        .first_wait_log_ms = 10000,
        .max_reads = 11,
        .more_min_page_len = 0,
        .progress = KA_SEA_CLI_PROGRESS_NONE,
        .progress_text = "",
        .progress_more_text = "",
    },
    .detect_records_cli_page = false,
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
