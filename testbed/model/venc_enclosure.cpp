/*
 * The enclosure's front part: presence (resets, a device that is gone),
 * fault injection around each command, the transfer cut to size, and the
 * command log.
 */
#include "testbed/model/venc_state.h"

#include "base/om_bytes.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace venc {

using namespace wire;

namespace {

constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint8_t DID_TIME_OUT = 0x03;

} // namespace

uint64_t monotonic_now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * NS_PER_S + uint64_t(ts.tv_nsec);
}

// The name is taken in the initializer list, before the body moves cfg away. The first start does
// not go through power_on(), so the settings for after a reset and the hooks do not apply to it.
Enclosure::Enclosure(Config cfg, Clock clock) : cfg_name_(cfg.name), st_(std::make_unique<State>())
{
    st_->cfg = std::move(cfg);
    st_->clock = clock ? std::move(clock) : Clock(monotonic_now_ns);
    st_->power_on_ns = st_->clock();
    st_->initial_model = st_->cfg.model;
    st_->start_timeline(st_->cfg.timeline, st_->power_on_ns);
}

Enclosure::~Enclosure() = default;

/* Ends a reset whose time is up (unless the host ends it on an event). */
void Enclosure::State::update_presence(uint64_t now)
{
    // No timer runs: a reset ends only when a later call looks at the clock, so execute() and the
    // presence queries come through here first. reset_hold keeps the device away past its time,
    // until end_reset() or until the hold is lifted.
    if (!reset_until_ns || now < *reset_until_ns || reset_hold)
        return;
    come_back(now);
}

/* The device is back, freshly powered on. */
void Enclosure::State::come_back(uint64_t now)
{
    reset_until_ns.reset();
    // Counts returns from a reset; a Restart fault goes straight to power_on() and raises only
    // boots.
    incarnation++;
    power_on(now);
}

/* Fresh from a power on: a unit attention pending, not ready for a while,
 * what the firmware keeps across a boot applied. */
void Enclosure::State::power_on(uint64_t now)
{
    boots++;
    power_on_ns = now;
    unit_attention = cfg.unit_attention_after_reset;
    not_ready_from_ns = now;
    not_ready_until_ns = now + uint64_t(cfg.not_ready_after_reset_s * NS_PER_S);
    not_ready_turs_left = cfg.not_ready_after_reset_turs;
    for (const auto &hook : power_on_hooks)
        hook(cfg);
}

/* The data-in bytes a fault alters before the cut to the allocation length. */
static void alter_data(const Fault &f, std::vector<uint8_t> &data)
{
    if (f.kind == FaultKind::LyingLength && data.size() >= 4) {
        om::ByteReader r(data);
        // A real length of 100 with delta -20 claims 80; absolute makes delta itself the length.
        // Only the field changes, the data keeps its size.
        int32_t len = f.absolute ? f.delta : int32_t(r.be16(2).value_or(0)) + f.delta;
        put_be16(data, 2, static_cast<uint16_t>(std::clamp(len, 0, 0xFFFF)));
    } else if (f.kind == FaultKind::ChangeByte && !data.empty()) {
        size_t off = f.offset.value_or(data.size() - 1);
        if (off < data.size())
            data[off] ^= f.xor_mask;
    }
}

ScsiResponse Enclosure::execute(const ScsiRequest &req)
{
    // Held for the whole command, so handlers called from dispatch() run under it and the list of
    // faults cannot change while fault points into it.
    std::lock_guard lock(mu_);
    State &s = *st_;
    const uint64_t now = s.clock();
    s.update_presence(now);
    s.advance(now);

    LogEntry e;
    e.seq = ++s.seq;
    e.time_ns = now;
    e.cdb = req.cdb;
    e.data_out = req.data_out;
    e.dxfer_len = req.dxfer_len;

    ScsiResponse resp;
    // Every return goes through here, so commands that met a missing device are logged too. It may
    // run only once per command, as it moves e into the log.
    auto finish = [&]() {
        e.ioctl_errno = resp.ioctl_errno;
        e.status = resp.status;
        e.host_status = resp.host_status;
        e.sense = resp.sense;
        e.data_in_len = static_cast<uint32_t>(resp.data_in.size());
        e.resid = resp.resid;
        if (s.log_file.is_open())
            s.log_file << log_entry_json(e) << '\n' << std::flush;
        s.log.push_back(std::move(e));
        return resp;
    };

    if (s.gone_errno) {
        resp.ioctl_errno = s.gone_errno;
        return finish();
    }
    if (s.reset_until_ns) {
        resp.ioctl_errno = ENODEV;
        return finish();
    }
    if (req.cdb.empty()) {
        resp.ioctl_errno = EINVAL;
        return finish();
    }

    // Every fault counts its own matching commands; the first that fires wins.
    const Fault *fault = nullptr;
    // No break after a hit, so the counts of later faults stay right. A fault tied to another boot
    // neither counts nor fires; first 2 and last 3 fire on the second and third match.
    for (State::Active &a : s.faults) {
        if (!a.f.match.matches(req.cdb, req.data_out) || (a.f.boot && *a.f.boot != s.boots))
            continue;
        a.seen++;
        if (!fault && a.seen >= a.f.first && a.seen <= a.f.last)
            fault = &a.f;
    }
    if (fault)
        e.fault = fault->spec;

    Reply reply;
    bool answered = false;
    if (fault) {
        // Errno, Gone and Timeout end the command before dispatch(), so the enclosure never acts
        // on it; the canned answers skip dispatch() as well and leave a pending unit attention in
        // place.
        switch (fault->kind) {
        case FaultKind::Errno:
            resp.ioctl_errno = fault->err;
            return finish();
        case FaultKind::Gone:
            s.gone_errno = fault->err;
            resp.ioctl_errno = fault->err;
            return finish();
        case FaultKind::Timeout:
            resp.host_status = DID_TIME_OUT;
            resp.duration_ms = req.timeout_ms;
            return finish();
        case FaultKind::Status:
            reply.status = fault->status;
            answered = true;
            break;
        case FaultKind::CheckCondition:
            reply = check_condition(fault->sense);
            if (fault->descriptor_sense)
                reply.sense = descriptor_sense(fault->sense);
            answered = true;
            break;
        case FaultKind::RawSense:
            reply.status = 0x02;
            reply.sense = fault->raw_sense;
            answered = true;
            break;
        case FaultKind::GenerationBump:
            // Raised before dispatch(), so a control page with the old code is refused by this
            // very command.
            s.bump_generation();
            break;
        case FaultKind::BusyPage:
            // Bytes 3-4 are read for the allocation length, hence the size check; any other
            // command is answered as usual.
            if (req.cdb[0] == OP_RECEIVE_DIAGNOSTIC && req.cdb.size() >= 5) {
                reply.data = busy_page();
                reply.alloc = static_cast<uint32_t>(req.cdb[3] << 8 | req.cdb[4]);
                answered = true;
            }
            break;
        default:
            break;
        }
    }
    if (!answered)
        reply = s.dispatch(req, now);
    // Done on the whole page, ahead of the cut, so the altered byte can lie beyond what the
    // initiator gets.
    if (fault && reply.status == 0)
        alter_data(*fault, reply.data);

    resp.status = reply.status;
    resp.sense = reply.sense;
    if (req.dir == DataDir::FromDevice && reply.status == 0) {
        // A 300-byte page with an allocation length of 252 and a 512-byte transfer gives 252 bytes
        // and a residual of 260.
        size_t n = std::min<size_t>({reply.data.size(), reply.alloc, req.dxfer_len});
        if (fault && fault->kind == FaultKind::ShortTransfer)
            n = std::min<size_t>(n, fault->count);
        resp.data_in.assign(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(n));
        resp.resid = static_cast<int32_t>(req.dxfer_len - n);
    } else if (req.dir == DataDir::ToDevice) {
        resp.resid = static_cast<int32_t>(req.dxfer_len - std::min(reply.taken, req.dxfer_len));
    } else if (req.dir == DataDir::FromDevice) {
        resp.resid = static_cast<int32_t>(req.dxfer_len);
    }

    // Unlike Timeout, the command has run and its effects stay; only the answer is lost.
    if (fault && fault->kind == FaultKind::TimeoutApplied) {
        resp = ScsiResponse();
        resp.host_status = DID_TIME_OUT;
        resp.duration_ms = req.timeout_ms;
        return finish();
    }
    if (fault && fault->kind == FaultKind::Restart)
        s.power_on(now);
    if (fault && fault->kind == FaultKind::Reset) {
        s.reset_until_ns = now + uint64_t(fault->count) * NS_PER_S;
        s.new_node = fault->new_node;
        // Otherwise this answer still goes out and the device is missing from the next command on;
        // the lost_ settings drop it in favour of a timeout or an errno.
        if (fault->lost_timeout || fault->lost_errno) {
            resp = ScsiResponse();
            resp.ioctl_errno = fault->lost_errno;
            if (fault->lost_timeout) {
                resp.host_status = DID_TIME_OUT;
                resp.duration_ms = req.timeout_ms;
            }
        }
    }
    return finish();
}

Identity Enclosure::identity() const
{
    std::lock_guard lock(mu_);
    return st_->cfg.identity;
}

void Enclosure::set_clock(Clock clock)
{
    std::lock_guard lock(mu_);
    const uint64_t old_now = st_->clock();
    st_->clock = clock ? std::move(clock) : Clock(monotonic_now_ns);
    st_->power_on_ns = st_->clock();
    // Moments taken from the old clock mean nothing on the new one. A reset under way is dropped,
    // without the power on that come_back() would do.
    st_->not_ready_from_ns = st_->not_ready_until_ns = 0;
    st_->reset_until_ns.reset();
    // Timeline time restarts; speeds on their way keep their remaining delay.
    st_->timeline_start_ns = st_->power_on_ns;
    // Due at 7 s with the old clock at 5 s and the new at 100 s becomes 102 s; what was overdue
    // falls due at once.
    for (auto &p : st_->pending_speeds)
        p.due_ns = st_->power_on_ns + (p.due_ns - std::min(p.due_ns, old_now));
}

void Enclosure::add_power_on_hook(std::function<void(Config &)> hook)
{
    std::lock_guard lock(mu_);
    st_->power_on_hooks.push_back(std::move(hook));
}

void Enclosure::add_fault(Fault f)
{
    std::lock_guard lock(mu_);
    st_->faults.push_back({std::move(f), 0});
}

bool Enclosure::add_fault(const std::string &spec, std::string *error)
{
    // The whole spec is parsed first, so a bad one adds no faults at all. The other overload takes
    // the lock for each.
    auto faults = parse_faults(spec, error);
    if (!faults)
        return false;
    for (Fault &f : *faults)
        add_fault(std::move(f));
    return true;
}

void Enclosure::clear_faults()
{
    std::lock_guard lock(mu_);
    // A device that a Gone fault removed stays gone: gone_errno is not touched.
    st_->faults.clear();
}

bool Enclosure::vanished() const
{
    std::lock_guard lock(mu_);
    st_->update_presence(st_->clock());
    return st_->gone_errno != 0 || st_->reset_until_ns.has_value();
}

bool Enclosure::reappear_node() const
{
    std::lock_guard lock(mu_);
    return st_->new_node;
}

uint32_t Enclosure::incarnation() const
{
    std::lock_guard lock(mu_);
    st_->update_presence(st_->clock());
    return st_->incarnation;
}

void Enclosure::schedule_reset(uint32_t seconds, bool new_node)
{
    std::lock_guard lock(mu_);
    st_->reset_until_ns = st_->clock() + uint64_t(seconds) * NS_PER_S;
    st_->new_node = new_node;
}

void Enclosure::set_reset_hold(bool on)
{
    std::lock_guard lock(mu_);
    st_->reset_hold = on;
}

bool Enclosure::resetting() const
{
    std::lock_guard lock(mu_);
    st_->update_presence(st_->clock());
    // Unlike vanished(), this leaves out a device removed by a Gone fault.
    return st_->gone_errno == 0 && st_->reset_until_ns.has_value();
}

void Enclosure::end_reset()
{
    std::lock_guard lock(mu_);
    if (st_->gone_errno == 0 && st_->reset_until_ns)
        st_->come_back(st_->clock());
}

void Enclosure::set_not_ready(double seconds)
{
    std::lock_guard lock(mu_);
    const uint64_t now = st_->clock();
    st_->not_ready_from_ns = now;
    // A negative value gives an empty window; the new window replaces an earlier one, the one
    // after a reset included.
    st_->not_ready_until_ns = now + uint64_t(std::max(0.0, seconds) * NS_PER_S);
}

Model Enclosure::model() const
{
    std::lock_guard lock(mu_);
    st_->advance(st_->clock());
    return st_->cfg.model;
}

void Enclosure::with_model(const std::function<void(Model &)> &fn)
{
    std::lock_guard lock(mu_);
    // The timeline is brought up to now first, so fn edits the current model; fn runs with mu_
    // held.
    st_->advance(st_->clock());
    fn(st_->cfg.model);
}

uint32_t Enclosure::generation() const
{
    std::lock_guard lock(mu_);
    return st_->generation();
}

uint32_t Enclosure::stale_generation_refusals() const
{
    std::lock_guard lock(mu_);
    return st_->stale_refusals;
}

void Enclosure::set_page_handler(uint8_t page, std::shared_ptr<PageHandler> h)
{
    std::lock_guard lock(mu_);
    if (h)
        st_->page_handlers[page] = std::move(h);
    else
        st_->page_handlers.erase(page);
}

void Enclosure::set_buffer_handler(uint8_t buffer_id, std::shared_ptr<BufferHandler> h)
{
    std::lock_guard lock(mu_);
    if (h)
        st_->buffer_handlers[buffer_id] = std::move(h);
    else
        st_->buffer_handlers.erase(buffer_id);
}

std::vector<LogEntry> Enclosure::log() const
{
    std::lock_guard lock(mu_);
    return st_->log;
}

void Enclosure::clear_log()
{
    std::lock_guard lock(mu_);
    st_->log.clear();
}

bool Enclosure::set_log_file(const std::string &path, std::string *error)
{
    std::lock_guard lock(mu_);
    st_->log_file.close();
    // close() on a stream that had no file sets failbit, so the state is cleared before the open.
    // If that fails, execute() finds no open file and logs to memory only.
    st_->log_file.clear();
    st_->log_file.open(path, std::ios::trunc);
    if (!st_->log_file) {
        if (error)
            *error = "cannot open log file " + path;
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> Enclosure::page(uint8_t code) const
{
    std::lock_guard lock(mu_);
    st_->advance(st_->clock());
    // A look from outside the SCSI path: no fault, log entry or status read is counted, and pages
    // served only by a handler give no value.
    return st_->diagnostic_page(code);
}

} // namespace venc
