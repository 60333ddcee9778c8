/*
 * The virtual enclosure's expander CLI: the firmware's command interpreter
 * as a PMC-based expander offers it on its CLI vendor page (SEND DIAGNOSTIC /
 * RECEIVE DIAGNOSTIC RESULTS of page 10h, 83h or B0h) and an LSI-based one
 * on buffer C4h (WRITE BUFFER / READ BUFFER, mode 01h).
 *
 * Written from the wire formats alone:
 *
 * CLI page, sequenced frame
 *   request  0 code | 1 0 | 2-3 length | 4-5 sequence | 6.. text NUL
 *   answer   0 code | 1 0 | 2-3 length | 4 flags (01h last, 02h overrun)
 *            | 5 0 | 6-7 sequence of the request | 8-11 total answer length
 *            | 12-13 data length d | 14.. d bytes of the answer
 * CLI page, offset frame
 *   request  0 code | 1 0 | 2-3 length | 4-5 segment length | 6-7 offset
 *            | 8.. text NUL
 *   answer   0 code | 1 0 | 2-3 length | 4-5 total | 6-7 offset | 8-9 s
 *            | 10 status (0 OK, 1 length too big, 2 offset out of range,
 *            3 more to read) | 11.. s bytes
 * Buffer C4h
 *   write    0 flags | 1 0 | 2-3 sequence id (LE) | 4.. text NUL
 *   read     the answer laid out as consecutive segments from offset 0:
 *            0 flags (08h last, 10h error) | 1-3 0 | 4-5 d (LE) | 6.. d bytes;
 *            a READ BUFFER at offset X returns the buffer from X (zeros past
 *            the end), so a reader that steps by d + 6 sees one segment each.
 *
 * Each command answers from a per-profile table of command text to answer
 * bytes; text is matched with leading and trailing white space dropped and
 * inner runs of white space read as one blank, as the firmware's tokenizer
 * does. An answer is split into segments as the firmware does; a slow command
 * answers "no data yet" (sequenced: flags 0 and no data; offset: status 3 and
 * no data; buffer: empty segments before the data) for its first N reads.
 *
 * Plug-in "expander-cli" (profiles: "plugins": [{"name": "expander-cli", ...}]):
 *   "pages":    ["10"]        CLI page codes answered (hex); [] for none
 *   "buffer":   "c4"          buffer id of the buffer CLI, or null for none
 *   "frame":    "auto"        "sequenced", "offset" or "auto" (both, told
 *                             apart by the request's layout)
 *   "segment":  1024          answer bytes per sequenced page
 *   "pad":      1100          page length of sequenced pages that are not the
 *                             last (filled with zeros); 0: no padding
 *   "offset_max": 4096        offset frame: longest segment served; a
 *                             request for more gets status 1
 *   "lsi_segment": 1018       answer bytes per buffer segment
 *   "unknown":  "text"        answer to a command not in the table
 *   "delay":    0             "no data yet" reads before every answer
 *   "commands": { "about": "text",
 *                 "fru get": {"text": "...", "repeat": 8, "delay": 3},
 *                 "reset": {"text": "", "reset": 30},
 *                 "raw":   {"hex": "0a0b0c"} }
 *                             "repeat" repeats the text, "reset" makes the
 *                             enclosure vanish for that many seconds after it
 *                             answered
 *   "faults":   ["seq@2", "lsi-error@3"]   (grammar below)
 *   "fru":      {...}         the stateful FRU model (venc_fru.h) answers
 *                             "fru get", "fru --dbg set", "vpd reset", the
 *                             diagnostic-mode word and "exit" (the table
 *                             still gives their delay and reset)
 *
 * Fault grammar (CliFault::parse), the CLI's own faults; SCSI-level ones
 * (a busy page, a lying page length, a short transfer) are the enclosure's
 * faults on "sd/10", "rdr/10", "rb/c4":
 *   fault    := kind [ "[" command "]" ] [ "@" N [ "-" M | "+" ] ] [ ":" value ]
 *   kind     := "seq"         the answer page carries another sequence number
 *             | "overrun"     the answer page sets flags bit 1
 *             | "datalen"     the data length field (sequenced d, offset s,
 *                             buffer d) is raised by value (default: past the
 *                             page end)
 *             | "offset"      offset frame: the segment's offset field is
 *                             moved by value (default 1)
 *             | "never-last"  no page or segment ever says "last"; past the
 *                             answer, empty ones that ask for more follow
 *             | "lsi-error"   the buffer segment sets the error flag 10h
 *             | "refuse"      the request (CLI page SEND DIAGNOSTIC or
 *                             WRITE BUFFER) is refused with CHECK CONDITION,
 *                             ILLEGAL REQUEST, 26h/00h; the command is not
 *                             taken
 *   N, M: the answer reads counted from 1 since the fault was added (all
 *   frames together); default: every read. "refuse" counts requests.
 *   With a command (matched as the interpreter reads it) N, M count that
 *   command's requests, its attempts: "refuse[log clear]@1-3" refuses the
 *   first three, "seq[fru get]@2" corrupts every answer read of the second.
 */
#ifndef SESENC_TESTBED_VENC_CLI_H
#define SESENC_TESTBED_VENC_CLI_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/model/venc_fru.h"
#include "testbed/model/venc_model.h"

namespace venc {

struct CliAnswer {
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> delay_reads;  // none: the table's default
    std::optional<uint32_t> reset_after_s; // vanish this long after answering
};

enum class CliFrame { Auto, Sequenced, Offset };

struct CliFault {
    enum class Kind { Seq, Overrun, DataLen, Offset, NeverLast, LsiError, Refuse };
    Kind kind = Kind::Seq;
    uint32_t first = 1;
    uint32_t last = UINT32_MAX;
    std::optional<int32_t> value;
    std::string command;   // as normalize_command() gives it; empty: any
    static std::optional<CliFault> parse(const std::string &spec, std::string *error);
};

struct CliConfig {
    std::vector<uint8_t> pages{0x10};
    std::optional<uint8_t> buffer_id = 0xC4;
    CliFrame frame = CliFrame::Auto;
    uint16_t segment = 1024;
    uint16_t pad = 1100;
    uint16_t offset_max = 4096;
    uint16_t lsi_segment = 1018;
    uint32_t delay_reads = 0;
    std::vector<uint8_t> unknown{};
    std::map<std::string, CliAnswer> commands;  // keys as normalize_command() gives them
    std::vector<CliFault> faults;
    std::optional<FruConfig> fru;

    static std::optional<CliConfig> from_json(const nlohmann::json &j, std::string *error);
};

/* One command as the interpreter sees it (see the top of this file). */
std::string normalize_command(const std::string &text);

/* What the emulated CLI received, for tests. */
struct CliRequest {
    enum class Via { Sequenced, Offset, Buffer };
    Via via = Via::Sequenced;
    std::string text;           // exactly as sent, without its NUL
    uint16_t seq = 0;           // sequenced: sequence number; buffer: sequence id
    uint16_t req_len = 0;       // offset frame
    uint16_t req_offset = 0;    // offset frame
    uint8_t flags = 0;          // buffer: byte 0
};

class CliEmulator : public PageHandler, public BufferHandler {
public:
    explicit CliEmulator(CliConfig cfg);

    Outcome receive(uint8_t page, HandlerContext &ctx, std::vector<uint8_t> *page_out) override;
    Outcome send(uint8_t page, std::span<const uint8_t> data, HandlerContext &ctx) override;
    Outcome write_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset,
                         std::span<const uint8_t> data, HandlerContext &ctx) override;
    Outcome read_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset, uint32_t alloc_len,
                        HandlerContext &ctx, std::vector<uint8_t> *out) override;

    void set_answer(const std::string &cmd, CliAnswer answer);
    void add_fault(CliFault f);
    bool add_fault(const std::string &spec, std::string *error);
    void clear_faults();
    std::vector<CliRequest> requests() const;
    /* fn runs whenever the command (as normalize_command() gives it)
     * arrives, under the emulator's lock: it must not call back into it. */
    void set_command_hook(const std::string &cmd, std::function<void()> fn);
    /* The FRU model, or null when the profile has none. */
    std::shared_ptr<FruModel> fru() const { return fru_; }

private:
    struct Pending {
        std::string key;
        std::vector<uint8_t> bytes;
        uint32_t delay = 0;           // "no data yet" reads still to give
        size_t served = 0;            // sequenced: answer bytes given so far
        bool data_started = false;    // offset frame: a segment with data went out
        std::optional<uint32_t> reset_after_s;
        bool reset_done = false;
        uint16_t seq = 0;
        std::vector<CliFault> faults;  // command faults of this attempt
        uint16_t req_len = 0, req_offset = 0;
    };
    struct ActiveFault {
        CliFault f;
        uint32_t seen = 0;
    };

    Pending make_pending(const std::string &text) const;
    /* Faults that apply to this answer read: the attempt's command faults
     * and those counting reads (whose counts advance). */
    std::vector<CliFault> faults_for_read(const std::vector<CliFault> &attempt);
    /* Faults that apply to this request of the command: those naming it
     * and "refuse" without a command (whose counts advance). */
    std::vector<CliFault> faults_for_request(const std::string &key);
    static const CliFault *find(const std::vector<CliFault> &fs, CliFault::Kind k);
    void request_reset(Pending &p, HandlerContext &ctx);

    std::vector<uint8_t> sequenced_page(uint8_t code, HandlerContext &ctx);
    std::vector<uint8_t> offset_page(uint8_t code, HandlerContext &ctx);

    mutable std::mutex mu_;
    CliConfig cfg_;
    std::shared_ptr<FruModel> fru_;
    std::vector<ActiveFault> faults_;
    std::vector<CliRequest> requests_;
    std::map<std::string, std::function<void()>> hooks_;
    std::optional<Pending> ses_;      // the CLI page's command in progress
    CliFrame ses_frame_ = CliFrame::Sequenced;
    std::vector<uint8_t> lsi_image_;  // buffer C4h as laid out for the last command
    std::optional<uint32_t> lsi_reset_after_s_;
    std::vector<CliFault> lsi_faults_; // command faults of the buffer's command
};

/* Install the CLI on the enclosure's pages and buffer as the config says. */
std::shared_ptr<CliEmulator> install_cli(Enclosure &enc, CliConfig cfg);

/* The emulator last installed on the enclosure (a profile's plug-in
 * included), or null. */
std::shared_ptr<CliEmulator> find_cli(const Enclosure &enc);

/* Register the "expander-cli" plug-in (idempotent; done when this library
 * part is linked). */
void register_cli_plugin();

} // namespace venc

#endif
