/*
 * Simulates an enclosure's stored event logs behind one diagnostic page, from the profile's JSON
 * to the bytes a host reads back. A host command goes through send, which checks it, changes the
 * board's log and leaves a finished page in answer_; receive then hands out that page without
 * redoing the request. Both call catch_up first, so reboots since the last command are logged
 * before anything else happens. Public methods hold mu_ while they touch the logs, and the private
 * helpers expect it to be held. Plug-in registration runs at static initialisation, and
 * installation ties a log to its enclosure.
 */
#include "testbed/model/venc_eventlog.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/om_bytes.h"
#include "testbed/model/venc_cli.h"

namespace venc {

namespace {

constexpr uint8_t kPage = 0x13;
constexpr uint8_t kReqInfo = 0x00, kReqMisc = 0x01, kReqEntries = 0x02;
// The highest operation code, so it also serves as the upper bound when send checks the operation
// byte.
constexpr uint8_t kOpClear = 3;
constexpr uint32_t kMaxEntries = 0xFFFF;
/* Entries of one answer: 12 + 16 x 4095 bytes keep the page length in 16
 * bits. */
constexpr uint32_t kMaxPerPage = 4095;
constexpr uint8_t kLogEvent = 1, kLogSysOp = 2;
constexpr uint8_t kSysOpBoot = 129;

/* The power-on pattern: {log type, element type, element index, event type,
 * attribute byte, d0, d1, d2}; the element index and d0 move with the entry
 * number where noted by 0xFF. */
struct Pattern {
    uint8_t log_type, elem_type, elem_index, event_type, attr, d0, d1, d2;
};
// Entry k uses row k % 17, so the row order decides what every generated log contains: entry 1 is
// the temperature row, and the boot row first appears as entry 17.
constexpr Pattern kPatterns[] = {
    {kLogSysOp, 7, 0, kSysOpBoot, 0x00, 0, 0, 0},        /* firmware booted */
    {kLogEvent, 4, 0xFF, 2, 0x11, 0xFF, 0, 0},           /* temperature over threshold, warning */
    {kLogEvent, 23, 0xFF, 1, 0x00, 0, 0, 0},             /* drive inserted */
    {kLogEvent, 18, 1, 3, 0xE2, 0x05, 0x01, 0},          /* voltage back under threshold */
    {kLogSysOp, 7, 0, 134, 0x00, 0x43, 0, 0},            /* SBB state C */
    {kLogEvent, 3, 0xFF, 8, 0x00, 3, 0x2C, 0x01},        /* fan speed level */
    {kLogEvent, 2, 1, 5, 0xC0, 0, 0, 0},                 /* power supply off */
    {kLogEvent, 19, 0, 4, 0x01, 0x07, 0x00, 0},          /* current */
    {kLogSysOp, 7, 1, 136, 0x00, 5, 0, 0},               /* upgrade without errors */
    {kLogEvent, 3, 0, 7, 0x02, 0xFF, 0, 0},              /* fan failure, no code */
    {kLogEvent, 24, 0, 32, 0x02, 0x00, 0x1A, 0x0B},      /* device access error */
    {kLogSysOp, 7, 0, 161, 0x01, 0, 0, 0},               /* external link lost */
    {kLogEvent, 3, 2, 9, 0x00, 1, 0, 0},                 /* fan mode */
    {kLogSysOp, 7, 0, 135, 0x00, 3, 0, 0},               /* pairing failed */
    {kLogEvent, 2, 0, 6, 0x00, 0, 0, 0},                 /* AC failure */
    {kLogSysOp, 7, 0, 146, 0x00, 1, 0, 0},               /* log cleared by B */
    {kLogEvent, 5, 0, 10, 0x00, 0, 0, 0},                /* an element and event without names */
};

// An offset ByteReader cannot read gives 0, so send checks the length before it relies on a field.
uint16_t be16(std::span<const uint8_t> d, size_t at)
{
    return om::ByteReader(d).be16(at).value_or(0);
}

// Stores the low 16 bits, high byte first; higher bits are dropped, so callers must keep values
// within 65535.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Bytes 2 and 8 stay zero from the value initialisation. The time is written as two 16-bit halves:
// 0x00012345 becomes 00 01 23 45.
EventLogEntry make_entry(uint16_t number, uint8_t log_type, uint32_t time_s, uint8_t elem_type,
                         uint8_t elem_index, uint8_t event_type, uint8_t attr, uint8_t d0, uint8_t d1, uint8_t d2)
{
    EventLogEntry e{};
    put16(&e[0], number);
    e[3] = log_type;
    put16(&e[4], time_s >> 16);
    put16(&e[6], time_s & 0xFFFF);
    e[9] = elem_type;
    e[10] = elem_index;
    e[11] = event_type;
    e[12] = attr;
    e[13] = d0;
    e[14] = d1;
    e[15] = d2;
    return e;
}

// The total includes the four header bytes, while the length field counts what follows them: 23
// bytes give a length of 19. A total below 4 would wrap the subtraction.
std::vector<uint8_t> header(size_t total)
{
    std::vector<uint8_t> p(total, 0);
    p[0] = kPage;
    put16(&p[2], static_cast<uint32_t>(total - 4));
    return p;
}

std::mutex g_installed_mu;
// Weak pointers keep this lookup table from prolonging a log's life. The key is the enclosure's
// address, and g_installed_mu guards the map separately from each log's own mutex.
std::map<const Enclosure *, std::weak_ptr<EventLog>> g_installed;

} // namespace

EventLogEntry event_log_entry(uint8_t board, uint16_t k, uint32_t time_s)
{
    const Pattern &p = kPatterns[k % (sizeof kPatterns / sizeof kPatterns[0])];
    const uint8_t index = p.elem_index == 0xFF ? static_cast<uint8_t>(k % 8) : p.elem_index;
    // Only event type 2 replaces 0xFF here, with a value from 40 to 79; the fan failure row keeps
    // 0xFF as real data. Entry 1 gets 41, and its element index is 1 % 8 = 1.
    const uint8_t d0 = p.d0 == 0xFF && p.event_type == 2 ? static_cast<uint8_t>(40 + k % 40) : p.d0;
    // A boot entry names the board that booted, which the fixed table cannot know.
    const uint8_t elem_index = p.log_type == kLogSysOp && p.event_type == kSysOpBoot ? board : index;
    return make_entry(k, p.log_type, time_s, p.elem_type, elem_index, p.event_type, p.attr, d0, p.d1, p.d2);
}

// Keys that are absent keep their defaults. A value of the wrong type throws inside the JSON
// library and becomes an ordinary error return, and error may be null.
std::optional<EventLogConfig> EventLogConfig::from_json(const nlohmann::json &j, std::string *error)
{
    auto fail = [error](const std::string &what) -> std::optional<EventLogConfig> {
        if (error)
            *error = "event-log: " + what;
        return std::nullopt;
    };
    EventLogConfig c;
    try {
        if (j.contains("records")) {
            const auto &r = j.at("records");
            // One number applies to both boards. A negative or fractional number is not unsigned
            // and ends in the format error below.
            if (r.is_number_unsigned()) {
                c.records = {r.get<uint32_t>(), r.get<uint32_t>()};
            } else if (r.is_array() && r.size() == 2) {
                c.records = {r[0].get<uint32_t>(), r[1].get<uint32_t>()};
            } else {
                return fail("\"records\" is a number or two numbers");
            }
            // Entry numbers and counts travel in 16-bit fields, so a longer log could not be
            // described on the page.
            if (c.records[0] > kMaxEntries || c.records[1] > kMaxEntries)
                return fail("\"records\" above 65535");
        }
        if (j.contains("second")) {
            const std::string s = j.at("second").get<std::string>();
            if (s != "count" && s != "last")
                return fail("\"second\" is \"count\" or \"last\"");
            c.second_is_count = s == "count";
        }
        if (j.contains("local_board")) {
            const uint32_t b = j.at("local_board").get<uint32_t>();
            if (b > 1)
                return fail("\"local_board\" is 0 or 1");
            c.local_board = static_cast<uint8_t>(b);
        }
        c.boot_entries = j.value("boot_entries", true);
        c.overcount = j.value("overcount", 0u);
    } catch (const nlohmann::json::exception &e) {
        return fail(e.what());
    }
    return c;
}

EventLog::EventLog(EventLogConfig cfg) : cfg_(cfg)
{
    for (uint8_t b = 0; b < 2; b++) {
        auto &entries = boards_[b].entries;
        entries.reserve(cfg_.records[b]);
        // The counter is wider than 16 bits so that it can pass 65535 and end the loop. Times rise
        // by 17 per entry, with board 1 offset by 1000: its entry 3 gets 51 + 1000 = 1051.
        for (uint32_t k = 1; k <= cfg_.records[b]; k++)
            entries.push_back(event_log_entry(b, static_cast<uint16_t>(k), 17 * k + 1000u * b));
        // The read flags run parallel to the entries, index for index, so whatever adds or removes
        // entries must do the same here. All generated entries start unread.
        boards_[b].read.assign(entries.size(), 0);
    }
}

void EventLog::catch_up(const HandlerContext &ctx)
{
    /* Each power-on since the last request was a boot of this canister;
     * the answer of a request before it is gone. */
    if (boots_ < ctx.boots)
        answer_.clear();
    // If boots_ is 1 and the context reports 3, two entries are added, so a log of 250 grows to
    // 252. The caller must hold mu_.
    for (; boots_ < ctx.boots; boots_++) {
        Board &b = boards_[cfg_.local_board.value_or(0)];
        // Skipping still advances boots_, so a reboot missed because the log was full is not added
        // later when the log has been cleared.
        if (!cfg_.boot_entries || b.entries.size() >= kMaxEntries)
            continue;
        // The new number is the size plus one, which keeps numbering free of gaps; the check above
        // guarantees that it fits in 16 bits.
        const uint16_t k = static_cast<uint16_t>(b.entries.size() + 1);
        /* Logged at power-on, before the clock runs: time 0. */
        b.entries.push_back(make_entry(k, kLogSysOp, 0, 7,
                                       cfg_.local_board.value_or(0), kSysOpBoot, 0, 0, 0, 0));
        b.read.push_back(0);
    }
}

Outcome EventLog::send(uint8_t page, std::span<const uint8_t> data, HandlerContext &ctx)
{
    std::lock_guard<std::mutex> g(mu_);
    if (page != kPage)
        return Outcome::bad_param(0);
    // Recorded before the checks below, so requests() also shows requests for this page that were
    // refused.
    requests_.emplace_back(data.begin(), data.end());
    // Must run before the answer is built: otherwise the next receive would see the reboot and
    // discard the fresh answer. A refused request leaves the earlier answer in place unless a
    // reboot cleared it.
    catch_up(ctx);
    if (data.size() < 6)
        return Outcome::check(5, 0x1A, 0); /* parameter list length error */
    const uint32_t len = be16(data, 2);
    // Together with the length checks per request, this bounds the later reads: a length of 3
    // means 7 bytes, so byte 6 exists, and a length of 6 means 10 bytes, enough for the field at
    // 8.
    if (len + 4u != data.size())
        return Outcome::bad_param(2);
    const uint8_t req = data[4], board = data[5];
    if (board > 1)
        return Outcome::bad_param(5);
    switch (req) {
    case kReqInfo:
        if (len != 3)
            return Outcome::bad_param(2);
        answer_ = info_page(board);
        return Outcome::ok();
    case kReqMisc: {
        if (len != 3)
            return Outcome::bad_param(2);
        const uint8_t op = data[6];
        if (op > kOpClear)
            return Outcome::bad_param(6);
        Board &b = boards_[board];
        // Operation 0 passes through without changing the log and just gets its completion page.
        if (op == 1 || op == 2)
            std::fill(b.read.begin(), b.read.end(), op == 1 ? 1 : 0);
        if (op == kOpClear) {
            b.entries.clear();
            b.read.clear();
        }
        answer_ = misc_page(board, op, true);
        return Outcome::ok();
    }
    case kReqEntries:
        if (len != 6)
            return Outcome::bad_param(2);
        // Entries become read here, when the request is processed, even if the host never fetches
        // the answer.
        answer_ = entries_page(board, be16(data, 6), be16(data, 8));
        return Outcome::ok();
    default:
        return Outcome::bad_param(4);
    }
}

Outcome EventLog::receive(uint8_t page, HandlerContext &ctx, std::vector<uint8_t> *page_out)
{
    std::lock_guard<std::mutex> g(mu_);
    if (page != kPage)
        return Outcome::bad_cdb(2);
    // A reboot since the request empties answer_, and the local board's information is then built
    // afresh. Otherwise repeated receives return the same stored page.
    catch_up(ctx);
    *page_out = answer_.empty() ? info_page(cfg_.local_board.value_or(0)) : answer_;
    return Outcome::ok();
}

std::vector<uint8_t> EventLog::info_page(uint8_t board) const
{
    const Board &b = boards_[board];
    std::vector<uint8_t> p = header(23);
    p[4] = kReqInfo;
    p[5] = board;
    uint32_t unread = 0, events = 0, sysops = 0;
    // Any log type other than kLogEvent counts as a system operation, so the two totals always add
    // up to the number of entries.
    for (size_t i = 0; i < b.entries.size(); i++) {
        unread += b.read[i] ? 0 : 1;
        (b.entries[i][3] == kLogEvent ? events : sysops)++;
    }
    put16(&p[7], static_cast<uint32_t>(b.entries.size()));
    put16(&p[9], kMaxEntries);
    put16(&p[11], b.entries.empty() ? 0 : 1);
    put16(&p[13], unread);
    put16(&p[15], events);
    put16(&p[17], sysops);
    return p;
}

std::vector<uint8_t> EventLog::misc_page(uint8_t board, uint8_t op, bool ok) const
{
    std::vector<uint8_t> p = header(9);
    p[4] = kReqMisc;
    p[5] = board;
    p[6] = op;
    // Operation 2 gives 4 on success and 5 on failure.
    p[7] = static_cast<uint8_t>(2 * op + (ok ? 0 : 1));
    return p;
}

// Not const, because returning entries marks them read. With 250 present and the count reading,
// start 10 and second 5 give entries 10 to 14. A start beyond the log gives a bare 12-byte page.
std::vector<uint8_t> EventLog::entries_page(uint8_t board, uint16_t start, uint16_t second)
{
    Board &b = boards_[board];
    const uint32_t present = static_cast<uint32_t>(b.entries.size());
    uint32_t first = start;
    if (start == 0xFFFF) {
        // One past the end is the result when nothing is unread; the range then comes out empty
        // instead of falling back to old entries.
        first = present + 1;
        for (uint32_t i = 0; i < present; i++)
            if (!b.read[i]) {
                first = i + 1;
                break;
            }
    }
    // Start 0 is treated as entry 1. This also keeps the subtraction in the count reading from
    // wrapping: a count of 0 gives last = first - 1, an empty range.
    if (first == 0)
        first = 1;
    /* The range [first, last] asked for, within what is present. */
    uint32_t last;
    if (cfg_.second_is_count)
        last = second == 0xFFFF ? present : first + second - 1;
    else
        last = second;
    last = std::min(last, present);
    const uint32_t asked = last >= first ? last - first + 1 : 0;
    // If 5000 entries are asked for, 4095 are carried and 905 are reported as left out.
    const uint32_t count = std::min(asked, kMaxPerPage);

    std::vector<uint8_t> p = header(12 + 16 * size_t{count});
    p[4] = kReqEntries;
    p[5] = board;
    put16(&p[6], count ? first : 0);
    // Only the count field is inflated, not the page length: 5 entries with an overcount of 2
    // claim 7.
    put16(&p[8], std::min(count + cfg_.overcount, kMaxEntries));
    put16(&p[10], asked - count);
    // Entry number n sits at index n - 1.
    for (uint32_t i = 0; i < count; i++) {
        std::copy(b.entries[first - 1 + i].begin(), b.entries[first - 1 + i].end(), p.begin() + 12 + 16 * i);
        b.read[first - 1 + i] = 1;
    }
    return p;
}

std::vector<EventLogEntry> EventLog::entries(uint8_t board) const
{
    std::lock_guard<std::mutex> g(mu_);
    // The mask maps any board value to 0 or 1, and the caller gets a copy that later requests do
    // not change.
    return boards_[board & 1].entries;
}

// Takes mu_ itself, so it must not be called from send, which already holds that non-recursive
// mutex. A stored answer is left as it was.
void EventLog::clear(uint8_t board)
{
    std::lock_guard<std::mutex> g(mu_);
    boards_[board & 1].entries.clear();
    boards_[board & 1].read.clear();
}

void EventLog::set_overcount(uint32_t n)
{
    std::lock_guard<std::mutex> g(mu_);
    cfg_.overcount = n;
}

// Affects later boot entries and the default information page; entries already logged keep their
// element index.
void EventLog::set_local_board(uint8_t board)
{
    std::lock_guard<std::mutex> g(mu_);
    cfg_.local_board = board & 1;
}

uint8_t EventLog::local_board() const
{
    std::lock_guard<std::mutex> g(mu_);
    return cfg_.local_board.value_or(0);
}

std::vector<std::vector<uint8_t>> EventLog::requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

std::shared_ptr<EventLog> install_event_log(Enclosure &enc, EventLogConfig cfg)
{
    if (!cfg.local_board) {
        const Model m = enc.model();
        // Without subenclosures the id counts as 1, giving board 0; an id of 2 gives board 1.
        const uint8_t rel = m.subenclosures.empty() ? 1 : m.subenclosures[0].rel_es_process_id;
        cfg.local_board = (rel & 1) ? 0 : 1;
    }
    auto log = std::make_shared<EventLog>(cfg);
    enc.set_page_handler(kPage, log);
    // The CLI is looked up once, here, so it must be installed before the log to get the hook.
    if (auto cli = find_cli(enc)) {
        std::weak_ptr<EventLog> weak = log;
        // The weak pointer lets the hook outlive the log and then do nothing. The board is read on
        // each call, so a later set_local_board is respected, and its lock is released before
        // clear takes it again.
        cli->set_command_hook("log clear", [weak] {
            if (auto l = weak.lock())
                l->clear(l->local_board());
        });
    }
    std::lock_guard<std::mutex> g(g_installed_mu);
    // A second installation on the same enclosure replaces the earlier entry.
    g_installed[&enc] = log;
    return log;
}

std::shared_ptr<EventLog> find_event_log(const Enclosure &enc)
{
    std::lock_guard<std::mutex> g(g_installed_mu);
    auto it = g_installed.find(&enc);
    // Null also results when the log was installed but has since been destroyed.
    return it == g_installed.end() ? nullptr : it->second.lock();
}

void register_event_log_plugin()
{
    // Makes repeated calls harmless, since registration also runs from the initialiser at the end.
    if (plugin_registered("event-log"))
        return;
    register_plugin("event-log", [](Enclosure &enc, const nlohmann::json &j, std::string *error) {
        auto cfg = EventLogConfig::from_json(j, error);
        if (!cfg)
            return false;
        install_event_log(enc, *cfg);
        return true;
    });
}

} // namespace venc

extern "C" {
// A namespace-scope const has internal linkage by default; this declaration makes the symbol
// visible to other files.
extern const int venc_eventlog_plugin_linked;
// The comma expression registers the plug-in as a side effect of initialising the constant to 1.
const int venc_eventlog_plugin_linked = (venc::register_event_log_plugin(), 1);
}
