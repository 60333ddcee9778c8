/*
 * The virtual enclosure's event log: vendor diagnostic page 13h, one
 * non-volatile log per canister (board 0 is canister A, 1 canister B), as a
 * PMC-based expander keeps it. Written from the wire format alone:
 *
 * SEND DIAGNOSTIC, page 13h
 *   0 13h | 1 0 | 2-3 length | 4 request | 5 board | ...
 *     00h log information       6 FFh                          (length 3)
 *     01h miscellaneous control 6 operation: 0 check for new entries,
 *                               1 mark all read, 2 mark all unread,
 *                               3 clear the log                (length 3)
 *     02h log entries           6-7 start entry, 8-9 second number (length 6)
 * RECEIVE DIAGNOSTIC RESULTS, page 13h: the answer to the last request
 *   (the log information of the local board before any request and after
 *   a reboot)
 *     00h  0 13h | 1 0 | 2-3 19 | 4 00h | 5 board | 6 0 | 7-8 current entry
 *          number (the entries present) | 9-10 capacity (65535) | 11-12
 *          first entry number (0 when empty) | 13-14 unread entries |
 *          15-16 event-log entries | 17-18 system-operation entries |
 *          19-22 0
 *     01h  0 13h | 1 0 | 2-3 5 | 4 01h | 5 board | 6 operation | 7
 *          completion code (2 x operation, + 1 on failure) | 8 0
 *     02h  0 13h | 1 0 | 2-3 length | 4 02h | 5 board | 6-7 first entry
 *          returned | 8-9 count | 10-11 entries of the range left out
 *          (more than a page holds) | 12.. count entries of 16 bytes
 *
 * An entry: 0-1 entry number | 2 0 | 3 log type (1 event log, 2 system
 * operation) | 4-7 seconds since power-on (0 for a boot entry) | 8 0 | 9 element type | 10
 * element index | 11 event type | 12 attribute byte | 13-15 event data.
 * Entries are numbered from 1 without gaps; a cleared log starts again at 1.
 *
 * The entries request's second number is read as a count ("count": entries
 * start .. start + n - 1) or as the last entry ("last": start .. n), per
 * profile; start FFFFh means the first unread entry, and a second number of
 * FFFFh in the count reading means all. Entries returned are marked read. One
 * answer carries at most 4095 entries (the page length is 16 bits).
 *
 * A comeback from a reset (a reboot) adds a "firmware booted" entry (system
 * operation 129) to the local board's log, unless the log is full. The CLI
 * command "log clear", when the profile has the expander CLI, clears the
 * local board's log as operation 3 does.
 *
 * Plug-in "event-log" (profiles: "plugins": [{"name": "event-log", ...}]),
 * listed after "expander-cli":
 *   "records":    250 | [250, 600]  entries at power-on, both boards or per
 *                                   board (0 to 65535)
 *   "second":     "count"           or "last"
 *   "local_board": 0                the board of this SES device (default: 0
 *                                   for an odd relative ES process id, else 1)
 *   "boot_entries": true            a boot entry after each reboot
 *   "overcount":  0                 entries answers claim this many entries
 *                                   more than they carry
 * Short and lying answers are the enclosure's faults ("rdr/13=short:N",
 * "rdr/13@2=lie:+16").
 */
#ifndef SESENC_TESTBED_VENC_EVENTLOG_H
#define SESENC_TESTBED_VENC_EVENTLOG_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "testbed/model/venc_model.h"

namespace venc {

/* One entry, 16 bytes as the page carries it. */
using EventLogEntry = std::array<uint8_t, 16>;

struct EventLogConfig {
    std::array<uint32_t, 2> records{0, 0};
    bool second_is_count = true;
    std::optional<uint8_t> local_board;
    bool boot_entries = true;
    uint32_t overcount = 0;

    static std::optional<EventLogConfig> from_json(const nlohmann::json &j, std::string *error);
};

/* The generated entry number k (from 1) of a board's power-on log: both log
 * types, several element and event types, in a fixed pattern. */
EventLogEntry event_log_entry(uint8_t board, uint16_t k, uint32_t time_s);

class EventLog : public PageHandler {
public:
    explicit EventLog(EventLogConfig cfg);

    Outcome receive(uint8_t page, HandlerContext &ctx, std::vector<uint8_t> *page_out) override;
    Outcome send(uint8_t page, std::span<const uint8_t> data, HandlerContext &ctx) override;

    /* The log as it stands (entries of one board in order). */
    std::vector<EventLogEntry> entries(uint8_t board) const;
    void clear(uint8_t board);
    void set_overcount(uint32_t n);
    void set_local_board(uint8_t board);
    uint8_t local_board() const;
    /* Requests received, as sent. */
    std::vector<std::vector<uint8_t>> requests() const;

private:
    struct Board {
        std::vector<EventLogEntry> entries;
        std::vector<uint8_t> read; /* 1 for each entry marked read */
    };
    void catch_up(const HandlerContext &ctx);
    std::vector<uint8_t> info_page(uint8_t board) const;
    std::vector<uint8_t> misc_page(uint8_t board, uint8_t op, bool ok) const;
    std::vector<uint8_t> entries_page(uint8_t board, uint16_t start, uint16_t second);

    mutable std::mutex mu_;
    EventLogConfig cfg_;
    std::array<Board, 2> boards_;
    uint32_t boots_ = 0;
    std::vector<uint8_t> answer_;
    std::vector<std::vector<uint8_t>> requests_;
};

/* Installs the log on page 13h (and its "log clear" on the expander CLI, if
 * one is installed). */
std::shared_ptr<EventLog> install_event_log(Enclosure &enc, EventLogConfig cfg);
/* The log last installed on the enclosure, or null. */
std::shared_ptr<EventLog> find_event_log(const Enclosure &enc);
void register_event_log_plugin();

} // namespace venc

#endif
