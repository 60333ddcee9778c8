/*
 * Answers SCSI commands for a simulated disk from its fixed identity, with no medium behind it.
 * Disk::execute counts the command, picks a reply by operation code and then cuts the reply to
 * what the initiator has room for. Unsupported commands and malformed CDBs leave early with a
 * CHECK CONDITION built by check.
 */
#include "testbed/host/venc_disk.h"

#include "testbed/model/venc_internal.h"

#include <algorithm>

namespace venc {

using namespace wire;

namespace {

// Status 02h is CHECK CONDITION; the callers here all pass sense key 5, ILLEGAL REQUEST.
ScsiResponse check(uint8_t key, uint8_t asc, uint8_t ascq)
{
    ScsiResponse r;
    r.status = 0x02;
    r.sense = fixed_sense(Sense{key, asc, ascq, {}, true, {}});
    return r;
}

} // namespace

uint32_t Disk::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

ScsiResponse Disk::execute(const ScsiRequest &req)
{
    {
        // The lock covers only the counter: id_ is not changed after construction. Refused
        // commands and empty CDBs count too.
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
            // A page code without the EVPD bit is an invalid field.
            if (cdb[2] != 0)
                return check(0x05, 0x24, 0x00);
            data.assign(96, 0);
            data[0] = id_.peripheral_type; // 00h: direct access block device
            data[2] = 0x06;     // SPC-4
            data[3] = 0x12;     // HiSup, response data format 2
            // The additional length leaves out the first five bytes: 91.
            data[4] = 96 - 5;
            data[6] = 0x10;     // MultiP (dual-ported SAS)
            data[7] = 0x02;     // CmdQue
            put_text(data, 8, 8, id_.vendor);
            put_text(data, 16, 16, id_.product);
            put_text(data, 32, 4, id_.revision);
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
            data[4] = 0x01;     // binary
            data[5] = 0x03;     // logical unit, NAA
            data[7] = 8;
            put_be64(data, 8, id_.lu_name);
        } else {
            return check(0x05, 0x24, 0x00);
        }
        break;
    }
    case 0x25: // READ CAPACITY(10)
        data.assign(8, 0);
        // Holds the last block's address, not the count. The default 7814037168 sectors do not fit
        // 32 bits, so ffffffffh is returned, which sends the initiator to READ CAPACITY(16).
        put_be32(data, 0, static_cast<uint32_t>(std::min<uint64_t>(id_.sectors - 1, 0xffffffffull)));
        put_be32(data, 4, 512);
        break;
    case 0x9E: // SERVICE ACTION IN(16): READ CAPACITY(16) only
        if (cdb.size() < 16 || (cdb[1] & 0x1f) != 0x10)
            return check(0x05, 0x24, 0x00);
        alloc = std::min<uint32_t>(alloc, static_cast<uint32_t>(cdb[10]) << 24 | cdb[11] << 16 | cdb[12] << 8 | cdb[13]);
        data.assign(32, 0);
        put_be64(data, 0, id_.sectors - 1);
        put_be32(data, 8, 512);
        break;
    default:
        return check(0x05, 0x20, 0x00);
    }

    ScsiResponse r;
    // With 252 bytes asked for, the 96-byte standard data gives n = 96 and resid = 156; with 36,
    // it is cut to 36 and resid is 0.
    const uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(data.size()), alloc, req.dxfer_len});
    r.data_in.assign(data.begin(), data.begin() + n);
    r.resid = static_cast<int32_t>(req.dxfer_len - n);
    return r;
}

} // namespace venc
