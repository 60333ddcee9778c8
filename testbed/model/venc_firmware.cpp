/*
 * The firmware store of the virtual enclosure: download pages, boot flags,
 * activation and reboots (the wire formats are in venc_firmware.h).
 */
#include "testbed/model/venc_firmware.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/om_bytes.h"
#include "testbed/model/venc_internal.h"

namespace venc {

namespace {

// Models firmware updates of the virtual enclosure. Image chunks arrive by SEND DIAGNOSTIC page
// 0Eh or 04h or by WRITE BUFFER and collect in stage(); with the last byte, finish() commits a
// whole image to the partition that is not running. Page 91h flips a kind's boot flag, and an
// activation asks for a reset, but the other partition runs only once power_on() has copied boot
// flag to running. Entry points such as send() and power_on() take mu_; stage(), finish(),
// reboot() and the page parsers rely on it being held.
constexpr char kMagic[4] = {'V', 'F', 'W', 'I'};
constexpr uint8_t kModeDownloadDefer = 0x0E;
constexpr uint8_t kModeActivate = 0x0F;
constexpr uint8_t kCliBuffer = 0xC4;

/* Download microcode status codes of the status page. */
constexpr uint8_t kStatusIdle = 0x00;
constexpr uint8_t kStatusInProgress = 0x01;
constexpr uint8_t kStatusDeferred = 0x13;    // complete, used after activation
constexpr uint8_t kStatusDiscarded = 0x80;   // error, image discarded
constexpr uint8_t kStatusImageError = 0x81;  // error, image discarded: bad image

struct Header {
    uint8_t kind;
    std::string revision;
    uint32_t length;
};

std::optional<Header> s_header(std::span<const uint8_t> bytes)
{
    om::ByteReader r(bytes);
    // The length test comes first, so memcmp and the field reads below stay within bytes.
    if (!r.has(0, FW_HEADER_LEN) || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return std::nullopt;
    const uint8_t kind = r.u8(4).value_or(0xFF);
    // finish() uses kind as an index into kinds_, so a value outside the table must not leave this
    // function.
    if (kind >= FW_KINDS)
        return std::nullopt;
    // The length field counts the bytes after the header, not the whole image.
    return Header{kind, std::string(r.text(8, 4).value_or("")), r.be32(12).value_or(0)};
}

std::mutex g_installed_mu;
// Weak pointers, so this table does not keep a model alive; find_firmware() returns null once the
// model is gone.
std::map<const Enclosure *, std::weak_ptr<FirmwareModel>> g_installed;

} // namespace

Sha256 sha256(const uint8_t *data, size_t len)
{
    /* nettle: a context on the stack, no global or per-thread state that a
     * process ending beside the host's threads could leave allocated. */
    Sha256 out{};
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, len, data);
    sha256_digest(&ctx, out.size(), out.data());
    return out;
}

std::string sha256_hex(const Sha256 &h)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : h) {
        // High half first: 3Fh becomes "3f". load_state() reads the hash back from this text.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Builds a header that s_header() accepts (for a kind below FW_KINDS) and n bytes of payload. The
// same arguments give the same image, so a test can compute the expected hash by itself.
std::vector<uint8_t> make_test_image(uint8_t kind, const std::string &revision, size_t n,
                                     uint32_t seed)
{
    std::vector<uint8_t> img(FW_HEADER_LEN + n, 0);
    std::memcpy(img.data(), kMagic, 4);
    img[4] = kind;
    wire::put_text(img, 8, 4, revision);
    wire::put_be32(img, 12, static_cast<uint32_t>(n));
    // The xorshift generator below would stay at 0 for ever from a zero state, so seed 0 is
    // treated as 1.
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < n; i++) {
        // Starting from 1, the three steps give 2001h, 2001h and 42021h, so the first payload byte
        // is 21h.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        img[FW_HEADER_LEN + i] = static_cast<uint8_t>(x);
    }
    return img;
}

// Keys that are absent keep their defaults. A value of the wrong type throws inside the try block
// and becomes an error message. error must point to a string, as it is written without a check.
std::optional<FirmwareConfig> FirmwareConfig::from_json(const nlohmann::json &j, std::string *error)
{
    FirmwareConfig c;
    try {
        if (j.contains("generation"))
            c.generation = j["generation"].get<uint32_t>();
        if (j.contains("toggle_form"))
            c.toggle_form = j["toggle_form"].get<uint8_t>();
        if (j.contains("reboot")) {
            // null differs from an absent key: it empties reboot_s, which reboot() turns into a
            // delay of UINT32_MAX.
            if (j["reboot"].is_null())
                c.reboot_s.reset();
            else
                c.reboot_s = j["reboot"].get<uint32_t>();
        }
        if (j.contains("reboot_newnode"))
            c.reboot_new_node = j["reboot_newnode"].get<bool>();
        if (j.contains("max_image"))
            c.max_image = j["max_image"].get<uint32_t>();
        if (j.contains("buffers")) {
            for (const auto &b : j["buffers"]) {
                std::vector<uint8_t> v;
                if (!wire::parse_hex(b.get<std::string>(), &v) || v.size() != 1) {
                    *error = "firmware: buffer ids are hex bytes";
                    return std::nullopt;
                }
                c.buffers.push_back(v[0]);
            }
        }
    } catch (const nlohmann::json::exception &e) {
        *error = std::string("firmware: ") + e.what();
        return std::nullopt;
    }
    if (c.toggle_form != 5 && c.toggle_form != 6) {
        *error = "firmware: toggle_form is 5 or 6";
        return std::nullopt;
    }
    return c;
}

// Both partitions start with the enclosure's revision, so a toggle and reboot before any download
// leaves the reported revision as it was.
FirmwareModel::FirmwareModel(FirmwareConfig cfg, const std::string &revision) : cfg_(std::move(cfg))
{
    for (FwKind &k : kinds_)
        k.part[0].revision = k.part[1].revision = revision;
}

/* Takes one chunk at offset: in order (offset 0 starts anew), within the
 * image and within the store's size. */
FirmwareModel::Staged FirmwareModel::stage(Staging &s, FwDelivery::Method method, uint8_t id,
                                           uint32_t offset, std::span<const uint8_t> data,
                                           std::optional<uint32_t> total)
{
    last_ = &s;
    s.buffer_id = id;
    if (offset == 0) {
        s.bytes.clear();
        s.total.reset();
        s.kind.reset();
        s.status = kStatusInProgress;
    }
    if (s.status != kStatusInProgress || offset != s.bytes.size()) {
        discard(s);
        return Staged::OutOfOrder;
    }
    if (total)
        s.total = total;
    if (uint64_t{offset} + data.size() > cfg_.max_image ||
        (s.total && uint64_t{offset} + data.size() > *s.total)) {
        discard(s);
        return Staged::TooLong;
    }
    s.bytes.insert(s.bytes.end(), data.begin(), data.end());
    if (!s.kind) {
        if (auto h = s_header(s.bytes)) {
            /* The partition the image goes to no longer holds the old one. */
            s.kind = h->kind;
            FwKind &k = kinds_[h->kind];
            k.part[1 - k.running].valid = false;
            if (!s.total)
                s.total = static_cast<uint32_t>(
                    std::min<uint64_t>(uint64_t{h->length} + FW_HEADER_LEN, UINT32_MAX));
        }
    }
    if (s.total && s.bytes.size() >= *s.total)
        finish(s, method, id);
    return Staged::Ok;
}

void FirmwareModel::discard(Staging &s)
{
    s.status = kStatusDiscarded;
    s.bytes.clear();
    s.total.reset();
    s.kind.reset();
}

/* The last byte arrived: commit the image to its kind's partition that is
 * not running, when it is a whole test image. */
void FirmwareModel::finish(Staging &s, FwDelivery::Method method, uint8_t id)
{
    FwDelivery d;
    d.method = method;
    d.buffer_id = id;
    d.size = static_cast<uint32_t>(s.bytes.size());
    d.sha = sha256(s.bytes.data(), s.bytes.size());
    const auto h = s_header(s.bytes);
    if (h && uint64_t{h->length} + FW_HEADER_LEN == s.bytes.size()) {
        FwKind &k = kinds_[h->kind];
        d.committed = true;
        d.kind = h->kind;
        d.partition = static_cast<uint8_t>(1 - k.running);
        d.revision = h->revision;
        k.part[d.partition] = {h->revision, d.sha, true};
        s.status = kStatusDeferred;
    } else {
        s.status = kStatusImageError;
    }
    deliveries_.push_back(std::move(d));
    s.bytes.clear();
    s.total.reset();
    s.kind.reset();
}

// Only counts and asks for the reset through ctx. The partitions change later, in power_on(), so
// the old firmware keeps running until then.
void FirmwareModel::reboot(HandlerContext &ctx)
{
    reboots_++;
    ctx.reset_after_s = cfg_.reboot_s.value_or(UINT32_MAX);
    ctx.reset_new_node = cfg_.reboot_new_node;
}

// Runs from the power-on hook. This is where toggles take effect: with boot flag 1 and running 0,
// partition 1 runs from here on, and the next download goes to partition 0.
void FirmwareModel::power_on(Config &cfg)
{
    std::lock_guard lock(mu_);
    for (FwKind &k : kinds_)
        k.running = k.boot_flag;
    const std::string &rev = kinds_[FW_KIND_UVT].part[kinds_[FW_KIND_UVT].running].revision;
    cfg.identity.revision = rev;
    // Standard INQUIRY data holds the revision in bytes 32 to 35. A recorded answer must be
    // patched as well, or it would go on showing the old revision; a shorter one has no such
    // field.
    if (cfg.inquiry_replay && cfg.inquiry_replay->size() >= 36)
        wire::put_text(*cfg.inquiry_replay, 32, 4, rev);
}

Outcome FirmwareModel::microcode(std::span<const uint8_t> page, HandlerContext &ctx)
{
    om::ByteReader r(page);
    if (page.size() < 24)
        return Outcome::bad_param(2);
    if (r.be32(4).value_or(0) != cfg_.generation)
        return Outcome::bad_param(4);
    const uint8_t mode = page[8];
    const uint8_t id = page[11];
    if (mode == kModeActivate) {
        reboot(ctx);
        return Outcome::ok();
    }
    if (mode != kModeDownloadDefer)
        return Outcome::bad_param(8);
    const uint32_t offset = r.be32(12).value_or(0);
    const uint32_t image_len = r.be32(16).value_or(0);
    const uint32_t data_len = r.be32(20).value_or(0);
    if (data_len > page.size() - 24)
        return Outcome::bad_param(20);
    Staging &s = mc_[id];
    if (s.total && offset != 0 && *s.total != image_len)
        return Outcome::bad_param(16);
    if (image_len == 0 || image_len > cfg_.max_image)
        return Outcome::bad_param(16);
    switch (stage(s, FwDelivery::Method::Microcode, id, offset, page.subspan(24, data_len),
                  image_len)) {
    case Staged::OutOfOrder: return Outcome::bad_param(12);
    case Staged::TooLong: return Outcome::bad_param(20);
    default: return Outcome::ok();
    }
}

Outcome FirmwareModel::string_out(std::span<const uint8_t> page, HandlerContext &ctx)
{
    om::ByteReader r(page);
    const uint8_t sub = r.u8(4).value_or(0);
    // The reboot request must be exactly 6 bytes long; with another length it falls through to the
    // error for byte 4.
    if (sub == 0x02 && page.size() == 6) {
        reboot(ctx);
        return Outcome::ok();
    }
    if (sub != 0x01 || page.size() < 9)
        return Outcome::bad_param(4);
    const uint32_t offset = r.be32(5).value_or(0);
    // This page names no buffer, so there is a single staging area and deliveries are recorded
    // with id 0. Data starts at byte 9, after the four offset bytes.
    switch (stage(so_, FwDelivery::Method::StringOut, 0, offset, page.subspan(9), std::nullopt)) {
    case Staged::OutOfOrder: return Outcome::bad_param(5);
    case Staged::TooLong: return Outcome::bad_param(2);
    default: return Outcome::ok();
    }
}

Outcome FirmwareModel::toggle(std::span<const uint8_t> page)
{
    const size_t want = cfg_.toggle_form == 5 ? 5 : 6;
    if (page.size() != want)
        return Outcome::bad_param(2);
    uint8_t kind;
    if (want == 6) {
        if ((page[4] > 1 || page[5] > 1) || (page[4] == page[5]))
            return Outcome::bad_param(page[4] > 1 || page[4] == page[5] ? 4 : 5);
        kind = page[4] ? FW_KIND_UVT : FW_KIND_UVT_CFG;
    } else {
        if (page[4] > 1)
            return Outcome::bad_param(4);
        kind = page[4] == 0 ? FW_KIND_UVT : FW_KIND_UVT_CFG;
    }
    FwKind &k = kinds_[kind];
    if (!k.part[k.boot_flag ^ 1].valid) {
        refusals_++;
        last_refused_ = kind;
        return Outcome::bad_param(want == 6 && kind == FW_KIND_UVT_CFG ? 5 : 4);
    }
    k.boot_flag ^= 1;
    toggles_++;
    return Outcome::ok();
}

Outcome FirmwareModel::send(uint8_t page, std::span<const uint8_t> data, HandlerContext &ctx)
{
    std::lock_guard lock(mu_);
    switch (page) {
    case 0x0E: return microcode(data, ctx);
    case 0x04: return string_out(data, ctx);
    case 0x91: return toggle(data);
    default: return Outcome::bad_param(0);
    }
}

Outcome FirmwareModel::receive(uint8_t page, HandlerContext &, std::vector<uint8_t> *page_out)
{
    std::lock_guard lock(mu_);
    std::vector<uint8_t> &p = *page_out;
    if (page == 0x91) {
        p.assign(16, 0);
        p[0] = 0x91;
        wire::put_be16(p, 2, 12);
        size_t at = 4;
        for (uint8_t kind : {FW_KIND_UVT, FW_KIND_UVT_CFG}) {
            const FwKind &k = kinds_[kind];
            p[at++] = k.running;
            p[at++] = k.boot_flag;
            p[at++] = k.part[0].valid;
            p[at++] = k.part[1].valid;
        }
        wire::put_be16(p, 12, static_cast<uint16_t>(std::min<uint32_t>(refusals_, 0xFFFF)));
        p[14] = last_refused_;
        return Outcome::ok();
    }
    if (page != 0x0E)
        return Outcome::bad_cdb(2);
    const Staging &s = *last_;
    p.assign(24, 0);
    p[0] = 0x0E;
    wire::put_be16(p, 2, 20);
    wire::put_be32(p, 4, cfg_.generation);
    p[9] = 0;  // subenclosure 0
    p[10] = s.status;
    wire::put_be32(p, 12, cfg_.max_image);
    p[19] = s.buffer_id;
    wire::put_be32(p, 20, static_cast<uint32_t>(s.bytes.size()));
    return Outcome::ok();
}

Outcome FirmwareModel::write_buffer(uint8_t mode, uint8_t buffer_id, uint32_t offset,
                                    std::span<const uint8_t> data, HandlerContext &ctx)
{
    std::lock_guard lock(mu_);
    // Activation ignores the buffer id, offset and data.
    if (mode == kModeActivate) {
        reboot(ctx);
        return Outcome::ok();
    }
    if (mode != kModeDownloadDefer)
        return Outcome::bad_cdb(1);
    Staging &s = wb_[buffer_id];
    switch (stage(s, FwDelivery::Method::WriteBuffer, buffer_id, offset, data, std::nullopt)) {
    case Staged::OutOfOrder: return Outcome::bad_cdb(3);
    case Staged::TooLong: return Outcome::bad_cdb(6);
    default: return Outcome::ok();
    }
}

Outcome FirmwareModel::read_buffer(uint8_t, uint8_t, uint32_t, uint32_t, HandlerContext &,
                                   std::vector<uint8_t> *)
{
    return Outcome::bad_cdb(1);
}

FwKind FirmwareModel::kind(uint8_t kind) const
{
    std::lock_guard lock(mu_);
    return kind < FW_KINDS ? kinds_[kind] : FwKind{};
}

std::vector<FwDelivery> FirmwareModel::deliveries() const
{
    std::lock_guard lock(mu_);
    return deliveries_;
}

uint32_t FirmwareModel::reboots() const
{
    std::lock_guard lock(mu_);
    return reboots_;
}

uint32_t FirmwareModel::toggles() const
{
    std::lock_guard lock(mu_);
    return toggles_;
}

uint32_t FirmwareModel::toggle_refusals() const
{
    std::lock_guard lock(mu_);
    return refusals_;
}

nlohmann::json FirmwareModel::state() const
{
    std::lock_guard lock(mu_);
    nlohmann::json kinds = nlohmann::json::array();
    for (const FwKind &k : kinds_) {
        nlohmann::json parts = nlohmann::json::array();
        for (const FwPartition &p : k.part)
            parts.push_back({{"revision", p.revision}, {"sha256", sha256_hex(p.sha)}, {"valid", p.valid}});
        kinds.push_back({{"boot_flag", k.boot_flag}, {"running", k.running}, {"partitions", parts}});
    }
    return {{"kinds", kinds}};
}

bool FirmwareModel::load_state(const nlohmann::json &j, std::string *error)
{
    std::lock_guard lock(mu_);
    try {
        const auto &kinds = j.at("kinds");
        if (!kinds.is_array() || kinds.size() != FW_KINDS) {
            *error = "firmware state: six kinds expected";
            return false;
        }
        FwKind next[FW_KINDS];
        for (size_t i = 0; i < FW_KINDS; i++) {
            const auto &k = kinds[i];
            next[i].boot_flag = k.at("boot_flag").get<uint8_t>() & 1;
            next[i].running = k.at("running").get<uint8_t>() & 1;
            for (size_t p = 0; p < 2; p++) {
                const auto &part = k.at("partitions").at(p);
                next[i].part[p].revision = part.at("revision").get<std::string>();
                next[i].part[p].valid = part.value("valid", true);
                std::vector<uint8_t> sha;
                if (!wire::parse_hex(part.at("sha256").get<std::string>(), &sha) ||
                    sha.size() != 32) {
                    *error = "firmware state: bad sha256";
                    return false;
                }
                std::copy(sha.begin(), sha.end(), next[i].part[p].sha.begin());
            }
        }
        std::copy(std::begin(next), std::end(next), std::begin(kinds_));
    } catch (const nlohmann::json::exception &e) {
        *error = std::string("firmware state: ") + e.what();
        return false;
    }
    return true;
}

std::shared_ptr<FirmwareModel> install_firmware(Enclosure &enc, FirmwareConfig cfg)
{
    // Copied before cfg is moved into the model below.
    std::vector<uint8_t> ids = cfg.buffers;
    if (ids.empty()) {
        // The counter is wider than a byte, as a uint8_t would never reach 256. The default list
        // leaves kCliBuffer without this handler.
        for (unsigned i = 0; i < 256; i++) {
            if (i != kCliBuffer)
                ids.push_back(static_cast<uint8_t>(i));
        }
    }
    auto fw = std::make_shared<FirmwareModel>(std::move(cfg), enc.identity().revision);
    for (uint8_t p : {uint8_t{0x0E}, uint8_t{0x04}, uint8_t{0x91}})
        enc.set_page_handler(p, fw);
    for (uint8_t id : ids)
        enc.set_buffer_handler(id, fw);
    // The hook holds a shared pointer, so the model lives at least as long as the hook does.
    enc.add_power_on_hook([fw](Config &c) { fw->power_on(c); });
    std::lock_guard g(g_installed_mu);
    g_installed[&enc] = fw;
    return fw;
}

std::shared_ptr<FirmwareModel> find_firmware(const Enclosure &enc)
{
    std::lock_guard g(g_installed_mu);
    auto it = g_installed.find(&enc);
    return it == g_installed.end() ? nullptr : it->second.lock();
}

void register_firmware_plugin()
{
    // Makes repeated calls harmless: a name already registered is left alone.
    if (plugin_registered("firmware"))
        return;
    register_plugin("firmware", [](Enclosure &enc, const nlohmann::json &j, std::string *error) {
        auto cfg = FirmwareConfig::from_json(j, error);
        if (!cfg)
            return false;
        install_firmware(enc, std::move(*cfg));
        return true;
    });
}

} // namespace venc

extern "C" {
// In C++ a const at namespace scope is local to its file unless declared extern first. This
// declaration makes the symbol visible to the linker, so other code can refer to it and draw this
// object out of a static library.
extern const int venc_firmware_plugin_linked;
// The comma expression registers the plug-in during static initialization, before main() normally
// starts, and then yields 1.
const int venc_firmware_plugin_linked = (venc::register_firmware_plugin(), 1);
}
