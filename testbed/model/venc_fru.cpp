/*
 * Answers the FRU and vpd commands of the enclosure's CLI out of one set of board values and
 * carries these values over power-ons and runs. A profile is laid over built-in boards to form the
 * configuration, and the model then works on its own copy of those values under one mutex. A set
 * command changes the copy at once, while a vpd reset just raises a flag that the next power-on
 * turns into default values. At the end of a run the values are saved as JSON, which is merged
 * into the plug-in's configuration text, so the next model is built from them by the ordinary
 * configuration path.
 */
#include "testbed/model/venc_fru.h"

#include <cctype>
#include <vector>

#include "testbed/model/venc_cli.h"

namespace venc {

namespace {

constexpr const char *kRule = "============================================================\r\n";
constexpr const char *kSection = "------------------------------------------------------------\r\n";
constexpr const char *kDone = "Done\r\n";
constexpr const char *kBadArgument = "Error: invalid argument\r\n";
constexpr const char *kNotPermitted = "Error: permission denied, enter the diagnostic mode first\r\n";
constexpr const char *kVpdDone = "vpd reset success\r\n";
constexpr int kCustomFields = 24;

/* The interpreter's tokens: words split at blanks, and what follows them. */
class Words {
public:
    // Keeps a reference, not a copy: the text must outlive the Words object.
    explicit Words(const std::string &t) : t_(t) {}
    // Returns an empty string once the text is used up, so callers can ask for more words than
    // there are and let the checks on each word fail.
    std::string next()
    {
        skip();
        const size_t from = pos_;
        while (pos_ < t_.size() && !std::isspace(static_cast<unsigned char>(t_[pos_])))
            pos_++;
        return t_.substr(from, pos_ - from);
    }
    /* The rest of the line without the blanks around it. */
    std::string rest()
    {
        // Moves past leading blanks but consumes no word, so rest() can serve as a test for
        // "nothing follows" and be called again with the same result.
        skip();
        size_t end = t_.size();
        while (end > pos_ && std::isspace(static_cast<unsigned char>(t_[end - 1])))
            end--;
        return t_.substr(pos_, end - pos_);
    }

private:
    void skip()
    {
        while (pos_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[pos_])))
            pos_++;
    }
    const std::string &t_;
    size_t pos_ = 0;
};

// An empty word, as next() gives for a missing argument, is refused here like any other text that
// is not exactly "0" or "1"; "01" is refused too.
std::optional<uint8_t> side(const std::string &w)
{
    if (w == "0")
        return 0;
    if (w == "1")
        return 1;
    return std::nullopt;
}

// Takes 1 to 64 characters, each 20h to 7Eh. A space inside the value passes, a tab does not.
bool valid_value(const std::string &v)
{
    if (v.empty() || v.size() > FRU_VALUE_MAX)
        return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::string line(const std::string &key, const std::string &value)
{
    return key + ": " + value + "\r\n";
}

// An absent board is a success and leaves *b as it was, and so does each absent member, which lets
// a partial object override single fields. A member that is not a string makes value() throw,
// possibly with *b half changed, so callers run this inside a try block and on a copy.
bool read_board(const nlohmann::json &j, const char *name, FruBoard *b)
{
    if (!j.contains(name))
        return true;
    const auto &o = j[name];
    if (!o.is_object())
        return false;
    b->pn = o.value("pn", b->pn);
    b->sn = o.value("sn", b->sn);
    b->sas = o.value("sas", b->sas);
    return true;
}

nlohmann::json board_json(const FruBoard &b, bool sas)
{
    nlohmann::json o = {{"pn", b.pn}, {"sn", b.sn}};
    if (sas)
        o["sas"] = b.sas;
    return o;
}

} // namespace

std::optional<FruConfig> FruConfig::from_json(const nlohmann::json &j, std::string *error)
{
    // The built-in boards come first, and whatever the profile names is read over them.
    FruConfig c;
    c.values.canister[0] = {"T6630-E2001-02", "ESA6630100231", "50-01-5b-21-00-a4-e0-3f"};
    c.values.canister[1] = {"T6630-E2001-02", "ESB6630100232", "50-01-5b-21-00-a4-e0-7f"};
    c.values.drive = {"T6630-D1963-04", "MP6630573059", ""};
    // Wrong JSON types throw from nlohmann::json and wrong values throw below; both derive from
    // std::exception and end in the one handler, which turns them into an error text and nullopt.
    try {
        const std::string local = j.value("local", std::string("A"));
        if (local != "A" && local != "B")
            throw std::invalid_argument("fru: local is \"A\" or \"B\"");
        c.local = local == "A" ? 0 : 1;
        const std::string form = j.value("vpd_form", std::string("m"));
        if (form != "m" && form != "d")
            throw std::invalid_argument("fru: vpd_form is \"m\" or \"d\"");
        c.vpd_form = form[0];
        if (j.contains("drive_board"))
            c.mfg_sn = j["drive_board"].value("mfg_sn", c.mfg_sn);
        if (!read_board(j, "drive_board", &c.values.drive) || !read_board(j, "canister_a", &c.values.canister[0]) ||
            !read_board(j, "canister_b", &c.values.canister[1]))
            throw std::invalid_argument("fru: a board is an object");
        if (j.contains("pending")) {
            const auto &p = j["pending"];
            c.values.pending_canister[0] = p.value("canister_a", false);
            c.values.pending_canister[1] = p.value("canister_b", false);
            c.values.pending_bank[0] = p.value("bank_0", false);
            c.values.pending_bank[1] = p.value("bank_1", false);
        }
        if (j.contains("defaults")) {
            const auto &d = j["defaults"];
            c.defaults.pn = d.value("canister_pn", c.defaults.pn);
            c.defaults.sn = d.value("canister_sn", c.defaults.sn);
            c.defaults.sas = d.value("sas", c.defaults.sas);
            c.drive_defaults.pn = d.value("drive_pn", c.drive_defaults.pn);
            c.drive_defaults.sn = d.value("drive_sn", c.drive_defaults.sn);
        }
    } catch (const std::exception &e) {
        if (error)
            *error = std::string("expander-cli: ") + e.what();
        return std::nullopt;
    }
    return c;
}

// v_ is built from cfg_.values, not from the parameter, which has been moved from by then. This
// relies on cfg_ being declared before v_ in the class.
FruModel::FruModel(FruConfig cfg) : cfg_(std::move(cfg)), v_(cfg_.values) {}

// Takes the lock for the whole command, so the helpers it calls must not lock again: std::mutex is
// not recursive, which is why it uses render_locked() and not render(). nullopt means the text is
// not one of these commands, whereas an empty string is a real answer with nothing to print.
std::optional<std::string> FruModel::command(const std::string &text)
{
    std::lock_guard<std::mutex> g(mu_);
    Words w(text);
    const std::string first = w.next();
    if (first == FRU_DIAG_WORD && w.rest().empty()) {
        diag_ = true;
        return std::string("Diagnostic mode\r\n");
    }
    if (first == "exit" && w.rest().empty()) {
        diag_ = false;
        return std::string();
    }
    if (first == "fru") {
        const std::string second = w.next();
        if (second == "get" && w.rest().empty())
            return render_locked();
        if (second == "--dbg")
            return set(text);
        return std::nullopt;
    }
    if (first == "vpd" && w.next() == "reset")
        return vpd_reset(text);
    return std::nullopt;
}

// Parses the whole text again from the start. For "fru --dbg set --esm 0 0x0204 AB 12" the target
// is "--esm", the id 0, the code "0x0204" and the value "AB 12". Codes are compared as text, so
// "0x204" does not match. Runs with mu_ held by command().
std::optional<std::string> FruModel::set(const std::string &text)
{
    Words w(text);
    w.next();
    w.next();
    if (w.next() != "set")
        return std::string(kBadArgument);
    const std::string target = w.next();
    const auto id = side(w.next());
    const std::string code = w.next();
    const std::string value = w.rest();
    // Checked before the target, so a bad value gets this answer even when the command names the
    // other canister.
    if (!id || !valid_value(value))
        return std::string(kBadArgument);
    if (target == "--esm") {
        if (*id != cfg_.local)
            return std::string("Error: ESM ") + std::to_string(*id) + " is not this ESM\r\n";
        FruBoard &b = v_.canister[*id];
        if (code == "0x0204")
            b.pn = value;
        else if (code == "0x0203")
            b.sn = value;
        else
            return std::string(kBadArgument);
        return std::string(kDone);
    }
    if (target == "-encl" && *id == 0) {
        // The SAS address is addressed through the enclosure but stored with the local canister,
        // since the drive board has none.
        if (code == "0x0115")
            v_.canister[cfg_.local].sas = value;
        else if (code == "0x0107")
            v_.drive.pn = value;
        else if (code == "0x0106")
            v_.drive.sn = value;
        else
            return std::string(kBadArgument);
        return std::string(kDone);
    }
    return std::string(kBadArgument);
}

// Changes no board value, it just marks what apply_pending() is to reset. With form "m", "vpd
// reset -m 0 1" gives id 0 and tail "1" and sets pending_bank[0]; "vpd reset -c 1" has an empty
// tail and sets pending_canister[1]. Repeating a command sets the same flag again.
std::optional<std::string> FruModel::vpd_reset(const std::string &text)
{
    Words w(text);
    w.next();
    w.next();
    const std::string opt = w.next();
    const auto id = side(w.next());
    const std::string tail = w.rest();
    const bool m_form = cfg_.vpd_form == 'm';
    const std::string bank_opt = m_form ? "-m" : "-d";
    const std::string canister_opt = m_form ? "-c" : "-e";
    // The options of the other form count as invalid arguments: "-d" is refused when the form is
    // "m".
    if (!id || (opt != bank_opt && opt != canister_opt))
        return std::string(kBadArgument);
    if (opt == bank_opt ? tail != "1" : !tail.empty())
        return std::string(kBadArgument);
    // Comes after the syntax checks, so a malformed command is answered as an invalid argument in
    // either mode.
    if (m_form && !diag_)
        return std::string(kNotPermitted);
    if (opt == bank_opt)
        v_.pending_bank[*id] = true;
    else
        v_.pending_canister[*id] = true;
    return std::string(kVpdDone);
}

// Works on the values passed in rather than on v_, so that save() can apply the resets to a copy.
// Each flag is cleared once used; otherwise the following power-on would wipe values set in the
// meantime.
void FruModel::apply_pending(FruValues &v) const
{
    for (int i = 0; i < 2; i++) {
        if (v.pending_canister[i]) {
            v.canister[i] = cfg_.defaults;
            v.pending_canister[i] = false;
        }
        // Both banks stand for the same drive board, so resetting one or both has the same result.
        if (v.pending_bank[i]) {
            v.drive.pn = cfg_.drive_defaults.pn;
            v.drive.sn = cfg_.drive_defaults.sn;
            v.pending_bank[i] = false;
        }
    }
}

void FruModel::power_on(Config &cfg)
{
    std::lock_guard<std::mutex> g(mu_);
    // Must precede the serial number below: with a reset pending for the local canister, the unit
    // serial number has to become the default one, not the old one.
    apply_pending(v_);
    diag_ = false;
    cfg.identity.unit_serial = v_.canister[cfg_.local].sn;
}

std::string FruModel::render() const
{
    std::lock_guard<std::mutex> g(mu_);
    return render_locked();
}

// Expects mu_ to be held by the caller. The midplane and drive board lines show the same stored
// pair, v_.drive.
std::string FruModel::render_locked() const
{
    std::string t = "FRU Information\r\n";
    t += kRule;
    t += "Midplane Board Information\r\n";
    t += line("Midplane Board Part Number", v_.drive.pn);
    t += line("Midplane Board Serial Number", v_.drive.sn);
    t += line("Midplane Board MFG Serial Number", cfg_.mfg_sn);
    t += line("Midplane Board MFG Date", "2015-03-12");
    t += line("Midplane Board Manufacturer", "RVK Storage Systems");
    t += line("Midplane Board Hardware Revision", "04");
    t += line("Drive Board Part Number", v_.drive.pn);
    t += line("Drive Board Serial Number", v_.drive.sn);
    // Filler that gives the report its size: field 13 is 24 times the digit 3. The 72 custom field
    // lines of the three sections alone come to 3714 bytes.
    for (int i = 0; i < kCustomFields; i++)
        t += line("Midplane Board Custom Field " + std::to_string(i), std::string(24, char('0' + i % 10)));
    /* The local canister first, then its peer. */
    for (uint8_t k = 0; k < 2; k++) {
        // With local 1 the ids run 1, 0, so canister B is printed before A.
        const uint8_t id = k == 0 ? cfg_.local : static_cast<uint8_t>(1 - cfg_.local);
        const char s = id == 0 ? 'A' : 'B';
        const FruBoard &b = v_.canister[id];
        t += kSection;
        t += std::string("Canister ") + s + " (ESM " + s + ") Information\r\n";
        t += line("Board Part Number", b.pn);
        t += line("Board Serial Number", b.sn);
        t += line("Board MFG Date", "2015-03-10");
        t += line("Board Manufacturer", "RVK Storage Systems");
        t += line("Board Hardware Revision", "02");
        t += line("Manufacture Part Number", b.pn);
        t += line("Manufacture Serial Number", b.sn);
        t += line("SAS Address", b.sas);
        for (int i = 0; i < kCustomFields; i++)
            t += line("Board Custom Field " + std::to_string(i), std::string(24, char('0' + i % 10)));
    }
    t += kRule;
    return t;
}

FruValues FruModel::values() const
{
    std::lock_guard<std::mutex> g(mu_);
    return v_;
}

bool FruModel::diagnostic_mode() const
{
    std::lock_guard<std::mutex> g(mu_);
    return diag_;
}

// The diagnostic mode is left out, and so are the settings that commands cannot change, such as
// the drive board's mfg_sn. With rebooting set, the resets are applied to the copy alone; v_ keeps
// its flags until power_on().
nlohmann::json FruModel::save(bool rebooting) const
{
    std::lock_guard<std::mutex> g(mu_);
    FruValues v = v_;
    if (rebooting)
        apply_pending(v);
    return {
        {"canister_a", board_json(v.canister[0], true)},
        {"canister_b", board_json(v.canister[1], true)},
        {"drive_board", board_json(v.drive, false)},
        {"pending", {{"canister_a", v.pending_canister[0]}, {"canister_b", v.pending_canister[1]},
                     {"bank_0", v.pending_bank[0]}, {"bank_1", v.pending_bank[1]}}},
    };
}

// Reads into a copy and replaces v_ after everything has parsed, so a failure leaves the model
// unchanged. Boards and members that are absent keep their current values, but if "pending" is
// present, a flag missing from it becomes false.
bool FruModel::load(const nlohmann::json &j, std::string *error)
{
    FruValues v;
    {
        std::lock_guard<std::mutex> g(mu_);
        v = v_;
    }
    try {
        if (!j.is_object() || !read_board(j, "canister_a", &v.canister[0]) ||
            !read_board(j, "canister_b", &v.canister[1]) || !read_board(j, "drive_board", &v.drive))
            throw std::invalid_argument("boards are objects");
        if (j.contains("pending")) {
            const auto &p = j["pending"];
            v.pending_canister[0] = p.value("canister_a", false);
            v.pending_canister[1] = p.value("canister_b", false);
            v.pending_bank[0] = p.value("bank_0", false);
            v.pending_bank[1] = p.value("bank_1", false);
        }
    } catch (const std::exception &e) {
        if (error)
            *error = std::string("fru state: ") + e.what();
        return false;
    }
    std::lock_guard<std::mutex> g(mu_);
    v_ = v;
    return true;
}

// Gives an empty object when the enclosure has no CLI or the CLI no FRU model; apply_saved_state()
// accepts that as nothing to do.
nlohmann::json saved_state(const Enclosure &enc)
{
    nlohmann::json state = nlohmann::json::object();
    if (auto cli = find_cli(enc))
        if (auto fru = cli->fru())
            state["fru"] = fru->save(enc.vanished());
    return state;
}

// Rewrites the configuration text of the first "expander-cli" plug-in that has a "fru" object and
// stops there. Returns true when there is no state or no such plug-in; false means the merged
// configuration was refused.
bool apply_saved_state(Config &cfg, const nlohmann::json &state, std::string *error)
{
    if (!state.is_object() || !state.contains("fru"))
        return true;
    for (std::string &text : cfg.plugins) {
        // Parses without exceptions: text that is not JSON comes back as discarded and is skipped.
        nlohmann::json p = nlohmann::json::parse(text, nullptr, false);
        if (p.is_discarded() || p.value("name", "") != "expander-cli" || !p.contains("fru"))
            continue;
        nlohmann::json fru = p["fru"];
        // Merging member by member keeps what the state does not carry: the saved drive_board has
        // pn and sn, so the profile's mfg_sn survives. Saved pending flags, false ones included,
        // replace the profile's.
        for (const char *key : {"canister_a", "canister_b", "drive_board", "pending"})
            if (state["fru"].contains(key))
                fru[key].merge_patch(state["fru"][key]);
        // Validates the merged object before anything is written back, so a refused state leaves
        // cfg as it was.
        auto checked = FruConfig::from_json(fru, error);
        if (!checked)
            return false;
        p["fru"] = fru;
        text = p.dump();
        // Set here as well because the identity is a separate part of the configuration and would
        // otherwise keep the profile's serial number.
        cfg.identity.unit_serial = checked->values.canister[checked->local].sn;
        return true;
    }
    return true;
}

} // namespace venc
