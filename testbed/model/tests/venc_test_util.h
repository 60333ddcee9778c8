/* Small helpers the model's tests share: build requests, read fields. */
#ifndef SESENC_TESTBED_MODEL_TESTS_UTIL_H
#define SESENC_TESTBED_MODEL_TESTS_UTIL_H

#include "testbed/model/venc_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace venc::test {

inline ScsiRequest data_in(std::vector<uint8_t> cdb, uint32_t dxfer)
{
    ScsiRequest r;
    r.cdb = std::move(cdb);
    // A transfer length of zero means no data phase, which is how tur() gets its direction.
    r.dir = dxfer ? DataDir::FromDevice : DataDir::None;
    r.dxfer_len = dxfer;
    r.timeout_ms = 30000;
    return r;
}

inline ScsiRequest data_out(std::vector<uint8_t> cdb, std::vector<uint8_t> data)
{
    ScsiRequest r;
    r.cdb = std::move(cdb);
    r.dir = DataDir::ToDevice;
    // The length has to be taken before the next line moves the data away.
    r.dxfer_len = static_cast<uint32_t>(data.size());
    r.data_out = std::move(data);
    r.timeout_ms = 30000;
    return r;
}

// alloc goes into the CDB, high byte first, while dxfer is the transfer length given to the host
// side. They are separate so that a test can make them disagree.
inline ScsiRequest rdr(uint8_t page, uint16_t alloc = 0xFFFF, uint32_t dxfer = 0xFFFF)
{
    return data_in({0x1C, 0x01, page, uint8_t(alloc >> 8), uint8_t(alloc), 0}, dxfer);
}

inline ScsiRequest inquiry(bool evpd, uint8_t page, uint16_t alloc, uint32_t dxfer)
{
    return data_in({0x12, uint8_t(evpd ? 1 : 0), page, uint8_t(alloc >> 8), uint8_t(alloc), 0}, dxfer);
}

inline ScsiRequest send_page(const std::vector<uint8_t> &page)
{
    // The CDB length field has 16 bits, so a page must stay below 65536 bytes.
    uint16_t n = static_cast<uint16_t>(page.size());
    return data_out({0x1D, 0x10, 0, uint8_t(n >> 8), uint8_t(n), 0}, page);
}

inline ScsiRequest tur()
{
    return data_in({0, 0, 0, 0, 0, 0}, 0);
}

inline uint16_t be16(const std::vector<uint8_t> &v, size_t off)
{
    // at() throws on a short page, so a truncated response fails the test instead of reading past
    // the end.
    return static_cast<uint16_t>(v.at(off) << 8 | v.at(off + 1));
}

inline uint32_t be32(const std::vector<uint8_t> &v, size_t off)
{
    return uint32_t(be16(v, off)) << 16 | be16(v, off + 2);
}

/* Sense key, ASC, ASCQ of fixed-format sense. */
struct SenseCodes {
    uint8_t key, asc, ascq;
    bool operator==(const SenseCodes &) const = default;
};

inline SenseCodes codes(const ScsiResponse &r)
{
    // The key is masked to 4 bits below, so FFh cannot be mistaken for real sense data.
    if (r.sense.size() < 14)
        return {0xFF, 0xFF, 0xFF};
    return {uint8_t(r.sense[2] & 0x0F), r.sense[12], r.sense[13]};
}

/* A profile from testbed/profiles, or a failed assertion. */
std::unique_ptr<Enclosure> profile(const std::string &name);

/* A fake virtual clock tests move by hand. */
struct FakeClock {
    uint64_t now = 1000000000ull;
    // The lambda holds a pointer to this object, so the FakeClock must stay in place and outlive
    // whatever uses the clock.
    Clock clock() { return [this] { return now; }; }
    void advance_s(double s) { now += uint64_t(s * 1e9); }
};

} // namespace venc::test

#endif
