#include "testbed/host/venc_disk.h"

#include <algorithm>

namespace venc {

namespace {

void put_padded(std::vector<uint8_t> &out, size_t off, const std::string &text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out[off + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

void put_be(std::vector<uint8_t> &out, size_t off, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[off + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

ScsiResponse check(uint8_t key, uint8_t asc, uint8_t ascq)
{
    ScsiResponse r;
    r.status = 0x02;
    r.sense = fixed_sense(key, asc, ascq);
    return r;
}

} // namespace

std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key & 0x0f;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

uint32_t Disk::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

ScsiResponse Disk::execute(const ScsiRequest &req)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++commands_;
    }
    const auto &cdb = req.cdb;
    if (cdb.empty())
        return check(0x05, 0x20, 0x00);

    std::vector<uint8_t> data;
    uint32_t alloc = req.dxfer_len;
    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
        return {};
    case 0x12: { // INQUIRY
        if (cdb.size() < 6)
            return check(0x05, 0x20, 0x00);
        alloc = std::min<uint32_t>(alloc, static_cast<uint32_t>(cdb[3]) << 8 | cdb[4]);
        if ((cdb[1] & 0x01) == 0) {
            if (cdb[2] != 0)
                return check(0x05, 0x24, 0x00);
            data.assign(96, 0);
            data[0] = 0x00;     // direct access block device
            data[2] = 0x06;     // SPC-4
            data[3] = 0x12;     // HiSup, response data format 2
            data[4] = 96 - 5;
            data[6] = 0x10;     // MultiP (dual-ported SAS)
            data[7] = 0x02;     // CmdQue
            put_padded(data, 8, id_.vendor, 8);
            put_padded(data, 16, id_.product, 16);
            put_padded(data, 32, id_.revision, 4);
        } else if (cdb[2] == 0x00) {
            data = {0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83};
        } else if (cdb[2] == 0x80) {
            data.assign(4 + id_.serial.size(), 0);
            data[1] = 0x80;
            data[3] = static_cast<uint8_t>(id_.serial.size());
            std::copy(id_.serial.begin(), id_.serial.end(), data.begin() + 4);
        } else if (cdb[2] == 0x83) {
            data.assign(16, 0);
            data[1] = 0x83;
            data[3] = 12;
            data[4] = 0x61;     // SAS, binary
            data[5] = 0x93;     // PIV, logical unit, NAA
            data[7] = 8;
            put_be(data, 8, id_.lu_name, 8);
        } else {
            return check(0x05, 0x24, 0x00);
        }
        break;
    }
    case 0x25: // READ CAPACITY(10)
        data.assign(8, 0);
        put_be(data, 0, std::min<uint64_t>(id_.sectors - 1, 0xffffffffull), 4);
        put_be(data, 4, 512, 4);
        break;
    case 0x9E: // SERVICE ACTION IN(16): READ CAPACITY(16) only
        if (cdb.size() < 16 || (cdb[1] & 0x1f) != 0x10)
            return check(0x05, 0x24, 0x00);
        alloc = std::min<uint32_t>(alloc, static_cast<uint32_t>(cdb[10]) << 24 | cdb[11] << 16 | cdb[12] << 8 | cdb[13]);
        data.assign(32, 0);
        put_be(data, 0, id_.sectors - 1, 8);
        put_be(data, 8, 512, 4);
        break;
    default:
        return check(0x05, 0x20, 0x00);
    }

    ScsiResponse r;
    const uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(data.size()), alloc, req.dxfer_len});
    r.data_in.assign(data.begin(), data.begin() + n);
    r.resid = static_cast<int32_t>(req.dxfer_len - n);
    return r;
}

} // namespace venc
