/*
 * Command matching and the fault grammar (documented in venc_model.h).
 */
#include "testbed/model/venc_internal.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <limits>

namespace venc {

namespace {

struct Named {
    const char *name;
    uint8_t opcode;
};

// The word "any" is absent because it stands for no opcode at all; parse_command_match handles it.
constexpr Named g_command_names[] = {
    {"tur", wire::OP_TEST_UNIT_READY},
    {"rs", wire::OP_REQUEST_SENSE},
    {"inq", wire::OP_INQUIRY},
    {"rdr", wire::OP_RECEIVE_DIAGNOSTIC},
    {"sd", wire::OP_SEND_DIAGNOSTIC},
    {"wb", wire::OP_WRITE_BUFFER},
    {"rb", wire::OP_READ_BUFFER},
    {"rl", wire::OP_REPORT_LUNS},
};

struct ErrnoName {
    const char *name;
    int value;
};

constexpr ErrnoName g_errno_names[] = {
    {"EIO", EIO},       {"ENODEV", ENODEV}, {"ENXIO", ENXIO},   {"EBUSY", EBUSY},
    {"EINVAL", EINVAL}, {"ENOMEM", ENOMEM}, {"EPERM", EPERM},   {"EAGAIN", EAGAIN},
    {"EINTR", EINTR},   {"EFAULT", EFAULT}, {"ETIMEDOUT", ETIMEDOUT},
};

// Returns false in every case, so a parser can report and give up in one return statement. A null
// error drops the message.
bool fail(std::string *error, const std::string &msg)
{
    if (error)
        *error = msg;
    return false;
}

// Succeeds only if the whole text is digits of the base and the value fits T, so "", "12x" and
// "+3" are refused, as is 256 for a uint8_t. The output is untouched on failure.
template <typename T>
bool to_uint(std::string_view s, int base, T *out)
{
    if (s.empty())
        return false;
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || p != s.data() + s.size() || v > std::numeric_limits<T>::max())
        return false;
    *out = static_cast<T>(v);
    return true;
}

/* "02", "0x02", "02h" */
bool hex_byte(std::string_view s, uint8_t *out)
{
    // from_chars does not accept a 0x prefix, so it is removed first. Only one decoration is
    // allowed: "0x02h" loses its prefix and then fails on the h. The length tests leave a bare
    // "0x" or "h" to be refused.
    if (s.size() > 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X"))
        s.remove_prefix(2);
    else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H'))
        s.remove_suffix(1);
    return to_uint(s, 16, out);
}

bool parse_errno(std::string_view s, int *out)
{
    for (const ErrnoName &e : g_errno_names)
        if (s == e.name) {
            *out = e.value;
            return true;
        }
    unsigned v;
    // Errors outside the table can be given in decimal, from 1 to 4095.
    if (to_uint(s, 10, &v) && v > 0 && v < 4096) {
        *out = static_cast<int>(v);
        return true;
    }
    return false;
}

/* Splits at the first ':'; rest is empty when there is none. */
std::string_view take(std::string_view *s, char sep)
{
    // A trailing separator also leaves the rest empty, so a caller that must tell "rdr" from
    // "rdr/" has to look at the original text.
    size_t p = s->find(sep);
    std::string_view head = s->substr(0, p);
    *s = p == std::string_view::npos ? std::string_view() : s->substr(p + 1);
    return head;
}

// Commands are counted from 1 and both ends are inclusive: "boot2:3-5" sets boot 2, first 3 and
// last 5. On failure the fault may be partly filled, and parse_fault discards it.
bool parse_occurrence(std::string_view s, Fault *f)
{
    /* "boot" B [ ":" range ]: only during the power-on that the B-th reboot
     * began (boot0: as created); the range counts that power-on's commands. */
    if (s.substr(0, 4) == "boot") {
        std::string_view b = s.substr(4);
        const size_t colon = b.find(':');
        uint32_t boot = 0;
        if (!to_uint(b.substr(0, colon), 10, &boot))
            return false;
        f->boot = boot;
        // With no range given, first and last keep the defaults of Fault.
        if (colon == std::string_view::npos)
            return true;
        s = b.substr(colon + 1);
    }
    if (s == "*") {
        f->first = 1;
        f->last = UINT32_MAX;
        return true;
    }
    // An open end is stored as the largest 32-bit value: "3+" covers 3 to UINT32_MAX.
    if (!s.empty() && s.back() == '+') {
        f->last = UINT32_MAX;
        return to_uint(s.substr(0, s.size() - 1), 10, &f->first) && f->first > 0;
    }
    size_t dash = s.find('-');
    if (dash != std::string_view::npos)
        return to_uint(s.substr(0, dash), 10, &f->first) && to_uint(s.substr(dash + 1), 10, &f->last) &&
               f->first > 0 && f->last >= f->first;
    if (!to_uint(s, 10, &f->first) || f->first == 0)
        return false;
    // A single number is a range of one command.
    f->last = f->first;
    return true;
}

// The word before the first colon picks the branch and the remainder holds its arguments. Words
// without arguments require that remainder to be empty, so "busy:1" drops through to the
// unknown-action error at the end.
bool parse_action(std::string_view a, Fault *f, std::string *error)
{
    std::string_view word = take(&a, ':');
    // Always yields false, so "parsed || bad(...)" is true on success and writes the message only
    // on failure.
    auto bad = [&](const char *what) { return fail(error, std::string("fault action \"") + std::string(word) + "\": " + what); };
    if (word == "errno") {
        f->kind = FaultKind::Errno;
        return parse_errno(a, &f->err) || bad("unknown errno");
    }
    if (word == "busy" && a.empty()) {
        f->kind = FaultKind::Status;
        f->status = 0x08;
        return true;
    }
    if (word == "status") {
        f->kind = FaultKind::Status;
        return hex_byte(a, &f->status) || bad("status byte expected");
    }
    if (word == "notready" && a.empty()) {
        f->kind = FaultKind::CheckCondition;
        f->sense = {wire::SK_NOT_READY, 0x04, 0x01, {}, true, {}};
        return true;
    }
    if (word == "check") {
        f->kind = FaultKind::CheckCondition;
        // For "check:6/29/00:desc" this takes "6/29/00" and leaves "desc". The codes then split
        // into 6, 29 and 00; a missing or extra code leaves text that hex_byte refuses.
        std::string_view codes = take(&a, ':');
        if (a == "desc")
            f->descriptor_sense = true;
        else if (!a.empty())
            return bad("only \":desc\" may follow the codes");
        std::string_view k = take(&codes, '/');
        std::string_view asc = take(&codes, '/');
        uint8_t key;
        // The sense key is a four-bit field, hence the limit of 15.
        if (!hex_byte(k, &key) || key > 15 || !hex_byte(asc, &f->sense.asc) || !hex_byte(codes, &f->sense.ascq))
            return bad("KEY/ASC/ASCQ in hex expected");
        f->sense.key = key;
        return true;
    }
    if (word == "sense") {
        f->kind = FaultKind::RawSense;
        return (wire::parse_hex(std::string(a), &f->raw_sense) && !f->raw_sense.empty() && f->raw_sense.size() <= 252) ||
               bad("1 to 252 sense bytes in hex expected");
    }
    if (word == "short") {
        f->kind = FaultKind::ShortTransfer;
        // The count field holds bytes here but seconds for a reset.
        return to_uint(a, 10, &f->count) || bad("byte count expected");
    }
    if (word == "lie") {
        f->kind = FaultKind::LyingLength;
        uint32_t n;
        if (!a.empty() && a[0] == '=') {
            f->absolute = true;
            // The comma expression ends in true so that the assigned value does not decide the
            // result; "lie:=0" is valid.
            return (to_uint(a.substr(1), 10, &n) && n <= 0xFFFF && (f->delta = static_cast<int32_t>(n), true)) ||
                   bad("length 0..65535 expected");
        }
        // The sign is checked by hand because to_uint accepts digits only. The 65535 limit also
        // keeps the negation within int32_t: "-4" becomes a delta of -4.
        if (a.size() < 2 || (a[0] != '+' && a[0] != '-') || !to_uint(a.substr(1), 10, &n) || n > 0xFFFF)
            return bad("+N, -N or =N expected");
        f->delta = a[0] == '+' ? static_cast<int32_t>(n) : -static_cast<int32_t>(n);
        return true;
    }
    if (word == "change") {
        f->kind = FaultKind::ChangeByte;
        // A bare "change" keeps the default offset and mask; an offset alone keeps the default
        // mask.
        if (a.empty())
            return true;
        std::string_view off = take(&a, ':');
        uint32_t o;
        if (!to_uint(off, 10, &o))
            return bad("byte offset expected");
        f->offset = o;
        // XOR with zero would change nothing, so that mask is refused. "change:12:80" flips the
        // top bit of byte 12.
        if (!a.empty() && (!hex_byte(a, &f->xor_mask) || f->xor_mask == 0))
            return bad("nonzero XOR mask in hex expected");
        return true;
    }
    if (word == "bump" && a.empty()) {
        f->kind = FaultKind::GenerationBump;
        return true;
    }
    if (word == "busypage" && a.empty()) {
        f->kind = FaultKind::BusyPage;
        return true;
    }
    if (word == "timeout" && a.empty()) {
        f->kind = FaultKind::Timeout;
        return true;
    }
    if (word == "timeout" && a == "applied") {
        f->kind = FaultKind::TimeoutApplied;
        return true;
    }
    if (word == "gone") {
        f->kind = FaultKind::Gone;
        f->err = ENODEV;
        if (a.empty())
            return true;
        // parse_errno also takes numbers and other names, so the result is narrowed to the two
        // permitted errors afterwards.
        return (parse_errno(a, &f->err) && (f->err == ENODEV || f->err == ENXIO)) || bad("ENODEV or ENXIO expected");
    }
    if (word == "restart" && a.empty()) {
        f->kind = FaultKind::Restart;
        return true;
    }
    if (word == "reset") {
        f->kind = FaultKind::Reset;
        std::string_view secs = take(&a, ':');
        if (!to_uint(secs, 10, &f->count))
            return bad("seconds expected");
        // Testing for the colon keeps a longer word that merely starts with "newnode" from
        // matching. For "reset:5:newnode:errno:EIO" the take below drops the word and leaves
        // "errno:EIO" for the next test.
        if (a == "newnode" || a.starts_with("newnode:")) {
            f->new_node = true;
            take(&a, ':');
        }
        /* What the host sees of the command instead of its answer. */
        if (a == "timeout")
            f->lost_timeout = true;
        else if (a.starts_with("errno:"))
            return parse_errno(a.substr(6), &f->lost_errno) || bad("unknown errno");
        else if (!a.empty())
            return bad("\":newnode\", \":timeout\" or \":errno:E\" may follow the seconds");
        return true;
    }
    // Also reached by a known word whose arguments did not fit its branch.
    return fail(error, "unknown fault action \"" + std::string(word) + "\"");
}

} // namespace

// The conditions narrow in order: opcode, standard inquiry, then page. An unset opcode matches any
// command, but a page still restricts it to commands that carry one.
bool CommandMatch::matches(std::span<const uint8_t> cdb, std::span<const uint8_t> data_out) const
{
    if (cdb.empty())
        return false;
    if (opcode && cdb[0] != *opcode)
        return false;
    // Bit 0 of byte 1 asks for a vital product data page; a standard inquiry has it clear.
    if (standard_inquiry)
        return cdb[0] == wire::OP_INQUIRY && cdb.size() > 1 && !(cdb[1] & 1);
    if (!page)
        return true;
    // Where the page code sits depends on the command. For the buffer commands, byte 2 is the
    // buffer ID and is compared in its place.
    switch (cdb[0]) {
    case wire::OP_INQUIRY:
        return cdb.size() > 2 && (cdb[1] & 1) && cdb[2] == *page;
    case wire::OP_RECEIVE_DIAGNOSTIC:
    case wire::OP_WRITE_BUFFER:
    case wire::OP_READ_BUFFER:
        return cdb.size() > 2 && cdb[2] == *page;
    case wire::OP_SEND_DIAGNOSTIC:
        // The SEND DIAGNOSTIC command block has no page code; it is the first byte of the data
        // sent, so a command without data cannot match.
        return !data_out.empty() && data_out[0] == *page;
    default:
        // A page given for any other command matches nothing: "tur/02" parses but never applies.
        return false;
    }
}

std::optional<CommandMatch> parse_command_match(const std::string &text, std::string *error)
{
    std::string_view s = text;
    std::string_view name = take(&s, '/');
    CommandMatch m;
    bool known = name == "any";
    for (const Named &n : g_command_names)
        if (name == n.name) {
            m.opcode = n.opcode;
            known = true;
        }
    uint8_t op;
    // An opcode outside the table can be given in hex, with names tried first.
    if (!known && hex_byte(name, &op)) {
        m.opcode = op;
        known = true;
    }
    if (!known) {
        fail(error, "unknown command \"" + std::string(name) + "\"");
        return std::nullopt;
    }
    // Looks at the full text because the rest is empty for both "rdr" and "rdr/"; the first is
    // complete, the second fails below for lack of a page code.
    if (text.find('/') == std::string::npos)
        return m;
    // The opcode is compared rather than the name, so "12/std" works like "inq/std", while
    // "any/std" is refused as a page code.
    if (s == "std" && m.opcode == wire::OP_INQUIRY) {
        m.standard_inquiry = true;
        return m;
    }
    uint8_t page;
    if (!hex_byte(s, &page)) {
        fail(error, "page code in hex expected after \"/\" in \"" + text + "\"");
        return std::nullopt;
    }
    m.page = page;
    return m;
}

std::optional<Fault> parse_fault(const std::string &spec, std::string *error)
{
    // Splits at the first equals sign, so one inside the action, as in "lie:=100", stays with the
    // action. "rdr/13@2=lie:+16" yields "rdr/13", "2" and "lie:+16".
    size_t eq = spec.find('=');
    if (eq == std::string::npos) {
        fail(error, "fault \"" + spec + "\": COMMAND[@OCCURRENCE]=ACTION expected");
        return std::nullopt;
    }
    Fault f;
    f.spec = spec;
    std::string left = spec.substr(0, eq);
    size_t at = left.find('@');
    auto m = parse_command_match(left.substr(0, at), error);
    if (!m)
        return std::nullopt;
    f.match = *m;
    // Without an "@" the fault keeps its default occurrence.
    if (at != std::string::npos && !parse_occurrence(std::string_view(left).substr(at + 1), &f)) {
        fail(error, "fault \"" + spec + "\": occurrence [bootB:]N, N-M, N+ or * expected");
        return std::nullopt;
    }
    if (!parse_action(std::string_view(spec).substr(eq + 1), &f, error))
        return std::nullopt;
    return f;
}

// Specs are separated by semicolons. Empty text gives an empty list, not an error, while one bad
// spec rejects the whole list with that spec's message.
std::optional<std::vector<Fault>> parse_faults(const std::string &specs, std::string *error)
{
    std::vector<Fault> out;
    std::string_view s = specs;
    while (!s.empty()) {
        std::string_view one = take(&s, ';');
        // Lets doubled or trailing semicolons pass.
        if (one.empty())
            continue;
        auto f = parse_fault(std::string(one), error);
        if (!f)
            return std::nullopt;
        out.push_back(std::move(*f));
    }
    return out;
}

} // namespace venc
