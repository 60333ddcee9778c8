/*
 * The virtual enclosure: an SES device (peripheral device type 0Dh) that
 * answers SCSI commands the way a SAS shelf's enclosure services process
 * does, for the test bed.
 *
 * Notes for front ends (testbed/host and venc-run):
 * - venc_target.h is unchanged; Enclosure implements venc::Target.
 * - execute() is thread-safe; call it from any thread. identity(),
 *   vanished(), reappear_node(), incarnation() and log() may be called at any
 *   time from any thread.
 * - A reset (fault "reset:S" or a plug-in's request) makes the device vanish
 *   for S virtual seconds: vanished() is true and every command fails with
 *   ioctl errno ENODEV meanwhile. After that it is back; reappear_node() says
 *   whether it should come back under another sg node, and incarnation()
 *   counts the comebacks, so the host side can poll and re-add the node.
 *   "gone" faults make vanished() true for good.
 *
 * The model builds the standard pages 00h, 01h, 02h, 05h, 07h and 0Ah from one
 * element model, so they always agree with one another; any diagnostic page,
 * the standard INQUIRY data and any VPD page may instead be replayed verbatim
 * (captures from real shelves), quirks included.
 *
 * Fault grammar (parse_fault; venc-run --fault takes the same text):
 *
 *   fault      := command [ "@" occurrence ] "=" action
 *   command    := name [ "/" page ]
 *   name       := "any" | "tur" | "rs" | "inq" | "rdr" | "sd" | "wb" | "rb"
 *               | "rl" | hex opcode ("0x1c", "1ch")
 *   page       := hex byte ("02", "0x02", "02h"): the diagnostic page code
 *                 (rdr: CDB byte 2; sd: byte 0 of the data sent), the VPD page
 *                 (inq; "std" for the standard INQUIRY data) or the buffer id
 *                 (wb, rb)
 *   occurrence := range
 *               | "boot" B [ ":" range ]
 *                 armed only while the device runs the power-on that its
 *                 B-th reboot began (boot0: as created; each comeback from
 *                 a reset and each restart in place is a reboot), range
 *                 counting the matching commands of that power-on alone:
 *                 a fault of the device as it comes up again, whatever
 *                 happened before
 *   range      := N        the Nth matching command only (counted from 1)
 *               | N "-" M  the Nth to the Mth
 *               | N "+"    the Nth and every later one
 *               | "*"      every one
 *                 (default: 1, the first one)
 *   action     := "errno:" E     the ioctl fails with errno E (EIO, ENODEV,
 *                                ENXIO, EBUSY, EINVAL, ENOMEM, EPERM, EAGAIN,
 *                                EINTR, EFAULT, or a decimal number)
 *               | "busy"         status BUSY (08h), no data, no sense
 *               | "status:" HH   any status byte (hex), no data, no sense
 *               | "check:" K "/" ASC "/" ASCQ [ ":desc" ]
 *                                CHECK CONDITION with fixed-format sense
 *                                (descriptor format with ":desc"); K, ASC and
 *                                ASCQ in hex
 *               | "sense:" HEX   CHECK CONDITION with exactly these sense bytes
 *                                (hex, no separators or "," / "." separated)
 *               | "notready"     CHECK CONDITION, NOT READY, 04h/01h
 *               | "short:" N     GOOD, but at most N bytes of data-in
 *               | "lie:" ("+"|"-") N | "lie:=" N
 *                                the page length field (bytes 2-3) of the
 *                                data-in is moved by N, or set to N
 *               | "change" [ ":" OFF [ ":" XOR ] ]
 *                                the data-in differs from the steady answer:
 *                                byte OFF (default the last byte of the page)
 *                                is XORed with XOR (hex, default 01)
 *               | "bump"         the configuration generation code advances
 *                                by one before the command is answered
 *               | "busypage"     the enclosure busy page 09h (BUSY=1) comes
 *                                back instead of the page asked for
 *               | "timeout"      host status 03h (time-out), status 0, no
 *                                data, resid 0
 *               | "timeout:applied"
 *                                the command is carried out, then the host
 *                                sees the same time-out (the outcome is lost)
 *               | "gone" [ ":" E ]
 *                                the device is gone for good from this command
 *                                on: it and every later command fail with
 *                                errno E (ENODEV by default, or ENXIO)
 *               | "reset:" S [ ":newnode" ] [ ":timeout" | ":errno:" E ]
 *                                the command is answered normally, then the
 *                                device vanishes for S virtual seconds and
 *                                comes back (under another sg node with
 *                                ":newnode") with a unit attention (29h/00h)
 *                                pending and the profile's not-ready period;
 *                                with ":timeout" or ":errno:E" the host sees
 *                                that failure instead of the answer (a
 *                                command carried out and lost, a reboot
 *                                behind it)
 *               | "restart"      the command is answered normally, then the
 *                                device restarts without leaving the host (a
 *                                reboot shorter than the host's device-loss
 *                                time): a unit attention (29h/00h) pending,
 *                                the not-ready period, its power-on state
 *   Examples: "rdr/02@3=busy" (the 3rd RECEIVE DIAGNOSTIC RESULTS of page
 *   02h), "tur@1-3=notready", "sd/02=check:5/26/00", "inq/80=errno:EIO",
 *   "rdr/01@2+=lie:+8", "inq/std@boot1:3=errno:EIO" (the third standard
 *   INQUIRY after the first reboot). Several faults may be active; each counts its own
 *   occurrences, and the first fault that triggers on a command applies.
 *   parse_faults() takes several specs separated by ';'.
 *
 * Profiles: JSON files "<name>.json" in testbed/profiles (or VENC_PROFILE_DIR);
 * replayed captures are read from the captures directory, captures_dir()
 * (venc_captures.h). The format is described in
 * testbed/profiles/README.md.
 */
#ifndef SESENC_TESTBED_VENC_MODEL_H
#define SESENC_TESTBED_VENC_MODEL_H

#include "testbed/model/venc_captures.h"
#include "testbed/model/venc_target.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace venc {

/* Virtual time in nanoseconds (CLOCK_MONOTONIC by default, which libfaketime
 * makes virtual). */
using Clock = std::function<uint64_t()>;
uint64_t monotonic_now_ns();

/* ---------------------------------------------------------------- identity */

/* What the host side shows in sysfs/procfs and what INQUIRY/VPD report. */
struct Identity {
    std::string vendor;           // 8 characters, blank padded
    std::string product;          // 16 characters, blank padded
    std::string revision;         // 4 characters, blank padded
    uint8_t peripheral_type = 0x0D;
    uint8_t peripheral_qualifier = 0;
    uint8_t version = 0x06;       // INQUIRY byte 2, the standard claimed (SPC-4)
    uint64_t sas_address = 0;     // SAS address of the target port (NAA 5)
    uint64_t device_name = 0;     // SAS target device name (the expander's SAS address)
    uint64_t lu_name = 0;         // NAA 5 logical unit name (the WWN sysfs shows)
    std::string unit_serial;      // VPD 80h text
};

/* ------------------------------------------------------------ element model */

/* One phy of an additional element status descriptor (page 0Ah, SAS). */
struct SasPhy {
    uint8_t phy_id = 0;
    uint8_t device_type = 1;        // attached device type: 0 none, 1 end device, 2/3 expander
    uint8_t initiator_ports = 0;    // bit 3 SSP, 2 STP, 1 SMP initiator
    uint8_t target_ports = 0x08;    // bit 3 SSP, 2 STP, 1 SMP target, 0 SATA device
    uint64_t attached_sas_address = 0;
    uint64_t sas_address = 0;
    uint8_t connector_index = 0xFF; // expander and controller phys: element index of the connector
    uint8_t other_index = 0xFF;     // expander and controller phys: other element index
};

struct Element {
    std::array<uint8_t, 4> status{};    // status descriptor as page 02h carries it
    std::array<uint8_t, 4> threshold{}; // high critical, high warning, low warning, low critical
    // Voltage and current sensors: the nominal value (10 mV / 10 mA units)
    // their thresholds are percentages of (0.5 % units). Without one the
    // sensor reports no threshold crossings.
    std::optional<int16_t> nominal;
    std::string descriptor;             // element descriptor text (page 07h)
    // Additional element status (page 0Ah); only for device slots, array
    // device slots, SAS expanders and controller electronics.
    bool aes = false;
    uint8_t slot_number = 0;            // device slot number (slots)
    uint64_t sas_address = 0;           // the element's own SAS address (expanders)
    std::vector<SasPhy> phys;
};

struct ElementType {
    uint8_t type = 0;                   // SES element type code
    uint8_t subenclosure = 0;
    std::string text;                   // type descriptor text (page 01h)
    Element overall;
    std::vector<Element> elements;      // at most 255
};

struct Subenclosure {
    uint8_t id = 0;
    uint8_t rel_es_process_id = 1;      // relative enclosure services process id
    uint8_t es_process_count = 1;       // number of enclosure services processes
    uint64_t logical_id = 0;
    std::string vendor;                 // 8
    std::string product;                // 16
    std::string revision;               // 4
    std::vector<uint8_t> vendor_info;   // bytes after the revision
};

struct Model {
    uint32_t generation = 0;
    std::vector<Subenclosure> subenclosures;  // [0] is the primary one
    std::vector<ElementType> types;           // page 01h order
};

/* --------------------------------------------------------------- timeline */

/* A status timeline: changes of the element model that happen at the k-th
 * read of page 02h or at a virtual time, as a shelf's sensors and field
 * replaceable units change under a monitoring client (a supply failing and
 * recovering, a slot emptied and refilled, a fan stopping, a temperature
 * rising through its thresholds, a voltage sagging, a configuration change).
 *
 * Reads: every RECEIVE DIAGNOSTIC RESULTS that the enclosure answers with
 * page 02h from its model counts (PCV=0 after a control page included,
 * and reads a data fault such as "short" or "change" alters). Reads a fault
 * answers in the enclosure's place (errno, status, check, sense, busypage,
 * timeout, gone), reads refused for a unit attention or while not ready,
 * and Enclosure::page() do not count. An event of read k is in force in the
 * answer to the k-th read. Times are virtual seconds since the timeline
 * was set (set_timeline/use_timeline, or creation for a profile's own
 * timeline; set_clock restarts them), on the enclosure's Clock; a
 * time event is applied when the first command (or page()/model() call)
 * at or after its time arrives. Prefer reads: they do not depend on the
 * clock at all.
 *
 * JSON (profile "timeline": [...], "timelines": {"name": [...]}, or the
 * text given to set_timeline and venc-run --timeline):
 *
 *   timeline := [ event, ... ]
 *   event    := { "read": K | "at_s": SECONDS,
 *                 "every_reads": N, "times": N,  (read events: repeat every
 *                                                N reads, at most "times"
 *                                                times; 0 / absent: no limit)
 *                 "for_reads": N,               (undone again before the
 *                                                N-th read after it: 1 is a
 *                                                one-scan spike)
 *                 "bump": true,                 (configuration change: the
 *                                                generation code advances)
 *                 "changes": [ change, ... ] }  (or one change's keys inline)
 *   change   := { "type": CODE, "index": I | "overall", "header": H,
 *                 "status": "HEX4", "status_code": N,
 *                 "clear": "HEX4", "set": "HEX4",
 *                 "temperature_c": C, "temperature_delta_c": D,
 *                 "voltage_mv": MV, "current_ma": MA, "fan_rpm": RPM,
 *                 "speed_code": N, "threshold": "HEX4", "descriptor": TEXT,
 *                 "present": BOOL }
 *
 * "type" is the SES element type code; "header" picks among several type
 * headers of that code (0, the first, by default); "index" is the element's
 * index within its header. A change is applied in the order listed: the
 * whole status descriptor, the status code (byte 0 bits 3-0), the bits of
 * "clear" cleared and those of "set" set (4-byte masks), the sensor values
 * (encoded as the status descriptor carries them; temperature_delta_c moves
 * the temperature, clamped to -19..235 C), the thresholds, the descriptor
 * text (page 07h), presence. "present": false empties the element (status
 * code 5, not installed; a slot's phys report no attached device in page
 * 0Ah); true fills it again (status code 1 unless "status_code" says
 * otherwise, the phys as configured).
 *
 * Threshold crossings are not part of a timeline: pages 02h report them
 * from each sensor's value against its thresholds, so a changed value (or a
 * threshold write) raises and clears them.
 */

/* One element of the model: the type header (the header-th one of that
 * element type code) and the element's index in it; none: the overall
 * element. */
struct ElementRef {
    uint8_t type = 0;
    uint8_t header = 0;
    std::optional<uint8_t> index;
};

struct ElementChange {
    ElementRef element;
    std::optional<std::array<uint8_t, 4>> status;
    std::optional<uint8_t> status_code;
    std::array<uint8_t, 4> clear{};
    std::array<uint8_t, 4> set{};
    std::optional<int> temperature_c;
    std::optional<int> temperature_delta_c;
    std::optional<int> voltage_mv;
    std::optional<int> current_ma;
    std::optional<int> fan_rpm;
    std::optional<uint8_t> speed_code;
    std::optional<std::array<uint8_t, 4>> threshold;
    std::optional<std::string> descriptor;
    std::optional<bool> present;
};

struct TimelineEvent {
    std::optional<uint32_t> read;       // the k-th read of page 02h (from 1)
    std::optional<double> at_s;         // or virtual seconds after the start
    uint32_t every_reads = 0;           // read events: repeat every N reads
    uint32_t times = 0;                 // at most this many times (0: no limit)
    uint32_t for_reads = 0;             // undone before the N-th read after it
    bool bump_generation = false;
    std::vector<ElementChange> changes;
};

using Timeline = std::vector<TimelineEvent>;

/* Parses a timeline (a JSON array, or an object holding "timeline");
 * none with *error set. Elements are checked against the model when the
 * timeline is set. */
std::optional<Timeline> parse_timeline(const std::string &json_text, std::string *error);

/* -------------------------------------------------------------- plug-ins */

/* The SCSI outcome a handler reports: GOOD, or CHECK CONDITION with sense. */
struct Sense {
    uint8_t key = 0, asc = 0, ascq = 0;
    // Sense-key specific field pointer (ILLEGAL REQUEST): byte of the CDB
    // (in_cdb) or of the parameter list, with an optional bit.
    std::optional<uint16_t> field;
    bool in_cdb = true;
    std::optional<uint8_t> bit;
};

struct Outcome {
    bool good = true;
    Sense sense;
    static Outcome ok() { return {}; }
    static Outcome check(uint8_t key, uint8_t asc, uint8_t ascq) { return {false, {key, asc, ascq, {}, true, {}}}; }
    static Outcome bad_cdb(uint16_t byte, std::optional<uint8_t> bit = {}) { return {false, {5, 0x24, 0, byte, true, bit}}; }
    static Outcome bad_param(uint16_t byte, std::optional<uint8_t> bit = {}) { return {false, {5, 0x26, 0, byte, false, bit}}; }
};

/* What a handler may ask of the enclosure; applied once the handler returns.
 * Handlers run under the enclosure's lock: they use this context and never
 * call the Enclosure themselves. */
struct HandlerContext {
    uint64_t now_ns = 0;
    const Identity *identity = nullptr;
    uint32_t generation = 0;
    uint32_t boots = 0;                     // power-ons since creation: comebacks and restarts in place
    // Requests:
    std::optional<uint32_t> reset_after_s;  // vanish for this many seconds after the reply
    bool reset_new_node = false;
    bool bump_generation = false;
    std::optional<uint32_t> not_ready_s;    // become not ready for this long
};

/* A vendor diagnostic page (CLI pages 10h/83h/B0h, event log 13h ...). */
class PageHandler {
public:
    virtual ~PageHandler() = default;
    // RECEIVE DIAGNOSTIC RESULTS: the whole page (the enclosure cuts it to the
    // allocation length).
    virtual Outcome receive(uint8_t page, HandlerContext &ctx, std::vector<uint8_t> *page_out) = 0;
    // SEND DIAGNOSTIC: the page as sent (parameter list length bytes).
    virtual Outcome send(uint8_t page, std::span<const uint8_t> data, HandlerContext &ctx) = 0;
};

/* WRITE BUFFER / READ BUFFER of one buffer id (C4h CLI, firmware download). */
class BufferHandler {
public:
    virtual ~BufferHandler() = default;
    virtual Outcome write_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset,
                                 std::span<const uint8_t> data, HandlerContext &ctx) = 0;
    // READ BUFFER: the bytes to return (the enclosure cuts them to the
    // allocation length).
    virtual Outcome read_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset,
                                uint32_t alloc_len, HandlerContext &ctx, std::vector<uint8_t> *out) = 0;
};

class Enclosure;

/* A plug-in named by profiles ("plugins": [{"name": ..., ...}]): installs its
 * handlers on the enclosure; the JSON object is its configuration. */
using PluginFactory = std::function<bool(Enclosure &enc, const nlohmann::json &config, std::string *error)>;
void register_plugin(const std::string &name, PluginFactory factory);
bool plugin_registered(const std::string &name);

/* ----------------------------------------------------------------- faults */

/* Which commands a fault or a log filter looks at. */
struct CommandMatch {
    std::optional<uint8_t> opcode;   // none: any command
    std::optional<uint8_t> page;     // see the grammar; none: any page
    bool standard_inquiry = false;   // inq/std
    bool matches(std::span<const uint8_t> cdb, std::span<const uint8_t> data_out) const;
};
std::optional<CommandMatch> parse_command_match(const std::string &text, std::string *error);

enum class FaultKind {
    Errno, Status, CheckCondition, RawSense, ShortTransfer, LyingLength, ChangeByte,
    GenerationBump, BusyPage, Timeout, Gone, Reset, TimeoutApplied, Restart,
};

struct Fault {
    CommandMatch match;
    uint32_t first = 1;              // occurrence range [first, last], counted from 1
    uint32_t last = 1;               // UINT32_MAX: open-ended
    FaultKind kind = FaultKind::Errno;
    int err = 0;                     // Errno, Gone
    uint8_t status = 0;              // Status
    Sense sense;                     // CheckCondition
    bool descriptor_sense = false;   // CheckCondition
    std::vector<uint8_t> raw_sense;  // RawSense
    uint32_t count = 0;              // ShortTransfer: bytes; Reset: seconds
    int32_t delta = 0;               // LyingLength
    bool absolute = false;           // LyingLength "=N"
    std::optional<uint32_t> offset;  // ChangeByte
    uint8_t xor_mask = 1;            // ChangeByte
    bool new_node = false;           // Reset
    bool lost_timeout = false;       // Reset: the host sees a time-out
    int lost_errno = 0;              // Reset: the ioctl fails with this errno
    std::optional<uint32_t> boot;    // armed only during the power-on the B-th reboot began (0: as created)
    std::string spec;                // the text it was parsed from
};
std::optional<Fault> parse_fault(const std::string &spec, std::string *error);
std::optional<std::vector<Fault>> parse_faults(const std::string &specs, std::string *error);

/* -------------------------------------------------------------------- log */

struct LogEntry {
    uint64_t seq = 0;                // 1, 2, ... per enclosure
    uint64_t time_ns = 0;            // virtual clock at arrival
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> data_out;
    uint32_t dxfer_len = 0;
    int ioctl_errno = 0;
    uint8_t status = 0;
    uint8_t host_status = 0;
    std::vector<uint8_t> sense;
    uint32_t data_in_len = 0;
    int32_t resid = 0;
    std::string fault;               // spec of the fault injected, or empty
};

std::vector<LogEntry> filter_log(const std::vector<LogEntry> &log, const CommandMatch &m);
/* filter_log(log, parse_command_match(text)); an unparsable text gives none. */
std::vector<LogEntry> filter_log(const std::vector<LogEntry> &log, const std::string &match);
std::string log_entry_json(const LogEntry &e);   // one line, no newline
bool write_log_jsonl(const std::vector<LogEntry> &log, const std::string &path, std::string *error);

/* -------------------------------------------------------------- enclosure */

/* Everything an Enclosure is built from (load_profile fills it from JSON). */
struct Config {
    std::string name;
    Identity identity;
    // Standard INQUIRY (when not replayed).
    uint16_t inquiry_length = 96;            // bytes of standard data
    bool inquiry_multip = true;
    std::vector<uint16_t> version_descriptors{0x00A0, 0x0460, 0x0C60, 0x0580}; // SAM-5 SPC-4 SAS-3 SES-3
    std::optional<std::vector<uint8_t>> inquiry_replay;
    bool vpd_supported = true;               // false: every EVPD INQUIRY is refused
    std::map<uint8_t, std::vector<uint8_t>> vpd_replay;
    // Diagnostic pages.
    Model model;
    bool generated_pages = true;             // false: only replayed pages are served
    bool additional_status = true;           // serve page 0Ah from the model
    std::map<uint8_t, std::vector<uint8_t>> page_replay;
    std::vector<uint8_t> advertised_pages;   // listed in page 00h besides the served ones
    // Readiness, in virtual seconds since power-on (creation or comeback).
    std::vector<std::pair<double, double>> not_ready;   // {start, length}
    double not_ready_after_reset_s = 0;
    // After each comeback the unit is also not ready, whatever the time,
    // until it has refused this many TEST UNIT READY (the next one is GOOD):
    // a period that ends on an event, for tests that count tries.
    uint32_t not_ready_after_reset_turs = 0;
    bool unit_attention_after_reset = true;
    // Plug-ins to install: each one's JSON object as text ("name" inside).
    std::vector<std::string> plugins;
    // Status timeline in force from creation, and named ones to choose from
    // (Enclosure::use_timeline, venc-run --timeline NAME).
    Timeline timeline;
    std::map<std::string, Timeline> timelines;
    // Cooling elements: virtual seconds from a control page until the
    // requested speed is the actual one (0: at once).
    double fan_settle_s = 0;
    // Cooling elements: the control bit that asks for the fan to run. 5 is
    // SES RQST ON (byte 3 bit 5). 4 is the firmware's own use on some PMC
    // shelves: byte 3 bit 4 asks for on, and the requested speed code is
    // taken only with byte 3 bit 3 set.
    uint8_t cooling_on_bit = 5;
};

class Enclosure : public Target {
public:
    explicit Enclosure(Config cfg, Clock clock = monotonic_now_ns);
    ~Enclosure() override;

    ScsiResponse execute(const ScsiRequest &req) override;

    const std::string &name() const { return cfg_name_; }
    Identity identity() const;

    // Virtual clock (tests inject one; power-on time, the timeline's time
    // and the delays of cooling speeds restart at the call).
    void set_clock(Clock clock);

    // Faults.
    void add_fault(Fault f);
    bool add_fault(const std::string &spec, std::string *error);
    void clear_faults();

    // Device presence (see the notes at the top).
    bool vanished() const;
    bool reappear_node() const;
    uint32_t incarnation() const;
    void schedule_reset(uint32_t seconds, bool new_node);
    // With hold on, a reset ends only when end_reset() is called (a host
    // that ends it on an event), however long it was meant to last.
    void set_reset_hold(bool on);
    bool resetting() const;                  // away for a reset (not gone for good)
    void end_reset();                        // the reset is over now
    void set_not_ready(double seconds);      // from now
    // Called under the lock whenever the device comes back from a reset, with
    // its configuration (a plug-in that models the booted firmware updates
    // the identity there).
    void add_power_on_hook(std::function<void(Config &)> hook);

    // The element model: a copy, or changed in place under the lock (the
    // generation code is left alone; bump it through the model when the
    // configuration changes).
    Model model() const;
    void with_model(const std::function<void(Model &)> &fn);
    uint32_t generation() const;
    uint32_t stale_generation_refusals() const;

    // Status timeline (see the timeline notes above). set_timeline replaces
    // the timeline in force and restarts its read count and its time;
    // false with *error set when an event names an element the model lacks
    // (nothing changes then). use_timeline sets one of the profile's named
    // timelines. Events already applied stay applied; a pending undo
    // ("for_reads") of the old timeline still happens.
    bool set_timeline(Timeline timeline, std::string *error);
    bool set_timeline(const std::string &json_text, std::string *error);
    bool use_timeline(const std::string &name, std::string *error);
    std::vector<std::string> timeline_names() const;
    // Reads of page 02h counted so far for the timeline in force.
    uint32_t status_reads() const;

    // Extension points.
    void set_page_handler(uint8_t page, std::shared_ptr<PageHandler> h);
    void set_buffer_handler(uint8_t buffer_id, std::shared_ptr<BufferHandler> h);

    // Command log.
    std::vector<LogEntry> log() const;
    void clear_log();
    // Also append every entry as one JSON line to path (venc-run --log).
    bool set_log_file(const std::string &path, std::string *error);

    // The page as the enclosure would answer it now, uncut (tests, venc-run).
    std::optional<std::vector<uint8_t>> page(uint8_t code) const;

private:
    struct State;
    std::string cfg_name_;
    mutable std::mutex mu_;
    std::unique_ptr<State> st_;
};

/* Loads "<name>.json" from the profile directory, or a path (anything with a
 * '/' or ending in ".json"). Null with *error set on failure. */
std::unique_ptr<Enclosure> load_profile(const std::string &name_or_path, std::string *error);
/* Builds from the JSON text of a profile; relative capture paths as above. */
std::unique_ptr<Enclosure> load_profile_text(const std::string &json_text, std::string *error);
/* Parses a profile into a Config without building an Enclosure. */
std::optional<Config> parse_profile(const std::string &json_text, std::string *error);
/* Builds an Enclosure from a Config and installs its plug-ins. */
std::unique_ptr<Enclosure> make_enclosure(Config cfg, std::string *error);
std::vector<std::string> list_profiles();
std::string profile_dir();

} // namespace venc

#endif
