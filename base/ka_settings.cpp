/*
 * Keeps three constant records, one for each program, and a file-local pointer to the record in
 * force. kaSeaSettingsSelect moves the pointer and kaSeaSettingsGet hands it out, so callers read
 * the tables and profiles in place and nothing is copied. No lock guards the pointer, so a program
 * selects its record before it starts threads that read it.
 */
#include "base/ka_settings.h"

namespace {

/* Part-number keys: every program's rows, plus two model-number rows that
 * sesfwup does not carry. */
constexpr kaSeaEncPnKeyRow s_pn_keys_all[] = {
    {0, "Mova-ra"}, {1, "MERL-H"}, {2, "MERL-H"}, {3, "Kalta"}, {4, "Huna"}, {5, "Tovak"},
    {6, "Qor"},     {8, "MERL-H"}, {9, "Sidu"},   {9, "t7741"}, {4, "t5527"}, {10, "Brenn"},
};
// The two model-number rows change results for types 4 and 9, because the last row of a type wins:
// the full table gives "t5527" and "t7741", this one "Huna" and "Sidu".
constexpr kaSeaEncPnKeyRow s_pn_keys_fwup[] = {
    {0, "Mova-ra"}, {1, "MERL-H"}, {2, "MERL-H"}, {3, "Kalta"}, {4, "Huna"},
    {5, "Tovak"},   {6, "Qor"},    {8, "MERL-H"}, {9, "Sidu"},  {10, "Brenn"},
};

} // namespace

// Order matters, as the first name found inside the value wins. "merl" is part of "merl2.5" and
// "merl3.5", so it must stay behind them; placed first, it would turn "merl3.5" into type 8
// instead of 2.
const kaSeaFwPlatformRow g_fw_platforms_all[] = {
    {"mo_vara", 0}, {"tovak", 5}, {"merl2.5", 1}, {"merl3.5", 2}, {"merl", 8}, {"kalta", 3},
    {"huna", 4},    {"qor", 6},   {"sidu", 9},    {"t5527", 4},   {"brenn", 10},
};
// Computed here because the header declares the array without a bound, so sizeof cannot be used on
// it elsewhere. It follows when rows are added.
const uint32_t g_fw_platforms_all_count = sizeof g_fw_platforms_all / sizeof g_fw_platforms_all[0];
const kaSeaFwPlatformRow g_fw_platforms_fwup[] = {
    {"mo_vara", 0}, {"tovak", 5}, {"merl2.5", 1}, {"merl3.5", 2}, {"merl", 8},
    {"kalta", 3},   {"huna", 4},  {"qor", 6},     {"sidu", 9},    {"brenn", 10},
};
const uint32_t g_fw_platforms_fwup_count = sizeof g_fw_platforms_fwup / sizeof g_fw_platforms_fwup[0];

// Five reads with 1000 ms before each make at most 5 s of sleeping per command. The event kinds
// are the type numbers themselves.
const kaSeaSettings g_settings_sesdiag = {
    .program = "sesdiag",
    .scsi_maintenance_cmds = true,
    .exec_check_exit_status = true,
    .single_instance_check = true,
    .cli_ses = {
        .frame = KA_SEA_CLI_FRAME_SEQUENCED,
        .read_wait_ms = 1000,
        .first_wait_ms = 1000,
        .first_wait_log_ms = 1000,
        .max_reads = 5,
        .more_min_page_len = 0,
        .progress = KA_SEA_CLI_PROGRESS_EVERY_PAGE,
        .progress_text = "fetch next segment...",
        .progress_more_text = "",
    },
    .cli_page_by_type = false,
    .enc_pn_keys = s_pn_keys_all,
    .enc_pn_key_count = sizeof s_pn_keys_all / sizeof s_pn_keys_all[0],
    .light_init_unit_sn = true,
    .post_init_fru_refresh = true,
    .post_init_mgr_id = true,
    .event_entity_kind = {0, 1, 2, 3, 4, 5, 6},
    .event_sensor_kind = {0, 1, 2, 3},
    .fw_platforms = g_fw_platforms_all,
    .fw_platform_count = sizeof g_fw_platforms_all / sizeof g_fw_platforms_all[0],
};

// Differs from the sesdiag record only in its name and CLI profile. Short waits with many reads
// let a slow command run on: 901 reads of 200 ms are about 180 s.
const kaSeaSettings g_settings_sesshell = {
    .program = "sesshell",
    .scsi_maintenance_cmds = true,
    .exec_check_exit_status = true,
    .single_instance_check = true,
    .cli_ses = {
        .frame = KA_SEA_CLI_FRAME_SEQUENCED,
        .read_wait_ms = 200,
        .first_wait_ms = 200,
        .first_wait_log_ms = 200,
        .max_reads = 901,
        .more_min_page_len = 1024,
        .progress = KA_SEA_CLI_PROGRESS_EVERY_THIRD,
        .progress_text = "wait for responding...",
        .progress_more_text = "...",
    },
    .cli_page_by_type = false,
    .enc_pn_keys = s_pn_keys_all,
    .enc_pn_key_count = sizeof s_pn_keys_all / sizeof s_pn_keys_all[0],
    .light_init_unit_sn = true,
    .post_init_fru_refresh = true,
    .post_init_mgr_id = true,
    .event_entity_kind = {0, 1, 2, 3, 4, 5, 6},
    .event_sensor_kind = {0, 1, 2, 3},
    .fw_platforms = g_fw_platforms_all,
    .fw_platform_count = sizeof g_fw_platforms_all / sizeof g_fw_platforms_all[0],
};

// With one read at offset 0 and ten after it, the sleeps add up to 2 + 10 = 12 s, or 20 s for "log
// get". The event kinds are masks indexed by type, so entity type 4 gives 20h; the types holding 0
// have no mask bit.
const kaSeaSettings g_settings_sesfwup = {
    .program = "sesfwup",
    .scsi_maintenance_cmds = false,
    .exec_check_exit_status = false,
    .single_instance_check = false,
    .cli_ses = {
        .frame = KA_SEA_CLI_FRAME_OFFSET,
        .read_wait_ms = 1000,
        .first_wait_ms = 2000,
        .first_wait_log_ms = 10000,
        .max_reads = 11,
        .more_min_page_len = 0,
        .progress = KA_SEA_CLI_PROGRESS_NONE,
        .progress_text = "",
        .progress_more_text = "",
    },
    .cli_page_by_type = true,
    .enc_pn_keys = s_pn_keys_fwup,
    .enc_pn_key_count = sizeof s_pn_keys_fwup / sizeof s_pn_keys_fwup[0],
    .light_init_unit_sn = false,
    .post_init_fru_refresh = false,
    .post_init_mgr_id = false,
    /* device slot 01h, power supply 02h, enclosure 04h, canister 20h, fan
     * group 40h; temperature 01h, voltage 02h, fan 04h */
    .event_entity_kind = {0x01, 0x02, 0x04, 0x00, 0x20, 0x40, 0x00},
    .event_sensor_kind = {0x01, 0x02, 0x00, 0x04},
    .fw_platforms = g_fw_platforms_fwup,
    .fw_platform_count = sizeof g_fw_platforms_fwup / sizeof g_fw_platforms_fwup[0],
};

namespace {
// Set by a constant initialiser, so a read before main() already finds a record.
const kaSeaSettings *s_current = &g_settings_sesdiag;
}

// Stores the address, not a copy: the record passed in must live as long as it is in force.
// Mapping null to the default is what keeps kaSeaSettingsGet from returning null.
void kaSeaSettingsSelect(const kaSeaSettings *settings)
{
    s_current = settings ? settings : &g_settings_sesdiag;
}

const kaSeaSettings *kaSeaSettingsGet(void)
{
    return s_current;
}
