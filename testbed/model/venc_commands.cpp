/*
 * The device side of each SCSI command the enclosure services process
 * answers: what a SAS shelf's SES target returns, status and sense included.
 */
#include "testbed/model/venc_state.h"

#include "base/om_bytes.h"

#include <algorithm>
#include <set>

namespace venc {

using namespace wire;

Reply check_condition(const Sense &s)
{
    Reply r;
    r.status = 0x02;
    r.sense = fixed_sense(s);
    return r;
}

namespace {

constexpr uint64_t NS_PER_S = 1000000000ull;

Reply invalid_cdb(uint16_t byte, std::optional<uint8_t> bit = {})
{
    // 24h/00h is INVALID FIELD IN CDB; true makes the field pointer count CDB bytes.
    // invalid_cdb(1, 4) thus points at bit 4 of CDB byte 1.
    return check_condition({SK_ILLEGAL_REQUEST, 0x24, 0x00, byte, true, bit});
}

Reply invalid_param(uint16_t byte, std::optional<uint8_t> bit = {})
{
    // 26h/00h is INVALID FIELD IN PARAMETER LIST; false makes the pointer count bytes of the data
    // sent, not of the CDB.
    return check_condition({SK_ILLEGAL_REQUEST, 0x26, 0x00, byte, false, bit});
}

Reply parameter_list_length_error()
{
    return check_condition({SK_ILLEGAL_REQUEST, 0x1A, 0x00, 3, true, {}});
}

Reply from_outcome(const Outcome &o)
{
    if (o.good)
        return {};
    return check_condition(o.sense);
}

/* Bytes a command of this opcode's group carries. */
size_t cdb_size(uint8_t opcode)
{
    // The top three bits are the group code: 1Ch gives 0 and 6 bytes, 3Bh gives 1 and 10, A0h
    // gives 5 and 12. Groups without a standard size get 6, so bytes 0 to 5 can be read for any
    // opcode.
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
    }
}

bool carries_generation(uint8_t code)
{
    return code == 0x01 || code == 0x02 || code == 0x05 || code == 0x07 || code == 0x0A;
}

} // namespace

bool Enclosure::State::not_ready(uint64_t now) const
{
    // While the countdown runs, every command that needs a ready unit is refused; only TEST UNIT
    // READY lowers it, in dispatch().
    if (not_ready_turs_left > 0)
        return true;
    if (now >= not_ready_from_ns && now < not_ready_until_ns)
        return true;
    // Configured windows count seconds from the last power on, so they come round again after each
    // boot: start 5, length 10 covers 5 up to but not including 15. The min() keeps the unsigned
    // difference from wrapping if now lies before power_on_ns.
    const double since = static_cast<double>(now - std::min(now, power_on_ns)) / NS_PER_S;
    for (const auto &[start, length] : cfg.not_ready)
        if (since >= start && since < start + length)
            return true;
    return false;
}

uint32_t Enclosure::State::generation() const
{
    // With only captures to go by, the code comes from bytes 4-7 of the captured configuration
    // page plus the bumps since; a page too short to hold it counts as 0.
    if (!cfg.model.types.empty() || !cfg.page_replay.count(0x01))
        return cfg.model.generation;
    om::ByteReader r(cfg.page_replay.at(0x01));
    return r.be32(4).value_or(0) + replay_bumps;
}

void Enclosure::State::bump_generation()
{
    // Both counters move, since either the model or the captures may be the source generation()
    // reads.
    cfg.model.generation++;
    replay_bumps++;
}

std::vector<uint8_t> Enclosure::State::served_pages() const
{
    std::set<uint8_t> codes{0x00};
    for (const auto &[code, bytes] : cfg.page_replay)
        codes.insert(code);
    if (cfg.generated_pages && !cfg.model.types.empty()) {
        codes.insert({0x01, 0x02, 0x05, 0x07});
        // The model adds page 0Ah to the list under the same condition on which diagnostic_page()
        // builds it.
        if (cfg.additional_status && model_has_additional_status(cfg.model))
            codes.insert(0x0A);
    }
    for (const auto &[code, h] : page_handlers)
        codes.insert(code);
    // Advertised codes are listed whether or not anything answers them; a read of one that nothing
    // serves ends in invalid_cdb(2).
    codes.insert(cfg.advertised_pages.begin(), cfg.advertised_pages.end());
    return {codes.begin(), codes.end()};
}

std::optional<std::vector<uint8_t>> Enclosure::State::diagnostic_page(uint8_t code) const
{
    // Captures come first, then the list of pages, then the model. No value sends
    // receive_diagnostic() on to the page handlers, so on reads a handler is the last resort,
    // while send_diagnostic() asks it first.
    auto it = cfg.page_replay.find(code);
    if (it != cfg.page_replay.end()) {
        std::vector<uint8_t> p = it->second;
        // Verbatim, except that a generation bump shows in the code field.
        if (replay_bumps && carries_generation(code) && p.size() >= 8) {
            om::ByteReader r(p);
            // A captured code of 5 after two bumps reads 7; the stored capture stays as it was, as
            // p is a copy.
            put_be32(p, 4, r.be32(4).value_or(0) + replay_bumps);
        }
        return p;
    }
    if (code == 0x00)
        return supported_pages(served_pages());
    if (!cfg.generated_pages || cfg.model.types.empty())
        return std::nullopt;
    switch (code) {
    case 0x01: return configuration_page(cfg.model);
    case 0x02: return enclosure_status_page(cfg.model);
    case 0x05: return threshold_in_page(cfg.model);
    case 0x07: return element_descriptor_page(cfg.model);
    case 0x0A:
        if (cfg.additional_status && model_has_additional_status(cfg.model))
            return additional_status_page(cfg.model);
        return std::nullopt;
    default: return std::nullopt;
    }
}

HandlerContext Enclosure::State::context(uint64_t now) const
{
    HandlerContext ctx;
    ctx.now_ns = now;
    ctx.identity = &cfg.identity;
    ctx.generation = generation();
    ctx.boots = boots;
    return ctx;
}

void Enclosure::State::apply(const HandlerContext &ctx, uint64_t now)
{
    // The handler only notes its wishes in ctx; they take effect here, after it has returned.
    if (ctx.bump_generation)
        bump_generation();
    if (ctx.not_ready_s) {
        not_ready_from_ns = now;
        not_ready_until_ns = now + uint64_t(*ctx.not_ready_s) * NS_PER_S;
    }
    if (ctx.reset_after_s) {
        // The answer in progress still goes out; from the next command on, execute() finds
        // reset_until_ns set and reports ENODEV until the time is up.
        reset_until_ns = now + uint64_t(*ctx.reset_after_s) * NS_PER_S;
        new_node = ctx.reset_new_node;
    }
}

Reply Enclosure::State::dispatch(const ScsiRequest &req, uint64_t now)
{
    // The HBA carries the CDB in a fixed field, zero-filled past the bytes it
    // was given: a command cut short reads as zeros where bytes are missing.
    std::span<const uint8_t> cdb = req.cdb;
    // execute() turns an empty CDB away beforehand, so byte 0 exists.
    const uint8_t op = cdb[0];
    std::vector<uint8_t> padded;
    if (cdb.size() < cdb_size(op)) {
        // padded owns the bytes cdb views from here on, so it has to live as long as the whole
        // call.
        padded.assign(cdb.begin(), cdb.end());
        padded.resize(cdb_size(op), 0);
        cdb = padded;
    }

    // A unit attention after a reset is reported once, to the first command
    // that may carry it.
    const bool attention_exempt = op == OP_INQUIRY || op == OP_REQUEST_SENSE || op == OP_REPORT_LUNS;
    if (unit_attention && !attention_exempt) {
        // Cleared as it is reported, so the next command gets through. INQUIRY and REPORT LUNS
        // leave it pending; REQUEST SENSE takes it as its data.
        unit_attention = false;
        return check_condition({SK_UNIT_ATTENTION, 0x29, 0x00, {}, true, {}});
    }
    const bool needs_ready = op == OP_TEST_UNIT_READY || op == OP_RECEIVE_DIAGNOSTIC ||
                             op == OP_SEND_DIAGNOSTIC || op == OP_WRITE_BUFFER || op == OP_READ_BUFFER;
    if (needs_ready && not_ready(now)) {
        // The attempt that uses up the count is itself refused: with 2 left, two are turned away
        // and the third passes unless a time window still applies.
        if (op == OP_TEST_UNIT_READY && not_ready_turs_left > 0)
            not_ready_turs_left--;
        return check_condition({SK_NOT_READY, 0x04, 0x01, {}, true, {}});
    }

    std::span<const uint8_t> out;
    if (req.dir == DataDir::ToDevice)
        out = req.data_out;
    switch (op) {
    case OP_TEST_UNIT_READY: return test_unit_ready(now);
    case OP_REQUEST_SENSE: return request_sense(cdb, now);
    case OP_INQUIRY: return inquiry(cdb);
    case OP_RECEIVE_DIAGNOSTIC: return receive_diagnostic(cdb, now);
    case OP_SEND_DIAGNOSTIC: return send_diagnostic(cdb, out, now);
    case OP_WRITE_BUFFER: return write_buffer(cdb, out, now);
    case OP_READ_BUFFER: return read_buffer(cdb, now);
    case OP_REPORT_LUNS: return report_luns(cdb);
    default:
        // INVALID COMMAND OPERATION CODE, pointing at the opcode.
        return check_condition({SK_ILLEGAL_REQUEST, 0x20, 0x00, 0, true, {}});
    }
}

Reply Enclosure::State::test_unit_ready(uint64_t)
{
    return {};
}

/* The sense of a CHECK CONDITION went back with it (a SAS target always
 * returns sense that way), so nothing of it is kept: REQUEST SENSE reports
 * a pending unit attention, the unit not being ready, or NO SENSE. */
Reply Enclosure::State::request_sense(std::span<const uint8_t> cdb, uint64_t now)
{
    const bool desc = cdb[1] & 0x01;
    Reply r;
    r.alloc = cdb[4];
    Sense s;                            // NO SENSE
    // Sense goes back as data with good status, and a pending attention comes before not ready.
    if (unit_attention) {
        unit_attention = false;
        s = Sense{SK_UNIT_ATTENTION, 0x29, 0x00, {}, true, {}};
    } else if (not_ready(now)) {
        s = Sense{SK_NOT_READY, 0x04, 0x01, {}, true, {}};
    }
    r.data = desc ? descriptor_sense(s) : fixed_sense(s);
    return r;
}

std::vector<uint8_t> Enclosure::State::vpd_codes() const
{
    std::set<uint8_t> codes{0x00, 0x80, 0x83};
    for (const auto &[code, bytes] : cfg.vpd_replay)
        codes.insert(code);
    return {codes.begin(), codes.end()};
}

Reply Enclosure::State::inquiry(std::span<const uint8_t> cdb)
{
    const bool evpd = cdb[1] & 0x01;
    Reply r;
    r.alloc = static_cast<uint32_t>(cdb[3] << 8 | cdb[4]);
    if (cdb[1] & 0x02)                  // CMDDT is obsolete
        return invalid_cdb(1, 1);
    if (!evpd) {
        if (cdb[2] != 0)
            return invalid_cdb(2);
        r.data = cfg.inquiry_replay ? *cfg.inquiry_replay : standard_inquiry(cfg);
        return r;
    }
    if (!cfg.vpd_supported)
        return invalid_cdb(1, 0);
    const uint8_t page = cdb[2];
    // A captured page replaces the generated one, page 00h included, whose list is then the
    // captured one rather than vpd_codes().
    auto it = cfg.vpd_replay.find(page);
    if (it != cfg.vpd_replay.end())
        r.data = it->second;
    else if (page == 0x00)
        r.data = vpd_supported(cfg.identity, vpd_codes());
    else if (page == 0x80)
        r.data = vpd_unit_serial(cfg.identity);
    else if (page == 0x83)
        r.data = vpd_device_identification(cfg.identity);
    else
        return invalid_cdb(2);
    return r;
}

Reply Enclosure::State::receive_diagnostic(std::span<const uint8_t> cdb, uint64_t now)
{
    const bool pcv = cdb[1] & 0x01;
    // Without PCV the answer is the page of the last SEND DIAGNOSTIC.
    uint8_t code = pcv ? cdb[2] : last_sent_page;
    if (!pcv && cdb[2] != 0)
        return invalid_cdb(2);
    Reply r;
    r.alloc = static_cast<uint32_t>(cdb[3] << 8 | cdb[4]);
    // Counted before the page is built, so that a model change made by the count shows in this
    // answer. Enclosure::page() bypasses this and does not count.
    if (code == 0x02 && !cfg.page_replay.count(0x02) && cfg.generated_pages && !cfg.model.types.empty())
        status_read();                  // the timeline counts reads of the modelled status page
    if (auto p = diagnostic_page(code)) {
        r.data = std::move(*p);
        return r;
    }
    auto h = page_handlers.find(code);
    if (h == page_handlers.end())
        return invalid_cdb(2);
    HandlerContext ctx = context(now);
    Outcome o = h->second->receive(code, ctx, &r.data);
    // Done before the outcome is looked at, so a refusing handler can still start a reset or bump
    // the generation.
    apply(ctx, now);
    if (!o.good)
        return from_outcome(o);
    return r;
}

Reply Enclosure::State::send_diagnostic(std::span<const uint8_t> cdb, std::span<const uint8_t> data, uint64_t now)
{
    const bool pf = cdb[1] & 0x10;
    const bool selftest = cdb[1] & 0x04;
    const uint8_t selftest_code = cdb[1] >> 5;
    const uint32_t len = static_cast<uint32_t>(cdb[3] << 8 | cdb[4]);
    if (selftest) {
        if (selftest_code)
            return invalid_cdb(1, 7);
        if (len)
            return invalid_cdb(3);
        return {};                      // the default self-test passes
    }
    if (len == 0)
        return {};
    if (!pf)
        return invalid_cdb(1, 4);
    if (len > data.size())              // the device asks for more than it is given
        return parameter_list_length_error();
    std::span<const uint8_t> page = data.first(len);
    om::ByteReader r(page);
    // The page length leaves out the 4-byte header: a field of 12 goes with a list of 16. With
    // fewer than 4 bytes there is no value, so page[0] below is read only from a whole header.
    auto page_len = r.be16(2);
    // A parameter list that cuts the page short or runs past it.
    if (!page_len || *page_len + 4u != len)
        return invalid_cdb(3);
    const uint8_t code = page[0];
    Reply ok;
    ok.taken = len;

    auto h = page_handlers.find(code);
    if (h != page_handlers.end()) {
        HandlerContext ctx = context(now);
        Outcome o = h->second->send(code, page, ctx);
        apply(ctx, now);
        if (!o.good)
            return from_outcome(o);
        // A refused page leaves this alone, so a read without PCV still follows the last accepted
        // one.
        last_sent_page = code;
        return ok;
    }
    const bool modelled = cfg.generated_pages && !cfg.model.types.empty();
    // Captures alone, without a model, are enough to accept control pages: they pass the length
    // and generation checks below and change nothing.
    const bool replayed_config = cfg.page_replay.count(0x01) != 0;
    if ((code != 0x02 && code != 0x05) || (!modelled && !replayed_config))
        return invalid_param(0);        // no such control page
    // The generation code takes bytes 4-7; a page too short for it is blamed on its length field
    // at byte 2.
    if (len < 8)
        return invalid_param(2);
    if (r.be32(4).value_or(0) != generation()) {
        stale_refusals++;               // the initiator saw an older configuration
        return invalid_param(4);
    }
    if (modelled && code == 0x02) {
        ControlOptions opt;
        opt.cooling_on_bit = cfg.cooling_on_bit;
        opt.defer_speed = cfg.fan_settle_s > 0;
        std::vector<SpeedChange> speeds;
        Outcome o = apply_control_page(cfg.model, page, opt, &speeds);
        if (!o.good)
            return from_outcome(o);
        // A new request for a fan replaces the one still on its way.
        const uint64_t due = now + uint64_t(cfg.fan_settle_s * NS_PER_S);
        // A settle time of 1.5 s puts due 1,500,000,000 ns after now. Type position and element
        // together name the fan, so the entries of other fans stay.
        for (const SpeedChange &c : speeds) {
            std::erase_if(pending_speeds, [&](const PendingSpeed &p) {
                return p.change.type_pos == c.type_pos && p.change.element == c.element;
            });
            pending_speeds.push_back({due, c});
        }
    } else if (modelled) {
        Outcome o = apply_threshold_page(cfg.model, page);
        if (!o.good)
            return from_outcome(o);
    }
    last_sent_page = code;
    return ok;
}

Reply Enclosure::State::write_buffer(std::span<const uint8_t> cdb, std::span<const uint8_t> data, uint64_t now)
{
    om::ByteReader r(cdb);
    const uint8_t mode = cdb[1] & 0x1F;
    const uint8_t id = cdb[2];
    const uint32_t offset = r.be24(3).value_or(0);
    const uint32_t len = r.be24(6).value_or(0);
    auto h = buffer_handlers.find(id);
    if (h == buffer_handlers.end())
        return invalid_cdb(2);
    if (len > data.size())
        return check_condition({SK_ILLEGAL_REQUEST, 0x1A, 0x00, 6, true, {}});
    HandlerContext ctx = context(now);
    Outcome o = h->second->write_buffer(mode, id, offset, data.first(len), ctx);
    apply(ctx, now);
    if (!o.good)
        return from_outcome(o);
    Reply ok;
    ok.taken = len;
    return ok;
}

Reply Enclosure::State::read_buffer(std::span<const uint8_t> cdb, uint64_t now)
{
    om::ByteReader r(cdb);
    const uint8_t mode = cdb[1] & 0x1F;
    const uint8_t id = cdb[2];
    Reply out;
    out.alloc = r.be24(6).value_or(0);
    auto h = buffer_handlers.find(id);
    if (h == buffer_handlers.end())
        return invalid_cdb(2);
    HandlerContext ctx = context(now);
    // The handler sees the allocation length, yet need not keep to it: execute() cuts the data to
    // out.alloc.
    Outcome o = h->second->read_buffer(mode, id, r.be24(3).value_or(0), out.alloc, ctx, &out.data);
    apply(ctx, now);
    if (!o.good)
        return from_outcome(o);
    return out;
}

Reply Enclosure::State::report_luns(std::span<const uint8_t> cdb)
{
    om::ByteReader r(cdb);
    Reply out;
    out.alloc = r.be32(6).value_or(0);
    // An 8-byte header whose first four bytes give the list length, 8, then one 8-byte entry of
    // zeros for LUN 0.
    out.data.assign(16, 0);
    put_be32(out.data, 0, 8);           // one LUN: 0
    return out;
}

} // namespace venc
