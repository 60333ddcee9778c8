/*
 * The inside of an Enclosure, shared by its two source files (command
 * handling and the front part: presence, faults, log). Every member is
 * guarded by the Enclosure's mutex.
 */
#ifndef SESENC_TESTBED_VENC_STATE_H
#define SESENC_TESTBED_VENC_STATE_H

#include "testbed/model/venc_internal.h"

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace venc {

/* What one command produced before the transfer is cut to size. */
struct Reply {
    uint8_t status = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data;          // the whole answer
    uint32_t alloc = 0;                 // allocation length of the CDB
    uint32_t taken = 0;                 // data-out bytes the device took
};

/* What a timeline change "for_reads" undoes before read due_read: the
 * bytes it changed get their earlier values. */
struct TimelineUndo {
    uint32_t due_read = 0;
    ElementRef element;
    std::array<std::optional<uint8_t>, 4> status, threshold;
    std::optional<std::string> descriptor;
    std::optional<std::vector<SasPhy>> phys;
};

struct Enclosure::State {
    Config cfg;
    Clock clock;
    uint64_t power_on_ns = 0;

    // Presence.
    int gone_errno = 0;
    std::optional<uint64_t> reset_until_ns;
    bool reset_hold = false;            // a reset ends only by end_reset(), not by time
    bool new_node = false;
    uint32_t incarnation = 0;
    bool unit_attention = false;
    uint32_t boots = 0;               // power-ons after creation
    uint64_t not_ready_from_ns = 0, not_ready_until_ns = 0;
    uint32_t not_ready_turs_left = 0;   // TEST UNIT READYs still to refuse

    // Faults and their occurrence counters.
    struct Active {
        Fault f;
        uint32_t seen = 0;
    };
    std::vector<Active> faults;

    uint32_t replay_bumps = 0;          // generation bumps applied to replayed pages
    uint32_t stale_refusals = 0;
    uint8_t last_sent_page = 0;

    // Status timeline.
    Timeline timeline;
    std::vector<uint32_t> fired;        // per event: times applied
    uint32_t status_reads = 0;
    uint64_t timeline_start_ns = 0;
    std::vector<TimelineUndo> undos;
    Model initial_model;                // what "present": true restores
    // Cooling speeds on their way, due at a virtual time.
    struct PendingSpeed {
        uint64_t due_ns = 0;
        wire::SpeedChange change;
    };
    std::vector<PendingSpeed> pending_speeds;

    std::map<uint8_t, std::shared_ptr<PageHandler>> page_handlers;
    std::map<uint8_t, std::shared_ptr<BufferHandler>> buffer_handlers;
    std::vector<std::function<void(Config &)>> power_on_hooks;

    uint64_t seq = 0;
    std::vector<LogEntry> log;
    std::ofstream log_file;

    void update_presence(uint64_t now);   // venc_enclosure.cpp
    void come_back(uint64_t now);
    void power_on(uint64_t now);

    // venc_timeline.cpp
    void start_timeline(Timeline t, uint64_t now);
    // Applies what is due at now: timeline events keyed to time, cooling
    // speeds that have settled.
    void advance(uint64_t now);
    // Counts a read of page 02h and applies what is due at it.
    void status_read();
    void fire(size_t event, uint32_t undo_read);

    // venc_commands.cpp
    Reply dispatch(const ScsiRequest &req, uint64_t now);
    std::optional<std::vector<uint8_t>> diagnostic_page(uint8_t code) const;
    std::vector<uint8_t> served_pages() const;
    uint32_t generation() const;
    void bump_generation();
    bool not_ready(uint64_t now) const;

private:
    Reply test_unit_ready(uint64_t now);
    Reply request_sense(std::span<const uint8_t> cdb, uint64_t now);
    Reply inquiry(std::span<const uint8_t> cdb);
    Reply receive_diagnostic(std::span<const uint8_t> cdb, uint64_t now);
    Reply send_diagnostic(std::span<const uint8_t> cdb, std::span<const uint8_t> data, uint64_t now);
    Reply write_buffer(std::span<const uint8_t> cdb, std::span<const uint8_t> data, uint64_t now);
    Reply read_buffer(std::span<const uint8_t> cdb, uint64_t now);
    Reply report_luns(std::span<const uint8_t> cdb);
    std::vector<uint8_t> vpd_codes() const;
    HandlerContext context(uint64_t now) const;
    void apply(const HandlerContext &ctx, uint64_t now);
};

Reply check_condition(const Sense &s);

} // namespace venc

#endif
