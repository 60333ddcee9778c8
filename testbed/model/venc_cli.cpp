/*
 * Emulates an enclosure's command interpreter: a request carries command text, and later reads
 * return the prepared answer in segments. JSON settings are parsed into a configuration, from
 * which one emulator is built and attached to the configured pages and buffer of an enclosure. On
 * the page path, send() stores a pending answer and receive() consumes it through the builder for
 * the frame in use; on the buffer path, write_buffer() lays out the whole answer as an image and
 * read_buffer() copies windows of it. Both paths share the answer table, the fault counters and
 * the request log, all guarded by one mutex. A read therefore reflects the last request accepted
 * on its own path.
 */
#include "testbed/model/venc_cli.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/om_bytes.h"
#include "testbed/model/venc_internal.h"

namespace venc {

using wire::put_be16;

namespace {

// The request header sizes are also the offsets at which the command text starts; the answer
// header sizes are where the data starts.
constexpr size_t kSeqReqHdr = 6;
constexpr size_t kOffReqHdr = 8;
constexpr size_t kSeqAnsHdr = 14;
constexpr size_t kOffAnsHdr = 11;
constexpr size_t kLsiReqHdr = 4;
constexpr size_t kLsiSegHdr = 6;
// Caps what one buffer read returns, and through the check in from_json() also bounds a segment
// together with its header.
constexpr uint32_t kLsiSegArea = 1024;
constexpr uint8_t kLsiMode = 0x01;

enum OffsetStatus : uint8_t { kOk = 0, kTooBig = 1, kOutOfRange = 2, kMore = 3 };

// The caller must have sized v to at least at + 2; bits of x above the low 16 are dropped.
void put_le16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

/* Fields of the data the initiator sent; 0 where it is too short (callers
 * check the header length first). */
uint16_t be16(std::span<const uint8_t> d, size_t at)
{
    return om::ByteReader(d).be16(at).value_or(0);
}

uint8_t u8(std::span<const uint8_t> d, size_t at)
{
    return om::ByteReader(d).u8(at).value_or(0);
}

/* The NUL-terminated text at `from`, when its NUL is the last byte sent and
 * the only one. */
std::optional<std::string> text_at(std::span<const uint8_t> d, size_t from)
{
    // The size test comes first because back() on an empty span is undefined; an empty span
    // satisfies size() <= from for every `from`.
    if (d.size() <= from || d.back() != 0)
        return std::nullopt;
    auto first_nul = std::find(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), 0);
    if (first_nul != d.end() - 1)
        return std::nullopt;
    return std::string(d.begin() + static_cast<std::ptrdiff_t>(from), d.end() - 1);
}

bool printable(uint8_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// Accepts one or two hex digits with an optional 0x prefix and an optional h suffix: "c4", "0xC4"
// and "C4h" all give 196. A bare "0x" keeps its x, since the prefix is only stripped when
// something follows, and so fails the digit test.
std::optional<uint8_t> parse_hex_byte(const std::string &s)
{
    std::string t = s;
    if (t.size() > 2 && (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0))
        t = t.substr(2);
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H'))
        t.pop_back();
    if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), ::isxdigit))
        return std::nullopt;
    // Cannot throw here: the test above leaves one or two hex digits, so the value also fits a
    // byte.
    return static_cast<uint8_t>(std::stoul(t, nullptr, 16));
}

// Tolerates a null error pointer, so callers may pass on whatever they were given.
bool fail(std::string *error, const std::string &msg)
{
    if (error)
        *error = msg;
    return false;
}

// A plain string is the answer itself; in an object "hex" takes precedence over "text", and with
// neither the answer is empty but may still carry a delay or a reset. A value of the wrong JSON
// type throws, which from_json() catches around its call.
std::optional<CliAnswer> answer_from_json(const nlohmann::json &v, std::string *error)
{
    CliAnswer a;
    if (v.is_string()) {
        const std::string t = v.get<std::string>();
        a.bytes.assign(t.begin(), t.end());
        return a;
    }
    if (!v.is_object()) {
        fail(error, "expander-cli: a command's answer is a text or an object");
        return std::nullopt;
    }
    if (v.contains("hex")) {
        if (!wire::parse_hex(v["hex"].get<std::string>(), &a.bytes)) {
            fail(error, "expander-cli: bad hex answer");
            return std::nullopt;
        }
    } else if (v.contains("text")) {
        const std::string t = v["text"].get<std::string>();
        const uint32_t repeat = v.value("repeat", 1u);
        for (uint32_t i = 0; i < repeat; i++)
            a.bytes.insert(a.bytes.end(), t.begin(), t.end());
    }
    // Left unset when absent, which make_pending() tells apart from an explicit 0: unset takes the
    // table's default delay, 0 means no delay.
    if (v.contains("delay"))
        a.delay_reads = v["delay"].get<uint32_t>();
    if (v.contains("reset"))
        a.reset_after_s = v["reset"].get<uint32_t>();
    return a;
}

} // namespace

// Holds a blank back until the next visible character, so leading and trailing white space is not
// written and a run becomes one blank: "  fru   get " gives "fru get". Table keys, hooks, fault
// commands and incoming requests must all pass through here to match each other.
std::string normalize_command(const std::string &text)
{
    std::string out;
    bool blank = false;
    // The unsigned type matters: isspace() is undefined for negative values other than EOF, which
    // a signed char above 7Fh would produce.
    for (unsigned char c : text) {
        if (std::isspace(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += static_cast<char>(c);
    }
    return out;
}

// Peels the spec from the outside in: the bracketed command, then the value after ":", then the
// occurrence after "@", leaving the kind. For "offset[fru get]@2-4:7" that gives command "fru
// get", value 7, first 2, last 4 and kind "offset".
std::optional<CliFault> CliFault::parse(const std::string &spec, std::string *error)
{
    static const std::pair<const char *, Kind> kinds[] = {
        {"seq", Kind::Seq},           {"overrun", Kind::Overrun},
        {"datalen", Kind::DataLen},   {"offset", Kind::Offset},
        {"never-last", Kind::NeverLast}, {"lsi-error", Kind::LsiError},
        {"refuse", Kind::Refuse},
    };
    CliFault f;
    std::string rest = spec;
    std::string value;
    /* "kind[command]...": the command may hold any character but "]". */
    if (auto open = rest.find('['); open != std::string::npos) {
        const auto close = rest.find(']', open);
        if (close == std::string::npos) {
            fail(error, "cli fault: '[' without ']' in '" + spec + "'");
            return std::nullopt;
        }
        f.command = normalize_command(rest.substr(open + 1, close - open - 1));
        // An empty command field means the fault names no command, so empty brackets are rejected
        // rather than silently widening the fault.
        if (f.command.empty()) {
            fail(error, "cli fault: empty command in '" + spec + "'");
            return std::nullopt;
        }
        // The bracket is cut out before ":" and "@" are searched for, so these characters inside a
        // command are not taken for separators.
        rest.erase(open, close - open + 1);
    }
    if (auto colon = rest.find(':'); colon != std::string::npos) {
        value = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
    }
    std::string occ;
    if (auto at = rest.find('@'); at != std::string::npos) {
        occ = rest.substr(at + 1);
        rest = rest.substr(0, at);
    }
    bool known = false;
    for (const auto &[name, kind] : kinds)
        if (rest == name) {
            f.kind = kind;
            known = true;
        }
    if (!known) {
        fail(error, "cli fault: unknown kind '" + rest + "'");
        return std::nullopt;
    }
    // stoul() and stol() throw on text without a number and on out-of-range numbers; these and the
    // explicit throws below end in the same error message.
    try {
        if (!occ.empty()) {
            size_t used = 0;
            f.first = static_cast<uint32_t>(std::stoul(occ, &used));
            f.last = f.first;
            // `used` is where the first number ended: "3+" gives 3 to UINT32_MAX, "2-4" gives 2 to
            // 4, "3" gives just 3, and other trailing text is an error.
            if (used < occ.size() && occ[used] == '+' && used + 1 == occ.size())
                f.last = UINT32_MAX;
            else if (used < occ.size() && occ[used] == '-')
                f.last = static_cast<uint32_t>(std::stoul(occ.substr(used + 1)));
            else if (used != occ.size())
                throw std::invalid_argument(occ);
            // Occurrences count from 1, so 0 could not match, nor could a range that runs
            // backwards.
            if (f.first == 0 || f.last < f.first)
                throw std::invalid_argument(occ);
        }
        // Without a value the field stays unset and the page builders choose a default; a negative
        // value is allowed and lowers the affected field.
        if (!value.empty())
            f.value = static_cast<int32_t>(std::stol(value));
    } catch (const std::exception &) {
        fail(error, "cli fault: bad occurrence or value in '" + spec + "'");
        return std::nullopt;
    }
    return f;
}

// Starts from the struct's defaults and overrides only the keys present. Type mismatches surface
// as nlohmann exceptions and are turned into an error text, so the caller sees either a full
// configuration or nullopt.
std::optional<CliConfig> CliConfig::from_json(const nlohmann::json &j, std::string *error)
{
    CliConfig c;
    try {
        if (j.contains("pages")) {
            // The list replaces the default page instead of adding to it, so an empty list leaves
            // no page.
            c.pages.clear();
            for (const auto &p : j["pages"]) {
                auto code = parse_hex_byte(p.get<std::string>());
                if (!code) {
                    fail(error, "expander-cli: bad page code");
                    return std::nullopt;
                }
                c.pages.push_back(*code);
            }
        }
        if (j.contains("buffer")) {
            // An explicit null removes the buffer, whereas a missing key keeps the default id.
            if (j["buffer"].is_null()) {
                c.buffer_id.reset();
            } else {
                c.buffer_id = parse_hex_byte(j["buffer"].get<std::string>());
                if (!c.buffer_id) {
                    fail(error, "expander-cli: bad buffer id");
                    return std::nullopt;
                }
            }
        }
        const std::string frame = j.value("frame", std::string("auto"));
        if (frame == "auto")
            c.frame = CliFrame::Auto;
        else if (frame == "sequenced")
            c.frame = CliFrame::Sequenced;
        else if (frame == "offset")
            c.frame = CliFrame::Offset;
        else {
            fail(error, "expander-cli: frame is auto, sequenced or offset");
            return std::nullopt;
        }
        c.segment = j.value("segment", c.segment);
        c.pad = j.value("pad", c.pad);
        c.offset_max = j.value("offset_max", c.offset_max);
        c.lsi_segment = j.value("lsi_segment", c.lsi_segment);
        c.delay_reads = j.value("delay", c.delay_reads);
        // A segment of 0 would make no progress: the sequenced answer would not finish, and the
        // layout loop in write_buffer() would not end for a non-empty answer. The upper limits are
        // 1024 - 6 = 1018 for the buffer, so that a segment fits one read, and 65535 - 14 = 65521
        // for a page, so that its length fits 16 bits.
        if (c.segment == 0 || c.lsi_segment == 0 || c.lsi_segment > kLsiSegArea - kLsiSegHdr ||
            c.segment > 0xFFFF - kSeqAnsHdr) {
            fail(error, "expander-cli: segment sizes out of range");
            return std::nullopt;
        }
        if (j.contains("unknown")) {
            const std::string t = j["unknown"].get<std::string>();
            c.unknown.assign(t.begin(), t.end());
        }
        if (j.contains("commands")) {
            for (const auto &[cmd, v] : j["commands"].items()) {
                auto a = answer_from_json(v, error);
                if (!a)
                    return std::nullopt;
                // Keys that differ only in white space collapse to one entry, and the one visited
                // last wins.
                c.commands[normalize_command(cmd)] = std::move(*a);
            }
        }
        if (j.contains("fru")) {
            c.fru = FruConfig::from_json(j["fru"], error);
            if (!c.fru)
                return std::nullopt;
        }
        if (j.contains("faults")) {
            for (const auto &f : j["faults"]) {
                auto fault = CliFault::parse(f.get<std::string>(), error);
                if (!fault)
                    return std::nullopt;
                c.faults.push_back(*fault);
            }
        }
    } catch (const nlohmann::json::exception &e) {
        fail(error, std::string("expander-cli: ") + e.what());
        return std::nullopt;
    }
    return c;
}

CliEmulator::CliEmulator(CliConfig cfg) : cfg_(std::move(cfg))
{
    if (cfg_.fru)
        fru_ = std::make_shared<FruModel>(*cfg_.fru);
    // Each fault gets its own counter, starting at 0; the counters live here and not in the
    // configuration.
    for (const CliFault &f : cfg_.faults)
        faults_.push_back({f, 0});
}

// Takes effect from the next accepted request that starts the command; an answer already pending
// holds its own copy of the bytes.
void CliEmulator::set_answer(const std::string &cmd, CliAnswer answer)
{
    std::lock_guard<std::mutex> g(mu_);
    cfg_.commands[normalize_command(cmd)] = std::move(answer);
}

void CliEmulator::add_fault(CliFault f)
{
    std::lock_guard<std::mutex> g(mu_);
    faults_.push_back({f, 0});
}

// Parses before taking the lock and leaves locking to the other overload: the mutex is not
// recursive, so holding it across that call would deadlock.
bool CliEmulator::add_fault(const std::string &spec, std::string *error)
{
    auto f = CliFault::parse(spec, error);
    if (!f)
        return false;
    add_fault(*f);
    return true;
}

// Command faults already attached to the attempt in progress, on the page or the buffer, stay in
// force until a new attempt replaces them.
void CliEmulator::clear_faults()
{
    std::lock_guard<std::mutex> g(mu_);
    faults_.clear();
}

// Returns a copy, so the caller can inspect it while further requests arrive. Refused requests are
// included when they got as far as being parsed.
std::vector<CliRequest> CliEmulator::requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

void CliEmulator::set_command_hook(const std::string &cmd, std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(mu_);
    hooks_[normalize_command(cmd)] = std::move(fn);
}

// Builds the state of a new attempt; the caller holds mu_. The table supplies bytes, delay and
// reset, an unlisted command gets the "unknown" answer with the default delay, and a blank command
// that is not listed gets an empty answer without delay.
CliEmulator::Pending CliEmulator::make_pending(const std::string &text) const
{
    Pending p;
    p.key = normalize_command(text);
    // Runs before the answer is looked up, so a change the hook makes to the FRU model can already
    // show in this answer. An empty function is skipped.
    if (auto h = hooks_.find(p.key); h != hooks_.end() && h->second)
        h->second();
    auto it = cfg_.commands.find(p.key);
    if (it != cfg_.commands.end()) {
        p.bytes = it->second.bytes;
        p.delay = it->second.delay_reads.value_or(cfg_.delay_reads);
        p.reset_after_s = it->second.reset_after_s;
    } else if (!p.key.empty()) {
        p.bytes = cfg_.unknown;
        p.delay = cfg_.delay_reads;
    }
    // The model receives the text as sent, not the normalized key. When it answers, only the bytes
    // are replaced; delay and reset from the table remain.
    if (fru_) {
        if (auto answer = fru_->command(text))
            p.bytes.assign(answer->begin(), answer->end());
    }
    return p;
}

// Starts with the attempt's command faults, which were counted at request time and apply to every
// read of that attempt, then adds the faults without a command. Those count reads of all frames,
// even where their kind has no effect: "lsi-error@3" also counts page reads.
std::vector<CliFault> CliEmulator::faults_for_read(const std::vector<CliFault> &attempt)
{
    std::vector<CliFault> hit = attempt;
    for (ActiveFault &a : faults_) {
        if (!a.f.command.empty() || a.f.kind == CliFault::Kind::Refuse)
            continue;
        // Counted before comparing, so the first read is number 1: "@2-3" skips read 1, hits reads
        // 2 and 3 and misses from read 4 on.
        a.seen++;
        if (a.seen >= a.f.first && a.seen <= a.f.last)
            hit.push_back(a.f);
    }
    return hit;
}

std::vector<CliFault> CliEmulator::faults_for_request(const std::string &key)
{
    std::vector<CliFault> hit;
    for (ActiveFault &a : faults_) {
        const bool refuse = a.f.kind == CliFault::Kind::Refuse;
        // Without a command only "refuse" counts requests; with one, any kind counts, but only
        // requests whose key matches. The remaining faults belong to faults_for_read(), so no
        // fault is counted by both.
        if (a.f.command.empty() ? !refuse : a.f.command != key)
            continue;
        a.seen++;
        if (a.seen >= a.f.first && a.seen <= a.f.last)
            hit.push_back(a.f);
    }
    return hit;
}

// The first fault of a kind wins. The pointer refers into fs, so the vector must outlive its use.
const CliFault *CliEmulator::find(const std::vector<CliFault> &fs, CliFault::Kind k)
{
    for (const CliFault &f : fs)
        if (f.kind == k)
            return &f;
    return nullptr;
}

// Asks for the reset once per attempt: reading the final segment again does not ask a second time.
void CliEmulator::request_reset(Pending &p, HandlerContext &ctx)
{
    if (p.reset_after_s && !p.reset_done) {
        ctx.reset_after_s = *p.reset_after_s;
        p.reset_done = true;
    }
}

/* ------------------------------------------------------------- CLI page */

Outcome CliEmulator::send(uint8_t page, std::span<const uint8_t> data, HandlerContext &)
{
    std::lock_guard<std::mutex> g(mu_);
    if (std::find(cfg_.pages.begin(), cfg_.pages.end(), page) == cfg_.pages.end())
        return Outcome::bad_param(0);
    if (data.size() < 4)
        return Outcome::check(5, 0x1A, 0); /* parameter list length error */
    // The length field excludes the four bytes up to and including itself: a 12-byte page must say
    // 8.
    if (be16(data, 2) + 4u != data.size())
        return Outcome::bad_param(2);

    // Tries both layouts on the same bytes. Sequence 1 with "about" fits both, as the offset
    // reading finds length 1 and text "out"; an offset request for offset 0 or 1024 fits only the
    // offset frame, because a zero in bytes 6-7 ends the sequenced text too early.
    const auto seq_text = text_at(data, kSeqReqHdr);
    const auto off_text = text_at(data, kOffReqHdr);
    // A segment length of 0 rules out the offset frame, so a sequenced request numbered 0 is not
    // ambiguous.
    const bool off_shape = off_text && be16(data, 4) != 0;
    CliFrame frame = cfg_.frame;
    if (frame == CliFrame::Auto) {
        if (seq_text && !off_shape)
            frame = CliFrame::Sequenced;
        else if (off_shape && !seq_text)
            frame = CliFrame::Offset;
        else if (seq_text && off_shape) {
            /* Both readings fit: a command in progress in the offset frame
             * continues; else printable bytes 6-7 are text. */
            const bool continues = ses_ && ses_frame_ == CliFrame::Offset &&
                                   ses_->key == normalize_command(*off_text) &&
                                   be16(data, 6) != 0;
            // With "about" bytes 6-7 are "ab", hence sequenced. Offset 0101h is not printable,
            // hence offset frame. Offset 2020h (8224) would pass for two blanks, which is why a
            // matching command in progress is considered first.
            frame = (!continues && printable(u8(data, 6)) && printable(u8(data, 7)))
                        ? CliFrame::Sequenced
                        : CliFrame::Offset;
        } else {
            return Outcome::bad_param(static_cast<uint16_t>(data.size() - 1));
        }
    }

    if (frame == CliFrame::Sequenced) {
        if (!seq_text)
            return Outcome::bad_param(static_cast<uint16_t>(data.size() - 1));
        CliRequest r;
        r.via = CliRequest::Via::Sequenced;
        r.text = *seq_text;
        r.seq = be16(data, 4);
        // Logged before the refusal check, so refused requests show up in requests() too.
        requests_.push_back(r);
        std::vector<CliFault> attempt = faults_for_request(normalize_command(*seq_text));
        // Returns before make_pending(), so no hook runs and the previous command's pending answer
        // stays readable.
        if (find(attempt, CliFault::Kind::Refuse))
            return Outcome::bad_param(6);
        // Each accepted sequenced request starts over, dropping whatever was left unread, even
        // when the text is the same.
        ses_ = make_pending(*seq_text);
        ses_->seq = r.seq;
        ses_->faults = std::move(attempt);
        ses_frame_ = CliFrame::Sequenced;
        return Outcome::ok();
    }

    if (!off_shape)
        return Outcome::bad_param(4);
    CliRequest r;
    r.via = CliRequest::Via::Offset;
    r.text = *off_text;
    r.req_len = be16(data, 4);
    r.req_offset = be16(data, 6);
    requests_.push_back(r);
    const std::string key = normalize_command(*off_text);
    // The offset frame repeats the command with every segment request, so most repeats must
    // continue the attempt. Offset 0 before any data went out is a poll during the delay and keeps
    // the countdown; offset 0 after data means the command is run anew, with hook, fault count and
    // delay.
    const bool restart = !ses_ || ses_frame_ != CliFrame::Offset || ses_->key != key ||
                         (r.req_offset == 0 && ses_->data_started);
    if (restart) {
        std::vector<CliFault> attempt = faults_for_request(key);
        if (find(attempt, CliFault::Kind::Refuse))
            return Outcome::bad_param(8);
        ses_ = make_pending(*off_text);
        ses_->faults = std::move(attempt);
        ses_frame_ = CliFrame::Offset;
    }
    // Updated on a continued attempt as well, since offset_page() serves exactly the range last
    // asked for.
    ses_->req_len = r.req_len;
    ses_->req_offset = r.req_offset;
    return Outcome::ok();
}

// Reads without a command in progress go to sequenced_page(), which answers with an empty last
// page with sequence 0. The test of ses_ here is what allows offset_page() to dereference it.
Outcome CliEmulator::receive(uint8_t page, HandlerContext &ctx, std::vector<uint8_t> *page_out)
{
    std::lock_guard<std::mutex> g(mu_);
    if (std::find(cfg_.pages.begin(), cfg_.pages.end(), page) == cfg_.pages.end())
        return Outcome::bad_cdb(2);
    *page_out = ses_frame_ == CliFrame::Offset && ses_ ? offset_page(page, ctx)
                                                       : sequenced_page(page, ctx);
    return Outcome::ok();
}

// Each read advances the answer: first the delay counts down, then up to cfg_.segment bytes go
// out. With 2500 bytes and a segment of 1024 the pages carry 1024, 1024 and 452 bytes, the third
// marked last; reading on gives empty last pages.
std::vector<uint8_t> CliEmulator::sequenced_page(uint8_t code, HandlerContext &ctx)
{
    const std::vector<CliFault> fs = faults_for_read(ses_ ? ses_->faults : std::vector<CliFault>{});
    std::span<const uint8_t> chunk;
    bool last = true;
    uint16_t seq = 0;
    uint32_t total = 0;
    if (ses_) {
        Pending &p = *ses_;
        seq = p.seq;
        total = static_cast<uint32_t>(p.bytes.size());
        // A delayed page already carries the request's sequence number and the total length, only
        // without data or the last flag.
        if (p.delay > 0) {
            p.delay--;
            last = false;
        } else {
            const size_t n = std::min<size_t>(cfg_.segment, p.bytes.size() - p.served);
            chunk = std::span<const uint8_t>(p.bytes).subspan(p.served, n);
            p.served += n;
            last = p.served == p.bytes.size();
            if (last)
                request_reset(p, ctx);
        }
    }
    // Applied after the serving step, so a reset due at the end of the answer is still requested.
    if (find(fs, CliFault::Kind::NeverLast))
        last = false;

    size_t len = kSeqAnsHdr + chunk.size();
    // cfg_.pad is compared with the length field, not the page size: 1024 data bytes make a
    // 1038-byte page with length 1034, which a pad of 1100 stretches to 1104 bytes. A last page
    // stays short.
    if (!last && cfg_.pad > len - 4)
        len = size_t{cfg_.pad} + 4;
    std::vector<uint8_t> out(len, 0);
    out[0] = code;
    put_be16(out, 2, static_cast<uint32_t>(len - 4));
    out[4] = last ? 0x01 : 0x00;
    if (find(fs, CliFault::Kind::Overrun))
        out[4] |= 0x02;
    // The cast wraps the altered number from FFFFh to 0.
    put_be16(out, 6, find(fs, CliFault::Kind::Seq) ? static_cast<uint16_t>(seq + 1) : seq);
    out[8] = static_cast<uint8_t>(total >> 24);
    out[9] = static_cast<uint8_t>(total >> 16);
    put_be16(out, 10, total);
    uint32_t dlen = static_cast<uint32_t>(chunk.size());
    // The default lands one byte past the page end, padding included: in a 1104-byte page with
    // 1024 data bytes it adds 67, giving 1091 where 1090 would fit. Unsigned wrap-around makes a
    // negative value subtract.
    if (const CliFault *f = find(fs, CliFault::Kind::DataLen))
        dlen += f->value ? static_cast<uint32_t>(*f->value)
                         : static_cast<uint32_t>(len - kSeqAnsHdr - chunk.size() + 1);
    put_be16(out, 12, dlen);
    std::copy(chunk.begin(), chunk.end(), out.begin() + kSeqAnsHdr);
    return out;
}

// Serves the range stored by the last request, so reading twice without a new request gives the
// same segment once the delay is over. Needs ses_ to be set.
std::vector<uint8_t> CliEmulator::offset_page(uint8_t code, HandlerContext &ctx)
{
    const std::vector<CliFault> fs = faults_for_read(ses_->faults);
    Pending &p = *ses_;
    // The total field has 16 bits, so an answer is served only up to its first 65535 bytes.
    uint16_t total = static_cast<uint16_t>(std::min<size_t>(p.bytes.size(), 0xFFFF));
    uint8_t status = kOk;
    std::span<const uint8_t> chunk;
    if (p.delay > 0) {
        p.delay--;
        total = 0;
        status = kMore;
    } else if (p.req_len > cfg_.offset_max) {
        status = kTooBig;
    } else if (p.req_offset > total) {
        // An offset equal to the total is still in range: it yields an empty segment with status
        // OK, which is also how an empty answer ends.
        status = kOutOfRange;
    } else {
        // With 5000 bytes and a request length of 4096, offset 0 gives 4096 bytes and "more",
        // offset 4096 gives the remaining 904 and OK.
        const size_t n = std::min<size_t>(p.req_len, total - p.req_offset);
        chunk = std::span<const uint8_t>(p.bytes).subspan(p.req_offset, n);
        if (n > 0)
            p.data_started = true;
        status = p.req_offset + n < total ? kMore : kOk;
        if (status == kOk)
            request_reset(p, ctx);
    }
    // Overrides error statuses as well. The total is set one past what this segment reaches, so a
    // reader that compares offsets also expects more.
    if (find(fs, CliFault::Kind::NeverLast)) {
        status = kMore;
        total = static_cast<uint16_t>(p.req_offset + chunk.size() + 1);
    }

    std::vector<uint8_t> out(kOffAnsHdr + chunk.size(), 0);
    out[0] = code;
    put_be16(out, 2, static_cast<uint32_t>(out.size() - 4));
    put_be16(out, 4, total);
    uint16_t off = p.req_offset;
    if (const CliFault *f = find(fs, CliFault::Kind::Offset))
        off = static_cast<uint16_t>(off + f->value.value_or(1));
    put_be16(out, 6, off);
    uint32_t slen = static_cast<uint32_t>(chunk.size());
    // This frame has no padding, so raising the length by 1 already points past the page end.
    if (const CliFault *f = find(fs, CliFault::Kind::DataLen))
        slen += f->value ? static_cast<uint32_t>(*f->value) : 1u;
    put_be16(out, 8, slen);
    out[10] = status;
    std::copy(chunk.begin(), chunk.end(), out.begin() + kOffAnsHdr);
    return out;
}

/* ------------------------------------------------------------ buffer C4h */

Outcome CliEmulator::write_buffer(uint8_t mode, uint8_t buffer_id, uint32_t,
                                  std::span<const uint8_t> data, HandlerContext &)
{
    std::lock_guard<std::mutex> g(mu_);
    if (!cfg_.buffer_id || buffer_id != *cfg_.buffer_id)
        return Outcome::bad_cdb(2);
    if (mode != kLsiMode)
        return Outcome::bad_cdb(1, 4);
    const auto text = text_at(data, kLsiReqHdr);
    if (!text)
        return Outcome::bad_param(static_cast<uint16_t>(data.empty() ? 0 : data.size() - 1));
    CliRequest r;
    r.via = CliRequest::Via::Buffer;
    r.text = *text;
    r.flags = u8(data, 0);
    r.seq = om::ByteReader(data).le16(2).value_or(0);
    requests_.push_back(r);

    // Everything up to the refusal leaves the old image in place, so a refused write does not
    // disturb the answer of the command before it.
    std::vector<CliFault> attempt = faults_for_request(normalize_command(*text));
    if (find(attempt, CliFault::Kind::Refuse))
        return Outcome::bad_param(4);
    Pending p = make_pending(*text);
    lsi_faults_ = std::move(attempt);
    lsi_image_.clear();
    // Delay here is layout, not a countdown: each delayed read is a six-byte segment of zeros, so
    // a delay of 3 puts the data at offset 18.
    for (uint32_t i = 0; i < p.delay; i++)
        lsi_image_.insert(lsi_image_.end(), kLsiSegHdr, 0);
    size_t at = 0;
    // The body runs at least once, so an empty answer still gets one segment with the last flag.
    // With 2000 bytes and a segment of 1018, segments of 1018 and 982 bytes start at 0 and 1024,
    // and only the second is flagged.
    do {
        const size_t n = std::min<size_t>(cfg_.lsi_segment, p.bytes.size() - at);
        const size_t base = lsi_image_.size();
        lsi_image_.resize(base + kLsiSegHdr + n, 0);
        if (at + n == p.bytes.size())
            lsi_image_[base] = 0x08;
        put_le16(lsi_image_, base + 4, static_cast<uint32_t>(n));
        std::copy_n(p.bytes.begin() + static_cast<std::ptrdiff_t>(at), n,
                    lsi_image_.begin() + static_cast<std::ptrdiff_t>(base + kLsiSegHdr));
        at += n;
    } while (at < p.bytes.size());
    lsi_reset_after_s_ = p.reset_after_s;
    return Outcome::ok();
}

Outcome CliEmulator::read_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset,
                                 uint32_t alloc_len, HandlerContext &ctx,
                                 std::vector<uint8_t> *out)
{
    std::lock_guard<std::mutex> g(mu_);
    if (!cfg_.buffer_id || buffer_id != *cfg_.buffer_id)
        return Outcome::bad_cdb(2);
    if (mode != kLsiMode)
        return Outcome::bad_cdb(1, 4);
    const std::vector<CliFault> fs = faults_for_read(lsi_faults_);
    // A larger allocation length is cut to 1024 bytes, while a smaller one returns just that much,
    // even part of a segment.
    const uint32_t n = std::min(alloc_len, kLsiSegArea);
    out->assign(n, 0);
    if (offset < lsi_image_.size()) {
        const size_t avail = std::min<size_t>(n, lsi_image_.size() - offset);
        std::copy_n(lsi_image_.begin() + offset, avail, out->begin());
        /* The segment that ends the answer went out: a reset command acts. */
        if (lsi_reset_after_s_ && (lsi_image_[offset] & 0x08)) {
            ctx.reset_after_s = *lsi_reset_after_s_;
            // Cleared after use, so rereading the final segment does not request another reset.
            lsi_reset_after_s_.reset();
        }
    }
    // Faults alter only the returned copy, not the stored image, so a later read of the same
    // offset can be correct again. They need a complete header to work on.
    if (n >= kLsiSegHdr) {
        if (find(fs, CliFault::Kind::NeverLast))
            (*out)[0] &= static_cast<uint8_t>(~0x08);
        if (find(fs, CliFault::Kind::LsiError))
            (*out)[0] |= 0x10;
        // Without a value the new length is 1019 whatever d was, one more than the 1018 bytes that
        // fit behind the header; with a value it is d plus that value.
        if (const CliFault *f = find(fs, CliFault::Kind::DataLen)) {
            const uint32_t d = static_cast<uint32_t>((*out)[4] | (*out)[5] << 8);
            put_le16(*out, 4, d + static_cast<uint32_t>(f->value.value_or(
                                      static_cast<int32_t>(kLsiSegArea - kLsiSegHdr + 1 - d))));
        }
    }
    return Outcome::ok();
}

/* ---------------------------------------------------------------- install */

namespace {

std::mutex g_installed_mu;
// Weak pointers keep this lookup table from extending an emulator's life. Keys are addresses used
// only for comparison and not dereferenced here.
std::map<const Enclosure *, std::weak_ptr<CliEmulator>> g_installed;

} // namespace

// Pages and buffer id are copied out first because the configuration is moved into the emulator.
// One emulator serves all of them, so every page shares the same command in progress.
std::shared_ptr<CliEmulator> install_cli(Enclosure &enc, CliConfig cfg)
{
    const std::vector<uint8_t> pages = cfg.pages;
    const std::optional<uint8_t> buffer = cfg.buffer_id;
    auto cli = std::make_shared<CliEmulator>(std::move(cfg));
    // The hook captures the shared pointer, which keeps the model alive as long as the hook
    // exists.
    if (auto fru = cli->fru())
        enc.add_power_on_hook([fru](Config &c) { fru->power_on(c); });
    for (uint8_t p : pages)
        enc.set_page_handler(p, cli);
    if (buffer)
        enc.set_buffer_handler(*buffer, cli);
    std::lock_guard<std::mutex> g(g_installed_mu);
    // A second installation on the same enclosure replaces the entry, so find_cli() returns the
    // newer one.
    g_installed[&enc] = cli;
    return cli;
}

// An entry whose emulator has been destroyed gives null, the same as no entry.
std::shared_ptr<CliEmulator> find_cli(const Enclosure &enc)
{
    std::lock_guard<std::mutex> g(g_installed_mu);
    auto it = g_installed.find(&enc);
    return it == g_installed.end() ? nullptr : it->second.lock();
}

void register_cli_plugin()
{
    if (plugin_registered("expander-cli"))
        return;
    // The configuration is parsed in full before anything is installed, so a bad profile leaves
    // the enclosure's handlers unchanged.
    register_plugin("expander-cli", [](Enclosure &enc, const nlohmann::json &j, std::string *error) {
        auto cfg = CliConfig::from_json(j, error);
        if (!cfg)
            return false;
        install_cli(enc, std::move(*cfg));
        return true;
    });
}

} // namespace venc

/* Profiles name the plug-in, so it registers itself whenever this file is
 * linked; the model library's users force that with --undefined. */
extern "C" {
// A const object at namespace scope has internal linkage by default, even inside extern "C"
// braces; this declaration gives the symbol external linkage so the linker option can name it.
extern const int venc_cli_plugin_linked;
// The comma operator runs the registration during static initialization and then yields 1 as the
// value.
const int venc_cli_plugin_linked = (venc::register_cli_plugin(), 1);
}
