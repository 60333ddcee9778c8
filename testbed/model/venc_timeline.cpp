/*
 * Status timelines: element model changes at the k-th read of page 02h or
 * at a virtual time, and the cooling speeds that settle after a control
 * page. The grammar is described in venc_model.h.
 */
#include "testbed/model/venc_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace venc {

using json = nlohmann::json;

namespace wire {

namespace {

constexpr uint8_t T_DEVICE_SLOT = 0x01;
constexpr uint8_t T_ARRAY_DEVICE_SLOT = 0x17;

// Carries the message of a refused timeline from any depth of the parser up to timeline_from_json,
// which catches it and turns it into the error text. It does not derive from std::exception, so a
// new caller of the parse helpers needs its own catch for it.
struct TimelineError {
    std::string msg;
};

[[noreturn]] void bad(const std::string &msg)
{
    throw TimelineError{msg};
}

// Turns hex text into exactly four bytes, the size of an element's status or threshold field. The
// type test comes first because get<std::string>() throws on other JSON kinds, which would lose
// the message that names the field.
std::array<uint8_t, 4> hex4(const json &j, const std::string &what)
{
    std::vector<uint8_t> b;
    if (!j.is_string() || !parse_hex(j.get<std::string>(), &b) || b.size() != 4)
        bad(what + ": 4 bytes of hex text expected");
    std::array<uint8_t, 4> a{};
    std::ranges::copy(b, a.begin());
    return a;
}

// Checks the range on the 64-bit value before narrowing it, so 5000000000 is refused instead of
// wrapping into an int. A number written as 3.0 is refused too, since JSON stores it as floating
// point.
int integer(const json &j, const std::string &what, int lo, int hi)
{
    if (!j.is_number_integer())
        bad(what + ": a whole number expected");
    const auto v = j.get<int64_t>();
    if (v < lo || v > hi)
        bad(what + ": out of " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int>(v);
}

// Parses one element change, either an entry of "changes" or a whole event whose change is written
// inline. Only keys that are present are stored; apply_change later tests the optional fields to
// see what to touch.
ElementChange parse_change(const json &j, const std::string &where)
{
    if (!j.is_object())
        bad(where + ": an object expected");
    static const char *const known[] = {
        "type", "header", "index", "status", "status_code", "clear", "set", "temperature_c",
        "temperature_delta_c", "voltage_mv", "current_ma", "fan_rpm", "speed_code", "threshold",
        "descriptor", "present",
        // event keys, when the change is written inline
        "read", "at_s", "every_reads", "times", "for_reads", "bump", "changes",
    };
    // A misspelt key is an error here; otherwise the change would silently do less than its text
    // says. A new key must be added to the list above as well as parsed below.
    for (const auto &[k, v] : j.items())
        if (std::ranges::find_if(known, [&](const char *n) { return k == n; }) == std::end(known))
            bad(where + ": unknown key \"" + k + "\"");
    ElementChange c;
    if (!j.contains("type"))
        bad(where + ": \"type\" (element type code) expected");
    c.element.type = static_cast<uint8_t>(integer(j["type"], where + " type", 0, 255));
    if (j.contains("header"))
        c.element.header = static_cast<uint8_t>(integer(j["header"], where + " header", 0, 255));
    if (!j.contains("index"))
        bad(where + ": \"index\" (element index or \"overall\") expected");
    // "overall" leaves the index unset, and find_in reads an unset index as the overall element of
    // the type. Any other text falls through to integer() and is refused.
    if (!(j["index"].is_string() && j["index"].get<std::string>() == "overall"))
        c.element.index = static_cast<uint8_t>(integer(j["index"], where + " index", 0, 254));
    if (j.contains("status"))
        c.status = hex4(j["status"], where + " status");
    if (j.contains("status_code"))
        c.status_code = static_cast<uint8_t>(integer(j["status_code"], where + " status_code", 0, 15));
    if (j.contains("clear"))
        c.clear = hex4(j["clear"], where + " clear");
    if (j.contains("set"))
        c.set = hex4(j["set"], where + " set");
    // The status byte holds degrees plus 20, so -19..235 maps to 1..255 and leaves 0 free for "no
    // reading".
    if (j.contains("temperature_c"))
        c.temperature_c = integer(j["temperature_c"], where + " temperature_c", -19, 235);
    // 254 is the distance between the lowest and highest temperature (-19 and 235), so a larger
    // delta could not have any further effect.
    if (j.contains("temperature_delta_c"))
        c.temperature_delta_c = integer(j["temperature_delta_c"], where + " temperature_delta_c", -254, 254);
    // The bounds are -32768 and 32767 times 10: a signed 16-bit count of 10 mV steps. The current
    // below has the same bounds, in 10 mA steps.
    if (j.contains("voltage_mv"))
        c.voltage_mv = integer(j["voltage_mv"], where + " voltage_mv", -327680, 327670);
    if (j.contains("current_ma"))
        c.current_ma = integer(j["current_ma"], where + " current_ma", -327680, 327670);
    if (j.contains("fan_rpm"))
        c.fan_rpm = integer(j["fan_rpm"], where + " fan_rpm", 0, 20470);
    if (j.contains("speed_code"))
        c.speed_code = static_cast<uint8_t>(integer(j["speed_code"], where + " speed_code", 0, 7));
    if (j.contains("threshold"))
        c.threshold = hex4(j["threshold"], where + " threshold");
    if (j.contains("descriptor")) {
        if (!j["descriptor"].is_string())
            bad(where + " descriptor: text expected");
        c.descriptor = j["descriptor"].get<std::string>();
    }
    if (j.contains("present")) {
        if (!j["present"].is_boolean())
            bad(where + " present: true or false expected");
        c.present = j["present"].get<bool>();
    }
    return c;
}

// Parses one event: when it happens, how often, for how long, and what it changes. Its element
// changes come either from a "changes" list or from keys written beside the event's own.
TimelineEvent parse_event(const json &j, const std::string &where)
{
    if (!j.is_object())
        bad(where + ": an object expected");
    TimelineEvent ev;
    // Equal answers mean both keys or neither, so this one comparison refuses both cases. Later
    // code relies on each parsed event having exactly one trigger: advance() handles at_s,
    // status_read() handles read.
    if (j.contains("read") == j.contains("at_s"))
        bad(where + ": exactly one of \"read\" and \"at_s\" expected");
    if (j.contains("read"))
        ev.read = static_cast<uint32_t>(integer(j["read"], where + " read", 1, INT32_MAX));
    if (j.contains("at_s")) {
        if (!j["at_s"].is_number() || j["at_s"].get<double>() < 0)
            bad(where + " at_s: seconds (0 or more) expected");
        ev.at_s = j["at_s"].get<double>();
    }
    if (j.contains("every_reads")) {
        if (!ev.read)
            bad(where + ": \"every_reads\" repeats read events only");
        ev.every_reads = static_cast<uint32_t>(integer(j["every_reads"], where + " every_reads", 1, INT32_MAX));
    }
    // 0 means no limit: status_read() compares the fired count with it only when it is nonzero.
    if (j.contains("times"))
        ev.times = static_cast<uint32_t>(integer(j["times"], where + " times", 0, INT32_MAX));
    if (j.contains("for_reads"))
        ev.for_reads = static_cast<uint32_t>(integer(j["for_reads"], where + " for_reads", 1, INT32_MAX));
    if (j.contains("bump")) {
        if (!j["bump"].is_boolean())
            bad(where + " bump: true or false expected");
        ev.bump_generation = j["bump"].get<bool>();
    }
    if (j.contains("changes")) {
        if (!j["changes"].is_array())
            bad(where + " changes: a list expected");
        for (size_t i = 0; i < j["changes"].size(); i++)
            ev.changes.push_back(parse_change(j["changes"][i], where + " changes[" + std::to_string(i) + "]"));
        if (j.contains("type"))
            bad(where + ": element keys beside \"changes\"");
    } else if (j.contains("type")) {
        ev.changes.push_back(parse_change(j, where));
    }
    // An event without element changes is still valid when it bumps the generation.
    if (ev.changes.empty() && !ev.bump_generation)
        bad(where + ": the event changes nothing");
    return ev;
}

std::string describe(const ElementRef &r)
{
    return "element type " + std::to_string(r.type) + (r.header ? " header " + std::to_string(r.header) : "") +
           (r.index ? " index " + std::to_string(*r.index) : " overall");
}

// The two slot types are the ones whose phys follow "present" in apply_change; for other types
// only the status code changes.
bool is_slot(uint8_t type)
{
    return type == T_DEVICE_SLOT || type == T_ARRAY_DEVICE_SLOT;
}

/* Applies one change; *undo (when given) gets the earlier values of the
 * bytes it changed. */
void apply_change(Model &m, const Model &initial, const ElementChange &c, TimelineUndo *undo)
{
    // The steps below run in a fixed order, each on the result of the one before, so a later field
    // wins where two touch the same bits. For example, a temperature delta adds to a temperature_c
    // given in the same change.
    size_t pos = 0;
    Element *e = find_element(m, c.element, &pos);
    if (!e)
        return;                         // the model was reshaped since the check
    // A full copy, because the undo is worked out at the end by comparing the element before and
    // after all steps.
    const Element before = *e;
    auto &s = e->status;
    if (c.status)
        s = *c.status;
    // The status code is the low four bits of byte 0 and the high four are kept: 41h with code 2
    // becomes 42h.
    if (c.status_code)
        s[0] = static_cast<uint8_t>((s[0] & 0xF0) | *c.status_code);
    // Bits are cleared first and set afterwards, so a bit named in both ends up set. 0Fh with
    // clear 03h and set 01h gives 0Dh.
    for (size_t i = 0; i < 4; i++)
        s[i] = static_cast<uint8_t>((s[i] & ~c.clear[i]) | c.set[i]);
    if (c.temperature_c)
        encode_temperature(s, *c.temperature_c);
    if (c.temperature_delta_c) {
        // Undoes the offset of 20; a byte of 0 holds no reading and counts as 0 degrees. With 45
        // stored, the element is at 25, and a delta of 10 encodes 35. The clamp keeps the result
        // encodable.
        const int now = s[2] ? s[2] - 20 : 0;
        encode_temperature(s, std::clamp(now + *c.temperature_delta_c, -19, 235));
    }
    if (c.voltage_mv)
        encode_sensor_value(s, *c.voltage_mv);
    if (c.current_ma)
        encode_sensor_value(s, *c.current_ma);
    if (c.fan_rpm)
        encode_fan_rpm(s, *c.fan_rpm);
    if (c.speed_code)
        encode_speed_code(s, *c.speed_code);
    if (c.threshold)
        e->threshold = *c.threshold;
    if (c.descriptor)
        e->descriptor = *c.descriptor;
    if (c.present) {
        // An explicit status_code takes precedence. Otherwise present gives code 1 (OK) and absent
        // gives 5 (not installed).
        if (!c.status_code)
            s[0] = static_cast<uint8_t>((s[0] & 0xF0) | (*c.present ? 1 : 5));
        if (is_slot(m.types[pos].type)) {
            if (*c.present) {
                const Element *orig = find_element(initial, c.element);
                // The slot's phys return from the starting model, but only when the phy count
                // still matches, so a slot reshaped since then keeps its own.
                if (orig && orig->phys.size() == e->phys.size())
                    e->phys = orig->phys;
            } else {
                // An empty slot keeps its phy entries and loses what they say about the attached
                // device, so the phy count stays the same.
                for (SasPhy &p : e->phys) {
                    p.device_type = 0;
                    p.initiator_ports = 0;
                    p.target_ports = 0;
                    p.attached_sas_address = 0;
                }
            }
        }
    }
    if (!undo)
        return;
    undo->element = c.element;
    // Only bytes that really changed are recorded. Undoing this change later leaves the other
    // bytes alone, including whatever other changes wrote there in the meantime.
    for (size_t i = 0; i < 4; i++) {
        if (before.status[i] != e->status[i] && !undo->status[i])
            undo->status[i] = before.status[i];
        if (before.threshold[i] != e->threshold[i] && !undo->threshold[i])
            undo->threshold[i] = before.threshold[i];
    }
    if (before.descriptor != e->descriptor && !undo->descriptor)
        undo->descriptor = before.descriptor;
    if (!undo->phys) {
        bool changed = false;
        for (size_t i = 0; i < e->phys.size(); i++) {
            // Both lists have the same length here, since phys are edited in place or replaced by
            // a list of equal size; one index serves both.
            const SasPhy &a = before.phys[i], &b = e->phys[i];
            changed |= a.device_type != b.device_type || a.initiator_ports != b.initiator_ports ||
                       a.target_ports != b.target_ports || a.attached_sas_address != b.attached_sas_address;
        }
        if (changed)
            undo->phys = before.phys;
    }
}

// Puts back the recorded values and skips everything left unset. An element that no longer exists
// is passed over, and phys are restored only when their count still fits.
void apply_undo(Model &m, const TimelineUndo &u)
{
    Element *e = find_element(m, u.element);
    if (!e)
        return;
    for (size_t i = 0; i < 4; i++) {
        if (u.status[i])
            e->status[i] = *u.status[i];
        if (u.threshold[i])
            e->threshold[i] = *u.threshold[i];
    }
    if (u.descriptor)
        e->descriptor = *u.descriptor;
    if (u.phys && u.phys->size() == e->phys.size())
        e->phys = *u.phys;
}

} // namespace

// Accepts a bare list of events or an object holding one under "timeline". One bad event refuses
// the whole list: the result is then nullopt, and the reason goes to *error if the caller gave
// one.
std::optional<Timeline> timeline_from_json(const json &j, std::string *error)
{
    try {
        const json &list = j.is_object() && j.contains("timeline") ? j["timeline"] : j;
        if (!list.is_array())
            bad("a timeline is a list of events");
        Timeline t;
        for (size_t i = 0; i < list.size(); i++)
            t.push_back(parse_event(list[i], "timeline[" + std::to_string(i) + "]"));
        return t;
    } catch (const TimelineError &e) {
        if (error)
            *error = e.msg;
    } catch (const json::exception &e) {
        if (error)
            *error = std::string("timeline field of the wrong kind: ") + e.what();
    }
    return std::nullopt;
}

namespace {

// One lookup for const and non-const models; the return type follows M. The casts on the nullptr
// returns keep every return the same type, which auto deduction demands.
template <class M>
auto *find_in(M &m, const ElementRef &ref, size_t *type_pos)
{
    unsigned seen = 0;
    for (size_t i = 0; i < m.types.size(); i++) {
        auto &t = m.types[i];
        // The || evaluates seen++ only on a type match, so ref.header counts headers of that type
        // alone. With types 04h, 17h, 04h, header 1 of type 04h is the third entry.
        if (t.type != ref.type || seen++ != ref.header)
            continue;
        if (ref.index && *ref.index >= t.elements.size())
            return decltype(&t.overall)(nullptr);
        if (type_pos)
            *type_pos = i;
        return ref.index ? &t.elements[*ref.index] : &t.overall;
    }
    return decltype(&m.types[0].overall)(nullptr);
}

} // namespace

Element *find_element(Model &m, const ElementRef &ref, size_t *type_pos)
{
    return find_in(m, ref, type_pos);
}

const Element *find_element(const Model &m, const ElementRef &ref)
{
    return find_in(m, ref, nullptr);
}

// Returns an empty string when every change names an element of the model, otherwise a message for
// the first one that does not.
std::string check_timeline(const Model &m, const Timeline &t)
{
    for (size_t i = 0; i < t.size(); i++)
        for (const ElementChange &c : t[i].changes)
            if (!find_element(m, c.element))
                return "timeline[" + std::to_string(i) + "]: the model has no " + describe(c.element);
    return {};
}

} // namespace wire

using namespace wire;

std::optional<Timeline> parse_timeline(const std::string &json_text, std::string *error)
{
    // The false turns off exceptions, so malformed text yields a discarded value to test for.
    json j = json::parse(json_text, nullptr, false);
    if (j.is_discarded()) {
        if (error)
            *error = "timeline is not valid JSON";
        return std::nullopt;
    }
    return timeline_from_json(j, error);
}

// Numbering begins again here: "read": 1 means the first status read after this call, and at_s
// counts from now. fired must keep one entry per event, as it is indexed in parallel with
// timeline.
void Enclosure::State::start_timeline(Timeline t, uint64_t now)
{
    timeline = std::move(t);
    fired.assign(timeline.size(), 0);
    status_reads = 0;
    timeline_start_ns = now;
}

void Enclosure::State::advance(uint64_t now)
{
    // Settled cooling speeds, in the order they were asked for.
    for (auto it = pending_speeds.begin(); it != pending_speeds.end();) {
        if (now >= it->due_ns) {
            apply_speed(cfg.model, it->change);
            it = pending_speeds.erase(it);
        } else {
            ++it;
        }
    }
    // Time events due, earliest first; what they do shows from the next read.
    std::vector<size_t> due;
    // The min() makes a clock that stands before the start count as 0 seconds; the unsigned
    // subtraction would otherwise wrap to a huge time and make every time event due.
    const double since = static_cast<double>(now - std::min(now, timeline_start_ns)) / 1e9;
    for (size_t i = 0; i < timeline.size(); i++)
        if (timeline[i].at_s && !fired[i] && since >= *timeline[i].at_s)
            due.push_back(i);
    // When one call finds several events due, they apply in time order, not list order: at 6 s, an
    // event for 2 s goes before one for 5 s. Events with equal times keep their list order.
    std::ranges::stable_sort(due, {}, [&](size_t i) { return *timeline[i].at_s; });
    for (size_t i : due)
        fire(i, status_reads + 1 + timeline[i].for_reads);
}

// Applies all changes of one event and counts the firing. undo_read matters only when for_reads is
// nonzero; with 0 the change stays and no undo is stored.
void Enclosure::State::fire(size_t event, uint32_t undo_read)
{
    const TimelineEvent &ev = timeline[event];
    fired[event]++;
    for (const ElementChange &c : ev.changes) {
        TimelineUndo u;
        u.due_read = undo_read;
        apply_change(cfg.model, initial_model, c, ev.for_reads ? &u : nullptr);
        if (ev.for_reads)
            undos.push_back(std::move(u));
    }
    if (ev.bump_generation)
        bump_generation();
}

/* Before the answer to a read: undos due, then the events of this read. */
void Enclosure::State::status_read()
{
    const uint32_t r = ++status_reads;
    // Undos come before this read's events, so an event that repeats just as its last change
    // expires records the restored values as the earlier ones, not its own leftovers.
    for (auto it = undos.begin(); it != undos.end();) {
        if (it->due_read <= r) {
            apply_undo(cfg.model, *it);
            it = undos.erase(it);
        } else {
            ++it;
        }
    }
    for (size_t i = 0; i < timeline.size(); i++) {
        const TimelineEvent &ev = timeline[i];
        // The r < *ev.read test also protects the unsigned subtraction below from wrapping.
        if (!ev.read || r < *ev.read || (ev.times && fired[i] >= ev.times))
            continue;
        // With read 3, every_reads 2 and times 2, the event fires at reads 3 and 5, and the times
        // limit stops it at 7. A for_reads of 1 at read 3 is undone before read 4.
        if (r == *ev.read || (ev.every_reads && (r - *ev.read) % ev.every_reads == 0))
            fire(i, r + ev.for_reads);
    }
}

// Checks and starts the timeline under one lock, so the model cannot be changed by another holder
// of the mutex in between. If the check fails, the running timeline and its counters stay as they
// were.
bool Enclosure::set_timeline(Timeline timeline, std::string *error)
{
    std::lock_guard lock(mu_);
    std::string err = check_timeline(st_->cfg.model, timeline);
    if (!err.empty()) {
        if (error)
            *error = err;
        return false;
    }
    st_->start_timeline(std::move(timeline), st_->clock());
    return true;
}

bool Enclosure::set_timeline(const std::string &json_text, std::string *error)
{
    auto t = parse_timeline(json_text, error);
    return t && set_timeline(std::move(*t), error);
}

bool Enclosure::use_timeline(const std::string &name, std::string *error)
{
    // The timeline is copied out inside its own scope because set_timeline() locks mu_ itself.
    // Calling it with the lock still held would lock the mutex twice from one thread.
    Timeline t;
    {
        std::lock_guard lock(mu_);
        auto it = st_->cfg.timelines.find(name);
        if (it == st_->cfg.timelines.end()) {
            if (error)
                *error = "the profile has no timeline \"" + name + "\"";
            return false;
        }
        t = it->second;
    }
    return set_timeline(std::move(t), error);
}

std::vector<std::string> Enclosure::timeline_names() const
{
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto &[name, t] : st_->cfg.timelines)
        names.push_back(name);
    return names;
}

// Counts status reads since the last start_timeline(), not since the enclosure was created.
uint32_t Enclosure::status_reads() const
{
    std::lock_guard lock(mu_);
    return st_->status_reads;
}

} // namespace venc
