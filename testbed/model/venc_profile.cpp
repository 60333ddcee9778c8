/*
 * Profiles: JSON descriptions of an enclosure (identity, element model,
 * replayed pages, readiness, plug-ins), the plug-in registry, and where
 * profiles and captures are found.
 */
#include "testbed/model/venc_internal.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#ifndef VENC_PROFILE_DIR_DEFAULT
// Used when VENC_PROFILE_DIR is not set in the environment. The build may define another value.
// The path is relative, so it is resolved against the working directory of the process.
#define VENC_PROFILE_DIR_DEFAULT "testbed/profiles"
#endif

namespace venc {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

/* A profile error, caught once at the top of the parse. */
struct ProfileError {
    std::string msg;
};

// Does not return, so callers go on without a return statement after a failed check. ProfileError
// is not a std::exception: parse_profile() has a handler of its own for it, and a helper here that
// calls bad() must run below that handler.
[[noreturn]] void bad(const std::string &msg)
{
    throw ProfileError{msg};
}

// Guards the map returned by plugins(). plugins() does not lock by itself, so its callers hold
// this mutex for as long as they use the map or an iterator into it.
std::mutex g_plugins_mu;
std::map<std::string, PluginFactory> &plugins()
{
    // Built on the first call, so a plug-in registered from a static initialiser in another source
    // file finds the map already constructed.
    static std::map<std::string, PluginFactory> m;
    return m;
}

std::string env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    // A variable that is set but empty counts as unset, so the fallback applies to it too.
    return v && *v ? v : fallback;
}

bool read_file(const fs::path &p, std::string *out)
{
    // Binary mode keeps the bytes as stored. An empty file is a success and gives empty text; the
    // JSON or hex parser then decides what that means.
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return static_cast<bool>(f) || f.eof();
}

/* A capture file: whitespace-separated hex bytes; '#' starts a comment. */
std::vector<uint8_t> read_hex_file(const fs::path &p)
{
    std::string text;
    if (!fs::exists(p))
        bad("capture file " + p.string() + " is absent (captures directory " + captures_dir() +
            "; set VENC_CAPTURES_DIR)");
    if (!read_file(p, &text))
        bad("cannot read " + p.string());
    std::string clean;
    std::istringstream lines(text);
    // Without a '#', find() gives npos and substr() keeps the whole line. The newline is put back
    // so that the last byte of one line and the first of the next stay separated.
    for (std::string line; std::getline(lines, line);)
        clean += line.substr(0, line.find('#')) + "\n";
    std::vector<uint8_t> bytes;
    if (!wire::parse_hex(clean, &bytes))
        bad(p.string() + " is not hex bytes");
    return bytes;
}

// An exact of 0 accepts a value of any length. Callers that copy into a fixed array or index the
// result pass the size they need, so the check here is what keeps those accesses in bounds.
std::vector<uint8_t> hex_field(const json &j, const char *what, size_t exact = 0)
{
    if (!j.is_string())
        bad(std::string(what) + ": hex text expected");
    std::vector<uint8_t> b;
    if (!wire::parse_hex(j.get<std::string>(), &b))
        bad(std::string(what) + ": bad hex \"" + j.get<std::string>() + "\"");
    if (exact && b.size() != exact)
        bad(std::string(what) + ": " + std::to_string(exact) + " bytes expected");
    return b;
}

// JSON object keys are text, so the page codes that key a replay map are read as hex: "0A" is page
// 10.
uint8_t code_key(const std::string &k, const char *what)
{
    std::vector<uint8_t> b;
    if (!wire::parse_hex(k, &b) || b.size() != 1)
        bad(std::string(what) + ": page code \"" + k + "\" is not one hex byte");
    return b[0];
}

/* "5000ccab04000a00", optionally "+i" to add the element index. */
uint64_t sas_field(const json &j, const char *what, unsigned index)
{
    if (!j.is_string())
        bad(std::string(what) + ": hex SAS address text expected");
    std::string s = j.get<std::string>();
    // The length test leaves a bare "+i" unrecognised as a suffix, so the digit check below
    // rejects it. With a suffix, "5000ccab04000a00+i" gives ...0a03 for element 3, which lets one
    // template number a whole row of elements.
    bool plus = s.size() > 2 && s.compare(s.size() - 2, 2, "+i") == 0;
    if (plus)
        s.resize(s.size() - 2);
    // At most 16 characters, all of them hex digits, so stoull() below can neither overflow nor
    // fail. A "0x" prefix is refused as well, because of the x.
    if (s.empty() || s.size() > 16 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        bad(std::string(what) + ": \"" + j.get<std::string>() + "\" is not a 64-bit hex value");
    uint64_t v = std::stoull(s, nullptr, 16);
    return plus ? v + index : v;
}

/* "{i}" 0-based index, "{i1}" 1-based, with ":0N" for zero padding. */
std::string expand(const std::string &pattern, unsigned index)
{
    // For example "Slot {i1:02}" with index 4: the spec is "1:02", the 1 raises n to 5 and is
    // removed, ":02" gives width 2, and the result is "Slot 05".
    std::string out;
    for (size_t p = 0; p < pattern.size();) {
        // A "{i" with no closing brace falls through to the plain copy below and appears in the
        // result as written.
        if (pattern.compare(p, 2, "{i") == 0) {
            size_t close = pattern.find('}', p);
            if (close != std::string::npos) {
                std::string spec = pattern.substr(p + 2, close - p - 2);
                unsigned n = index;
                if (!spec.empty() && spec[0] == '1') {
                    n++;
                    spec.erase(0, 1);
                }
                int width = 0;
                if (spec.size() >= 2 && spec[0] == ':')
                    width = std::atoi(spec.c_str() + 1);
                std::string num = std::to_string(n);
                // Padding only widens: a number already longer than the width is kept whole, so
                // 123 with ":02" stays "123".
                if (num.size() < size_t(width))
                    num.insert(0, size_t(width) - num.size(), '0');
                out += num;
                p = close + 1;
                continue;
            }
        }
        out += pattern[p++];
    }
    return out;
}

std::string text_field(const json &j, const char *key, const std::string &fallback = "")
{
    // A missing key gives the fallback, but a key that is present with another kind of value, null
    // included, is an error.
    if (!j.contains(key))
        return fallback;
    if (!j[key].is_string())
        bad(std::string(key) + ": text expected");
    return j[key].get<std::string>();
}

Element parse_element(const json &j, unsigned index, const std::string &where)
{
    Element e;
    // The raw status comes first because the readable fields below overwrite only their own bits
    // of it. A profile can thus set the status code in hex and the reading as temperature_c or
    // fan_rpm. The exact length of 4 makes the copy fit the array.
    if (j.contains("status"))
        std::ranges::copy(hex_field(j["status"], (where + " status").c_str(), 4), e.status.begin());
    if (j.contains("threshold"))
        std::ranges::copy(hex_field(j["threshold"], (where + " threshold").c_str(), 4), e.threshold.begin());
    e.descriptor = expand(text_field(j, "descriptor"), index);
    // Readable sensor values, encoded as the status descriptor carries them.
    if (j.contains("temperature_c") && !wire::encode_temperature(e.status, j["temperature_c"].get<int>()))
        bad(where + ": temperature_c out of -19..235");
    if (j.contains("voltage_mv") || j.contains("current_ma")) {
        // When both keys are given, voltage_mv wins. The value is stored in tens: 5020 mV becomes
        // 502, so byte 2 is 0x01 and byte 3 is 0xF6.
        if (!wire::encode_sensor_value(e.status, (j.contains("voltage_mv") ? j["voltage_mv"] : j["current_ma"]).get<int>()))
            bad(where + ": sensor value out of range");
        // Read back from the encoded bytes, so nominal has the same unit and sign as the reading
        // that effective_status() compares with it. With nominal 502 and a high threshold of 10 (5
        // %), the limit is 502 * 210 = 105420: a reading of 527 gives 105400 and is within it, 528
        // gives 105600 and crosses.
        e.nominal = static_cast<int16_t>(e.status[2] << 8 | e.status[3]);
    }
    // The value the thresholds of a voltage or current sensor are relative
    // to (by default the configured reading).
    if (j.contains("nominal_mv") || j.contains("nominal_ma")) {
        // Encoded into a scratch array, so that the configured reading in e.status stays as it is
        // while nominal gets the same scaling.
        std::array<uint8_t, 4> n{};
        if (!wire::encode_sensor_value(n, (j.contains("nominal_mv") ? j["nominal_mv"] : j["nominal_ma"]).get<int>()))
            bad(where + ": nominal value out of range");
        e.nominal = static_cast<int16_t>(n[2] << 8 | n[3]);
    }
    if (j.contains("fan_rpm") && !wire::encode_fan_rpm(e.status, j["fan_rpm"].get<int>()))
        bad(where + ": fan_rpm out of 0..20470");
    // Only the low three bits are kept, and there is no range error: 9 is stored as 1.
    if (j.contains("speed_code"))
        wire::encode_speed_code(e.status, j["speed_code"].get<int>());
    // Takes effect only for the types has_aes_type() accepts; for others the additional status
    // page skips the element even when this is true.
    e.aes = j.value("aes", false);
    // Defaults to the element's position, so a template should leave it out: a number written
    // there would be given to every element whose own entry does not replace it.
    e.slot_number = static_cast<uint8_t>(j.value("slot_number", int(index)));
    if (j.contains("sas_address"))
        e.sas_address = sas_field(j["sas_address"], (where + " sas_address").c_str(), index);
    if (j.contains("phys")) {
        for (const json &p : j["phys"]) {
            SasPhy ph;
            // "phy_id_add_index": the phy number grows with the element index.
            ph.phy_id = static_cast<uint8_t>(p.value("phy_id", 0) + (p.value("phy_id_add_index", false) ? int(index) : 0));
            // These fields are narrowed to a byte here, and aes_descriptor() then masks them to
            // the bits the descriptor has room for, such as three bits of device_type.
            ph.device_type = static_cast<uint8_t>(p.value("device_type", 1));
            ph.initiator_ports = static_cast<uint8_t>(p.value("initiator_ports", 0));
            ph.target_ports = static_cast<uint8_t>(p.value("target_ports", 0x08));
            if (p.contains("attached_sas_address"))
                ph.attached_sas_address = sas_field(p["attached_sas_address"], "attached_sas_address", index);
            if (p.contains("sas_address"))
                ph.sas_address = sas_field(p["sas_address"], "sas_address", index);
            ph.connector_index = static_cast<uint8_t>(p.value("connector_index", 0xFF));
            ph.other_index = static_cast<uint8_t>(p.value("other_index", 0xFF));
            e.phys.push_back(ph);
        }
    }
    return e;
}

ElementType parse_type(const json &j, size_t n)
{
    const std::string where = "types[" + std::to_string(n) + "]";
    ElementType t;
    if (!j.contains("type") || !j["type"].is_number_integer())
        bad(where + ": \"type\" (element type code) expected");
    int code = j["type"].get<int>();
    if (code < 0 || code > 255)
        bad(where + ": element type out of range");
    t.type = static_cast<uint8_t>(code);
    t.subenclosure = static_cast<uint8_t>(j.value("subenclosure", 0));
    t.text = text_field(j, "text");
    // The type descriptor header of the configuration page holds the text length in one byte.
    if (t.text.size() > 255)
        bad(where + ": type text longer than 255 bytes");
    // The overall element has no index of its own and is parsed as index 0, so "{i}" in its
    // descriptor becomes 0 and "+i" adds nothing.
    if (j.contains("overall"))
        t.overall = parse_element(j["overall"], 0, where + " overall");
    const json tmpl = j.value("element", json::object());
    const json list = j.value("elements", json::array());
    // "count" sets the number of elements and "elements" adjusts the first ones: a count of 24
    // with two entries gives 24 elements, of which 22 are the plain template. Without "count"
    // there are as many elements as entries.
    size_t count = j.contains("count") ? j["count"].get<size_t>() : list.size();
    // The type descriptor header has one byte for the number of elements. A negative count turns
    // into a huge size_t and is refused here too.
    if (count > 255 || list.size() > count)
        bad(where + ": at most 255 elements, and no more \"elements\" than \"count\"");
    for (size_t i = 0; i < count; i++) {
        // Each element starts from a fresh copy of the template, so one entry's changes do not
        // leak into the next. By the merge patch rules a null in the entry removes the template's
        // key, and an array such as "phys" is replaced whole.
        json e = tmpl;
        if (i < list.size())
            e.merge_patch(list[i]);
        t.elements.push_back(parse_element(e, unsigned(i), where + "[" + std::to_string(i) + "]"));
    }
    return t;
}

Subenclosure parse_subenclosure(const json &j, size_t n)
{
    Subenclosure s;
    // Defaults to the position in the list, so the first subenclosure gets id 0, which is also the
    // default of a type's "subenclosure".
    s.id = static_cast<uint8_t>(j.value("id", int(n)));
    s.rel_es_process_id = static_cast<uint8_t>(j.value("rel_es_process_id", 1));
    s.es_process_count = static_cast<uint8_t>(j.value("es_process_count", 1));
    if (j.contains("logical_id"))
        s.logical_id = sas_field(j["logical_id"], "logical_id", 0);
    s.vendor = text_field(j, "vendor");
    s.product = text_field(j, "product");
    s.revision = text_field(j, "revision");
    if (j.contains("vendor_info"))
        s.vendor_info = hex_field(j["vendor_info"], "vendor_info");
    // The descriptor is 40 bytes plus this text, and its length byte counts all but the first 4:
    // 36 + 219 = 255 is the most that fits.
    if (s.vendor_info.size() > 255 - 36)
        bad("subenclosure vendor_info too long");
    return s;
}

/* The model's own consistency: what a configuration page can express. */
void check_model(const Model &m)
{
    // Without element types no pages are generated from the model, so a profile that only replays
    // captures passes without subenclosures.
    if (m.types.empty())
        return;
    if (m.subenclosures.empty())
        bad("a profile with element types needs \"subenclosures\"");
    size_t last = 0;
    // Positions may repeat but not go back: types at subenclosure positions 0, 0, 1 pass, while 0,
    // 1, 0 fail. The order is that of the list, not of the id values.
    for (const ElementType &t : m.types) {
        auto it = std::find_if(m.subenclosures.begin(), m.subenclosures.end(),
                               [&](const Subenclosure &s) { return s.id == t.subenclosure; });
        if (it == m.subenclosures.end())
            bad("element type " + std::to_string(t.type) + " names an unknown subenclosure");
        size_t pos = size_t(it - m.subenclosures.begin());
        if (pos < last)
            bad("type headers must come in subenclosure order");
        last = pos;
    }
    // The configuration page stores the number of subenclosures minus one in a single byte, hence
    // 256 and not 255.
    if (m.subenclosures.size() > 256)
        bad("at most 256 subenclosures");
    // Has to precede the page built below: additional_status_page() casts the index, length and
    // phy count to a byte without checking them.
    if (!wire::additional_status_fits(m))
        bad("an additional element status descriptor does not fit its one-byte fields (element index, "
            "length, number of phys)");
    // The pages with variable-length parts are built once just to measure them, since finish()
    // writes their length into a 16-bit field and would cut off a larger one.
    if (wire::configuration_page(m).size() > 0xFFFF || wire::element_descriptor_page(m).size() > 0xFFFF ||
        wire::additional_status_page(m).size() > 0xFFFF)
        bad("the model makes a page longer than 65535 bytes");
}

// The order matters in two places: replayed INQUIRY data overrides the identity read before it,
// and timelines are checked against the model, which must be complete by then.
Config parse(const json &j)
{
    if (!j.is_object())
        bad("a profile is a JSON object");
    Config c;
    c.name = text_field(j, "name");
    // Replayed files are named relative to one capture folder.
    fs::path capture;
    if (j.contains("capture")) {
        capture = fs::path(captures_dir()) / text_field(j, "capture");
        if (!fs::is_directory(capture))
            bad("capture \"" + text_field(j, "capture") + "\" is absent from the captures directory " +
                captures_dir() + " (set VENC_CAPTURES_DIR)");
    }
    // Accepts a capture file name, looked up in the profile's capture folder or else directly in
    // the captures directory, or inline {"hex": ...}. Any other value ends in bad(), so no return
    // follows it.
    auto bytes = [&](const json &v, const std::string &what) {
        if (v.is_string())
            return read_hex_file(capture.empty() ? fs::path(captures_dir()) / v.get<std::string>()
                                                 : capture / v.get<std::string>());
        if (v.is_object() && v.contains("hex"))
            return hex_field(v["hex"], what.c_str());
        bad(what + ": a capture file name or {\"hex\": ...} expected");
    };

    // An absent section becomes an empty object, so the lines below give each field its default
    // without testing for the section.
    const json id = j.value("identity", json::object());
    c.identity.vendor = text_field(id, "vendor");
    c.identity.product = text_field(id, "product");
    c.identity.revision = text_field(id, "revision");
    c.identity.unit_serial = text_field(id, "unit_serial");
    c.identity.peripheral_type = static_cast<uint8_t>(id.value("peripheral_type", 0x0D));
    if (id.contains("sas_address"))
        c.identity.sas_address = sas_field(id["sas_address"], "identity sas_address", 0);
    if (id.contains("device_name"))
        c.identity.device_name = sas_field(id["device_name"], "identity device_name", 0);
    if (id.contains("lu_name"))
        c.identity.lu_name = sas_field(id["lu_name"], "identity lu_name", 0);

    const json inq = j.value("inquiry", json::object());
    c.identity.version = static_cast<uint8_t>(inq.value("version", 6));
    c.inquiry_length = static_cast<uint16_t>(inq.value("length", 96));
    c.inquiry_multip = inq.value("multip", true);
    if (inq.contains("version_descriptors")) {
        // A given list replaces the one Config starts with, so an empty array leaves no version
        // descriptors at all.
        c.version_descriptors.clear();
        for (const json &v : inq["version_descriptors"]) {
            auto b = hex_field(v, "version descriptor", 2);
            // The two bytes are in wire order, high byte first: "0123" becomes 0x0123.
            c.version_descriptors.push_back(uint16_t(b[0] << 8 | b[1]));
        }
    }
    if (inq.contains("replay")) {
        c.inquiry_replay = bytes(inq["replay"], "inquiry replay");
        // The identity copied below reaches up to byte 35, so shorter data would be read past its
        // end.
        if (c.inquiry_replay->size() < 36)
            bad("replayed INQUIRY data shorter than 36 bytes");
        // The identity the host shows is the one the INQUIRY data carries.
        const auto &d = *c.inquiry_replay;
        // Byte 0 holds two fields: the low five bits are the peripheral type and the top three the
        // qualifier, so 0x0D gives type 0x0D and qualifier 0. The text fields are copied at full
        // width, with any padding spaces.
        c.identity.peripheral_type = d[0] & 0x1F;
        c.identity.peripheral_qualifier = d[0] >> 5;
        c.identity.version = d[2];
        c.identity.vendor.assign(d.begin() + 8, d.begin() + 16);
        c.identity.product.assign(d.begin() + 16, d.begin() + 32);
        c.identity.revision.assign(d.begin() + 32, d.begin() + 36);
    }
    const json vpd = j.value("vpd", json::object());
    c.vpd_supported = vpd.value("supported", true);
    if (vpd.contains("replay"))
        for (const auto &[k, v] : vpd["replay"].items())
            c.vpd_replay[code_key(k, "vpd replay")] = bytes(v, "vpd page " + k);

    c.model.generation = j.value("generation", 0u);
    // The number of subenclosures parsed so far is the position of this one, and serves as its
    // default id.
    for (const json &s : j.value("subenclosures", json::array()))
        c.model.subenclosures.push_back(parse_subenclosure(s, c.model.subenclosures.size()));
    for (const json &t : j.value("types", json::array()))
        c.model.types.push_back(parse_type(t, c.model.types.size()));
    check_model(c.model);
    c.additional_status = j.value("additional_status", true);
    c.generated_pages = !c.model.types.empty();
    // Kept in a named variable because items() only refers to the object; called on the temporary
    // from value(), it would leave the loop reading a destroyed one.
    const json pages = j.value("pages", json::object());
    for (const auto &[k, v] : pages.items())
        c.page_replay[code_key(k, "pages")] = bytes(v, "page " + k);
    for (const json &p : j.value("advertised_pages", json::array()))
        c.advertised_pages.push_back(hex_field(p, "advertised_pages", 1)[0]);

    for (const json &w : j.value("not_ready", json::array())) {
        // Checked before indexing, since operator[] on a const array does not test the bounds.
        if (!w.is_array() || w.size() != 2)
            bad("not_ready: [start_s, length_s] pairs expected");
        c.not_ready.emplace_back(w[0].get<double>(), w[1].get<double>());
    }
    c.not_ready_after_reset_s = j.value("not_ready_after_reset_s", 0.0);
    c.not_ready_after_reset_turs = j.value("not_ready_after_reset_turs", 0u);
    c.unit_attention_after_reset = j.value("unit_attention_after_reset", true);
    c.fan_settle_s = j.value("fan_settle_s", 0.0);
    if (c.fan_settle_s < 0)
        bad("fan_settle_s: 0 or more seconds expected");
    c.cooling_on_bit = static_cast<uint8_t>(j.value("cooling_on_bit", 5));
    // The value picks how apply_element_control() reads a cooling control: with 4, bit 4 of byte 3
    // turns the fan on and the speed code counts only when bit 3 is set; with 5, bit 5 turns it
    // on.
    if (c.cooling_on_bit != 4 && c.cooling_on_bit != 5)
        bad("cooling_on_bit: 5 (RQST ON) or 4 expected");
    // Parses a timeline and checks it against c.model, so a timeline that does not match the model
    // fails the load instead of showing up during a run.
    auto timeline = [&](const json &t, const std::string &what) {
        std::string err;
        auto tl = wire::timeline_from_json(t, &err);
        if (!tl)
            bad(what + ": " + err);
        err = wire::check_timeline(c.model, *tl);
        if (!err.empty())
            bad(what + ": " + err);
        return std::move(*tl);
    };
    if (j.contains("timeline"))
        c.timeline = timeline(j["timeline"], "timeline");
    if (j.contains("timelines")) {
        if (!j["timelines"].is_object())
            bad("timelines: an object of named timelines expected");
        for (const auto &[name, t] : j["timelines"].items())
            c.timelines[name] = timeline(t, "timelines \"" + name + "\"");
    }
    for (const json &p : j.value("plugins", json::array())) {
        if (!p.is_object() || !p.contains("name"))
            bad("plugins: objects with a \"name\" expected");
        // Each plug-in's settings are kept as JSON text; make_enclosure() parses them again and
        // hands the whole object, name included, to the factory.
        c.plugins.push_back(p.dump());
    }
    return c;
}

} // namespace

std::string profile_dir()
{
    return env_or("VENC_PROFILE_DIR", VENC_PROFILE_DIR_DEFAULT);
}

void register_plugin(const std::string &name, PluginFactory factory)
{
    std::lock_guard lock(g_plugins_mu);
    // Registering a name again replaces the earlier factory.
    plugins()[name] = std::move(factory);
}

bool plugin_registered(const std::string &name)
{
    std::lock_guard lock(g_plugins_mu);
    return plugins().count(name) != 0;
}

namespace {

/* A profile with "extends": the named profile with this one's keys laid over
 * it (RFC 7396 merge patch), except that plug-ins are merged by name. */
bool resolve_extends(json &j, int depth, std::string *error)
{
    // Ends the recursion: a profile without "extends" is complete as it stands.
    if (!j.is_object() || !j.contains("extends"))
        return true;
    const json &ext = j["extends"];
    // The depth grows by one with each base, so profiles that extend each other in a circle end
    // with this error instead of recursing forever.
    if (!ext.is_string() || depth > 8) {
        if (error)
            *error = "\"extends\" names one profile (at most 8 deep)";
        return false;
    }
    const std::string base_name = ext.get<std::string>();
    std::string text;
    // A base is named by its bare file name in the profile directory; a path is refused, although
    // load_profile() accepts one.
    if (base_name.find('/') != std::string::npos ||
        !read_file(fs::path(profile_dir()) / (base_name + ".json"), &text)) {
        if (error)
            *error = "no profile " + base_name + " to extend";
        return false;
    }
    json base = json::parse(text, nullptr, false);
    // The base resolves its own "extends" first, so j is laid over a finished profile. If that
    // fails, error already holds the inner message and only the invalid JSON case writes its own.
    if (base.is_discarded() || !resolve_extends(base, depth + 1, error)) {
        if (error && base.is_discarded())
            *error = base_name + " is not valid JSON";
        return false;
    }
    json patch = j;
    patch.erase("extends");
    // Merged apart from the rest because a merge patch replaces arrays whole, which would drop the
    // base's plug-ins. An empty "plugins" list therefore keeps the inherited ones.
    json plugins = base.value("plugins", json::array());
    if (patch.contains("plugins")) {
        for (const json &pl : patch["plugins"]) {
            bool merged = false;
            // The two defaults differ on purpose of the comparison: entries that both lack a name
            // do not match each other and are not merged.
            for (json &bp : plugins)
                if (bp.value("name", "") == pl.value("name", "-")) {
                    bp.merge_patch(pl);
                    merged = true;
                }
            // New plug-ins go after the inherited ones, and make_enclosure() runs the factories in
            // that order.
            if (!merged)
                plugins.push_back(pl);
        }
        patch.erase("plugins");
    }
    // Objects merge key by key, a null removes the base's key, and arrays such as "types" are
    // replaced as a whole.
    base.merge_patch(patch);
    if (!plugins.empty())
        base["plugins"] = plugins;
    j = std::move(base);
    return true;
}

} // namespace

std::optional<Config> parse_profile(const std::string &json_text, std::string *error)
{
    json j = json::parse(json_text, nullptr, false);
    if (j.is_discarded()) {
        if (error)
            *error = "profile is not valid JSON";
        return std::nullopt;
    }
    if (!resolve_extends(j, 0, error))
        return std::nullopt;
    // Turns both kinds of failure into a message: ProfileError from the checks in parse(), and the
    // JSON library's exceptions from a field of the wrong type, such as text for fan_rpm. Both
    // paths reach the nullopt at the end.
    try {
        return parse(j);
    } catch (const ProfileError &e) {
        if (error)
            *error = e.msg;
    } catch (const json::exception &e) {
        if (error)
            *error = std::string("profile field of the wrong kind: ") + e.what();
    }
    return std::nullopt;
}

std::unique_ptr<Enclosure> make_enclosure(Config cfg, std::string *error)
{
    // Copied first, because cfg is moved into the enclosure on the next line.
    std::vector<std::string> wanted = cfg.plugins;
    auto enc = std::make_unique<Enclosure>(std::move(cfg));
    for (const std::string &text : wanted) {
        json p = json::parse(text, nullptr, false);
        std::string name = p.value("name", "");
        // The factory is copied out under the lock and called after it is released, so a factory
        // that registers or looks up plug-ins itself does not deadlock on the mutex.
        PluginFactory f;
        {
            std::lock_guard lock(g_plugins_mu);
            auto it = plugins().find(name);
            if (it != plugins().end())
                f = it->second;
        }
        if (!f) {
            if (error)
                *error = "plug-in \"" + name + "\" is not registered";
            return nullptr;
        }
        std::string err;
        // Factories run one after another on the same enclosure. The first failure returns null,
        // which destroys the enclosure along with what earlier plug-ins set up in it.
        if (!f(*enc, p, &err)) {
            if (error)
                *error = "plug-in \"" + name + "\": " + err;
            return nullptr;
        }
    }
    return enc;
}

std::unique_ptr<Enclosure> load_profile_text(const std::string &json_text, std::string *error)
{
    auto cfg = parse_profile(json_text, error);
    if (!cfg)
        return nullptr;
    return make_enclosure(std::move(*cfg), error);
}

std::unique_ptr<Enclosure> load_profile(const std::string &name_or_path, std::string *error)
{
    // A slash or a .json ending makes it a path; anything else is a name in the profile directory,
    // so "foo" opens foo.json there.
    const bool is_path = name_or_path.find('/') != std::string::npos ||
                         (name_or_path.size() > 5 && name_or_path.ends_with(".json"));
    fs::path p = is_path ? fs::path(name_or_path) : fs::path(profile_dir()) / (name_or_path + ".json");
    std::string text;
    if (!read_file(p, &text)) {
        if (error)
            *error = "no profile " + p.string();
        return nullptr;
    }
    // Collected locally so that the file name can be put in front of the message, and so that the
    // caller may pass a null error.
    std::string err;
    auto enc = load_profile_text(text, &err);
    if (!enc && error)
        *error = p.filename().string() + ": " + err;
    return enc;
}

std::vector<std::string> list_profiles()
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code overload a missing or unreadable directory yields no entries instead of
    // an exception, and the list comes back empty.
    for (const auto &d : fs::directory_iterator(profile_dir(), ec))
        if (d.path().extension() == ".json")
            names.push_back(d.path().stem().string());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace venc
