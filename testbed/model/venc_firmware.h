/*
 * The virtual enclosure's firmware store: what an expander does with images
 * downloaded to it, written from the wire formats alone.
 *
 * Test images carry a header of the test bed's own (16 bytes):
 *   0-3 "VFWI" | 4 kind (0 boot, 1 boot_cfg, 2 uvt_cfg, 3 uvt, 4 cpld, 5 psu)
 *   | 5-7 0 | 8-11 revision (4 characters) | 12-15 payload length n (BE)
 *   | 16 .. 15+n payload
 * Each kind has two partitions (revision, SHA-256 and whether it holds a
 * valid image) and a boot flag naming the partition the next power-on
 * starts. A download whose header names a kind is written into that kind's
 * partition that is not running: from its first 16 bytes on the partition
 * holds no valid image, until the last byte arrives and the image is whole,
 * when it is committed there. A download that is discarded, or whose image
 * is not whole, leaves the partition without a valid image. A toggle onto a
 * partition without a valid image is refused (CHECK CONDITION, ILLEGAL
 * REQUEST, 26h/00h, the field pointer on the toggle byte), as the expander
 * refuses to boot nothing, and counted on page 91h. A power-on (every
 * comeback from a reset, whatever caused it) starts the flagged partitions,
 * and INQUIRY's revision becomes the running uvt partition's.
 *
 * Transfers (offsets must come in order; offset 0 starts a download anew):
 *   SEND DIAGNOSTIC page 0Eh  Download Microcode Control: 1 subenclosure id
 *       | 2-3 length | 4-7 expected generation code (checked) | 8 mode (0Eh
 *       download with offsets and deferred activation, 0Fh activate) | 11
 *       buffer id | 12-15 offset | 16-19 image length | 20-23 data length
 *       | 24.. data
 *   RECEIVE DIAGNOSTIC RESULTS page 0Eh  Download Microcode Status: 1 0
 *       | 2-3 length (20) | 4-7 generation code | one descriptor: 1
 *       subenclosure id | 2 status | 3 additional status | 4-7 maximum size
 *       | 11 expected buffer id | 12-15 expected offset; the download it
 *       reports is the last one to receive data, by any of the three
 *       methods (00h idle, 01h in progress, 13h complete and deferred, 80h
 *       discarded, 81h discarded: not a whole image)
 *   SEND DIAGNOSTIC page 04h  String Out: 4 subcommand 01h download (5-8
 *       offset, 9.. data) or 02h reset (5 reset type: a reboot)
 *   SEND DIAGNOSTIC page 91h  boot-flag toggle: 6-byte form (length 2; byte
 *       4 toggles uvt, byte 5 uvt_cfg, exactly one set) or, on profiles of
 *       the short form, only the 5-byte one (length 1; byte 4 0 uvt, 1
 *       uvt_cfg); the other form is an invalid parameter-list field
 *   RECEIVE DIAGNOSTIC RESULTS page 91h  boot flags: 2-3 length (12) | 4-7
 *       uvt, 8-11 uvt_cfg: running partition, boot flag, partition 0 valid,
 *       partition 1 valid | 12-13 toggles refused (BE) | 14 kind of the last
 *       refusal (2 uvt_cfg, 3 uvt, FFh none) | 15 0
 *   WRITE BUFFER mode 0Eh (staged per buffer id, offset in CDB bytes 3-5)
 *       and mode 0Fh (activate: a reboot)
 * The sg driver model (testbed/kernel) refuses transfers too large for the
 * kernel before they reach the enclosure.
 *
 * Plug-in "firmware" (profiles: "plugins": [{"name": "firmware", ...}]):
 *   "generation": 0          expected generation code of page 0Eh
 *   "toggle_form": 6         6 or 5 (5: only the 5-byte toggle page)
 *   "reboot": 10             virtual seconds a reboot lasts; null: the
 *                            enclosure never comes back
 *   "reboot_newnode": false  it comes back under another sg node
 *   "max_image": 16777216    largest image taken (status page "maximum size")
 *   "buffers": ["00", ...]   WRITE BUFFER ids served; default every id but
 *                            C4h (the LSI CLI's)
 */
#ifndef SESENC_TESTBED_VENC_FIRMWARE_H
#define SESENC_TESTBED_VENC_FIRMWARE_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testbed/model/venc_model.h"

namespace venc {

inline constexpr size_t FW_HEADER_LEN = 16;
inline constexpr uint8_t FW_KINDS = 6;
inline constexpr uint8_t FW_KIND_UVT_CFG = 2;
inline constexpr uint8_t FW_KIND_UVT = 3;

using Sha256 = std::array<uint8_t, 32>;
Sha256 sha256(const uint8_t *data, size_t len);
std::string sha256_hex(const Sha256 &h);

/* A test image: the header, then a payload of n bytes from seed. */
std::vector<uint8_t> make_test_image(uint8_t kind, const std::string &revision, size_t n,
                                     uint32_t seed = 1);

struct FwPartition {
    std::string revision;   // 4 characters
    Sha256 sha{};           // all zero: the factory image
    bool valid = true;      // holds a whole image a power-on can start
};

struct FwKind {
    FwPartition part[2];
    uint8_t boot_flag = 0;  // partition the next power-on starts
    uint8_t running = 0;    // partition started at the last power-on
};

/* One download that reached its last byte (or its end was known and it was
 * refused at commit). */
struct FwDelivery {
    enum class Method { Microcode, StringOut, WriteBuffer } method;
    uint8_t buffer_id = 0;
    uint32_t size = 0;
    Sha256 sha{};
    bool committed = false;
    uint8_t kind = 0;
    uint8_t partition = 0;
    std::string revision;
};

struct FirmwareConfig {
    uint32_t generation = 0;
    uint8_t toggle_form = 6;
    std::optional<uint32_t> reboot_s = 10;
    bool reboot_new_node = false;
    uint32_t max_image = 16u << 20;
    std::vector<uint8_t> buffers;   // empty: every id but C4h
    static std::optional<FirmwareConfig> from_json(const nlohmann::json &j, std::string *error);
};

class FirmwareModel : public PageHandler, public BufferHandler {
public:
    FirmwareModel(FirmwareConfig cfg, const std::string &revision);

    Outcome receive(uint8_t page, HandlerContext &ctx, std::vector<uint8_t> *page_out) override;
    Outcome send(uint8_t page, std::span<const uint8_t> data, HandlerContext &ctx) override;
    Outcome write_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset,
                         std::span<const uint8_t> data, HandlerContext &ctx) override;
    Outcome read_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset, uint32_t alloc_len,
                        HandlerContext &ctx, std::vector<uint8_t> *out) override;

    /* The enclosure's power-on hook: start the flagged partitions. */
    void power_on(Config &cfg);

    /* Inspection and the state a later run takes over. */
    FwKind kind(uint8_t kind) const;
    std::vector<FwDelivery> deliveries() const;
    uint32_t reboots() const;
    uint32_t toggles() const;
    uint32_t toggle_refusals() const;
    nlohmann::json state() const;
    bool load_state(const nlohmann::json &j, std::string *error);

private:
    struct Staging {
        std::vector<uint8_t> bytes;
        std::optional<uint32_t> total;  // known from page 0Eh or the header
        std::optional<uint8_t> kind;    // known from the header
        uint8_t status = 0;             // the status page's download status
        uint8_t buffer_id = 0;
    };
    enum class Staged { Ok, OutOfOrder, TooLong };
    Staged stage(Staging &s, FwDelivery::Method method, uint8_t id, uint32_t offset,
                 std::span<const uint8_t> data, std::optional<uint32_t> total);
    void finish(Staging &s, FwDelivery::Method method, uint8_t id);
    void discard(Staging &s);
    void reboot(HandlerContext &ctx);
    Outcome microcode(std::span<const uint8_t> page, HandlerContext &ctx);
    Outcome string_out(std::span<const uint8_t> page, HandlerContext &ctx);
    Outcome toggle(std::span<const uint8_t> page);

    mutable std::mutex mu_;
    FirmwareConfig cfg_;
    FwKind kinds_[FW_KINDS];
    Staging mc_[256];
    Staging wb_[256];
    Staging so_;
    const Staging *last_ = &mc_[0];  // the download page 0Eh reports
    std::vector<FwDelivery> deliveries_;
    uint32_t reboots_ = 0;
    uint32_t toggles_ = 0;
    uint32_t refusals_ = 0;
    uint8_t last_refused_ = 0xFF;
};

/* Installs the firmware store (pages 0Eh, 04h, 91h, the buffers and the
 * power-on hook) and remembers it for find_firmware. */
std::shared_ptr<FirmwareModel> install_firmware(Enclosure &enc, FirmwareConfig cfg);
std::shared_ptr<FirmwareModel> find_firmware(const Enclosure &enc);
/* Registers the "firmware" plug-in (done when this file is linked). */
void register_firmware_plugin();

} // namespace venc

#endif
