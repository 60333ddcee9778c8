/*
 * The virtual enclosure's FRU data as the expander firmware keeps it: part
 * number, serial number and SAS address of both canisters (ESMs) and the part
 * and serial number of the drive board (the midplane), written from the CLI
 * formats alone.
 *
 * CLI commands answered (text as the interpreter tokenizes it):
 *   "fru get"                          the FRU report, several KiB: the
 *       midplane section ("Midplane Board ...", "Drive Board ..." lines),
 *       then the local canister's section and the peer's ("Canister A (ESM
 *       A) Information" / "Canister B (ESM B) Information", each with
 *       "Board ...", "Manufacture ..." and "SAS Address" lines)
 *   "fru --dbg set --esm N 0x0204 V"   part number of canister N (the local
 *   "fru --dbg set --esm N 0x0203 V"   one only) / its serial number
 *   "fru --dbg set -encl 0 0x0115 V"   SAS address of the local canister
 *   "fru --dbg set -encl 0 0x0107 V"   drive board part number
 *   "fru --dbg set -encl 0 0x0106 V"   drive board serial number
 *       V is the rest of the line (blanks inside kept, at most 64
 *       characters, bytes 20h-7Eh); the answer is "Done"
 *   "vpd reset -m B 1", "vpd reset -c N"   (form "m": only in the diagnostic
 *       mode, entered with "**<kos_vamul>**" and left with "exit")
 *   "vpd reset -d B 1", "vpd reset -e N"   (form "d": no diagnostic mode)
 *       answer "vpd reset success" and reset, at the next power-on,
 *       midplane bank B (the drive board's part and serial number) or
 *       canister N (its part number, serial number "7M2P5836914257" and
 *       SAS address) to their defaults
 * Every power-on leaves the diagnostic mode and sets the unit serial number
 * (VPD page 80h) to the local canister's serial number.
 *
 * Plug-in configuration: "fru" inside the "expander-cli" object:
 *   {"local": "A", "vpd_form": "m",
 *    "drive_board": {"pn": ..., "sn": ..., "mfg_sn": ...},
 *    "canister_a": {"pn": ..., "sn": ..., "sas": ...}, "canister_b": {...},
 *    "defaults": {"canister_pn": ..., "canister_sn": ..., "drive_pn": ...,
 *                 "drive_sn": ..., "sas": ...}}
 */
#ifndef SESENC_TESTBED_VENC_FRU_H
#define SESENC_TESTBED_VENC_FRU_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "testbed/model/venc_model.h"

namespace venc {

struct FruBoard {
    std::string pn, sn, sas;
};

struct FruValues {
    FruBoard canister[2];
    FruBoard drive;          // no SAS address of its own
    bool pending_canister[2] = {false, false};
    bool pending_bank[2] = {false, false};
};

struct FruConfig {
    uint8_t local = 0;        // 0 canister A, 1 canister B
    char vpd_form = 'm';      // 'm': -m/-c in the diagnostic mode; 'd': -d/-e
    std::string mfg_sn = "000000000000";
    FruValues values;
    FruBoard defaults{"000000000000", "7M2P5836914257", "00-00-00-00-00-00-00-00"};
    FruBoard drive_defaults{"000000000000", "000000000000", ""};

    static std::optional<FruConfig> from_json(const nlohmann::json &j, std::string *error);
};

inline constexpr const char *FRU_DIAG_WORD = "**<kos_vamul>**";
inline constexpr size_t FRU_VALUE_MAX = 64;

class FruModel {
public:
    explicit FruModel(FruConfig cfg);

    /* The answer when the command (as sent) is one of the model's. */
    std::optional<std::string> command(const std::string &text);
    /* A power-on: pending resets take effect, the diagnostic mode ends and
     * the unit serial number follows the local canister. */
    void power_on(Config &cfg);

    std::string render() const;
    FruValues values() const;
    uint8_t local() const { return cfg_.local; }
    bool diagnostic_mode() const;

    /* State kept across runs (venc-run --state); with rebooting, as it will
     * be once the reboot under way has ended. */
    nlohmann::json save(bool rebooting = false) const;
    bool load(const nlohmann::json &j, std::string *error);

private:
    std::string render_locked() const;
    void apply_pending(FruValues &v) const;
    std::optional<std::string> set(const std::string &text);
    std::optional<std::string> vpd_reset(const std::string &text);

    mutable std::mutex mu_;
    FruConfig cfg_;
    FruValues v_;
    bool diag_ = false;
};

/* venc-run --state: the state of the enclosure's FRU model as saved at the
 * end of a run ({"fru": ...}; an enclosure that is rebooting is saved as it
 * comes back), and laid over a profile's configuration
 * before the enclosure is built (values, pending resets and the unit serial
 * number). A configuration without the FRU model takes no state. */
nlohmann::json saved_state(const Enclosure &enc);
bool apply_saved_state(Config &cfg, const nlohmann::json &state, std::string *error);

} // namespace venc

#endif
