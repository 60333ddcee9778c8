#include "testbed/kernel/venc_sg_driver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace venc {

namespace {

/* Opcodes the kernel lets through a descriptor not opened read-write when
 * the caller lacks CAP_SYS_RAWIO. The kernel's list does not look at the
 * device type: the CD/DVD reading commands pass on an enclosure too, among
 * them A4h (REPORT KEY, the opcode MAINTENANCE OUT shares). */
constexpr uint8_t kReadOnlyOpcodes[] = {
    // Basic read-only commands.
    0x00, // TEST UNIT READY
    0x03, // REQUEST SENSE
    0x08, // READ(6)
    0x28, // READ(10)
    0xA8, // READ(12)
    0x88, // READ(16)
    0x3C, // READ BUFFER
    0x37, // READ DEFECT DATA
    0x25, // READ CAPACITY
    0x3E, // READ LONG
    0x12, // INQUIRY
    0x1A, // MODE SENSE(6)
    0x5A, // MODE SENSE(10)
    0x4D, // LOG SENSE
    0x1B, // START STOP UNIT
    0x2F, // VERIFY(10)
    0x8F, // VERIFY(16)
    0xA0, // REPORT LUNS
    0x9E, // SERVICE ACTION IN(16)
    0x1C, // RECEIVE DIAGNOSTIC RESULTS
    0xA3, // MAINTENANCE IN (also SEND KEY)
    0x5C, // READ BUFFER CAPACITY
    // Audio CD commands.
    0xBC, // PLAY CD
    0x45, // PLAY AUDIO(10)
    0x47, // PLAY AUDIO MSF
    0x48, // PLAY AUDIO TRACK INDEX
    0x4B, // PAUSE/RESUME
    // CD/DVD data reading.
    0xBE, // READ CD
    0xB9, // READ CD MSF
    0x51, // READ DISC INFORMATION
    0xAD, // READ DVD STRUCTURE
    0x44, // READ HEADER
    0x52, // READ TRACK INFORMATION
    0x42, // READ SUB-CHANNEL
    0x43, // READ TOC/PMA/ATIP
    0xA4, // REPORT KEY (also MAINTENANCE OUT)
    0xBA, // SCAN
    0x46, // GET CONFIGURATION
    0x23, // READ FORMAT CAPACITIES
    0x4A, // GET EVENT STATUS NOTIFICATION
    0xAC, // GET PERFORMANCE
    0x2B, // SEEK(10)
    0x4E, // STOP PLAY/SCAN
    // Zoned block commands.
    0x95, // ZBC IN
};

constexpr uint8_t kDriverSense = 0x08;
constexpr uint8_t kCheckCondition = 0x02;

} // namespace

bool sg_command_allowed(uint8_t opcode, const SgCaller &caller)
{
    // The sg driver consults the filter only for descriptors not opened
    // O_RDWR, and CAP_SYS_RAWIO passes everything.
    if (!caller.read_only_fd || caller.cap_sys_rawio)
        return true;
    return std::find(std::begin(kReadOnlyOpcodes), std::end(kReadOnlyOpcodes), opcode) != std::end(kReadOnlyOpcodes);
}

int sg_io(sg_io_hdr_t &hdr, UserMemory &mem, Target &target, const SgCaller &caller,
          const SgLimits &limits, std::vector<uint8_t> *reserve)
{
    if (hdr.interface_id != 'S')
        return ENOSYS;
    if (hdr.cmdp == nullptr || hdr.cmd_len < 6 || hdr.cmd_len > limits.max_cdb)
        return EMSGSIZE;

    auto cdb = mem.map(UserBuffer::Cdb, hdr.cmd_len);
    if (!cdb || cdb->size() != hdr.cmd_len)
        return EFAULT;

    ScsiRequest req;
    req.cdb.assign(cdb->begin(), cdb->end());
    req.read_only_fd = caller.read_only_fd;
    req.cap_sys_rawio = caller.cap_sys_rawio;
    if (!sg_command_allowed(req.cdb[0], caller))
        return EPERM;

    // Only SG_DXFER_NONE (or a zero length) moves no data; TO_FROM_DEV and
    // UNKNOWN move it in, as the driver treats anything but TO_DEV as a read.
    const bool moves_data = hdr.dxfer_direction != SG_DXFER_NONE && hdr.dxfer_len > 0;
    // data: the requester's buffer; bounce: the kernel buffer the data moves
    // through (see the header). A null data pointer with a length is the
    // driver's null-mapped transfer: the command runs on the kernel buffer
    // alone, nothing is copied from or to the requester.
    std::optional<std::span<uint8_t>> data;
    std::vector<uint8_t> fresh;
    std::span<uint8_t> bounce;
    if (moves_data) {
        if (hdr.dxfer_len > limits.max_buffer)
            return ENOMEM;
        if (hdr.dxfer_len > limits.max_transfer)
            return EINVAL;
        if (hdr.dxferp != nullptr) {
            data = mem.map(UserBuffer::Data, hdr.dxfer_len);
            if (!data || data->size() != hdr.dxfer_len)
                return EFAULT;
        }
        if (reserve && hdr.dxfer_len <= reserve->size()) {
            bounce = std::span<uint8_t>(reserve->data(), hdr.dxfer_len);
        } else {
            fresh.assign(hdr.dxfer_len, 0);
            bounce = fresh;
        }
        if (data && (hdr.dxfer_direction == SG_DXFER_TO_DEV || hdr.dxfer_direction == SG_DXFER_TO_FROM_DEV))
            std::copy(data->begin(), data->end(), bounce.begin());
        req.dxfer_len = hdr.dxfer_len;
        if (hdr.dxfer_direction == SG_DXFER_TO_DEV) {
            req.dir = DataDir::ToDevice;
            req.data_out.assign(bounce.begin(), bounce.end());
        } else {
            req.dir = DataDir::FromDevice;
        }
    }
    req.timeout_ms = hdr.timeout ? hdr.timeout : limits.default_timeout_ms;

    const ScsiResponse rsp = target.execute(req);
    if (rsp.ioctl_errno != 0)
        return rsp.ioctl_errno;

    hdr.status = rsp.status;
    hdr.masked_status = static_cast<unsigned char>((rsp.status >> 1) & 0x7f);
    hdr.msg_status = 0;
    hdr.host_status = rsp.host_status;
    hdr.driver_status = static_cast<unsigned short>(rsp.driver_status & ~kDriverSense);
    hdr.resid = rsp.resid;
    hdr.duration = rsp.duration_ms;
    hdr.sb_len_wr = 0;
    hdr.info = 0;

    if (req.dir == DataDir::FromDevice) {
        // What the device sent lands in the kernel buffer, and all of that
        // buffer goes back, whatever the status.
        const size_t n = std::min<size_t>(rsp.data_in.size(), bounce.size());
        std::copy_n(rsp.data_in.begin(), n, bounce.begin());
        if (data)
            std::copy(bounce.begin(), bounce.end(), data->begin());
    }

    // Sense goes back when the status is CHECK CONDITION or the bytes look
    // like sense data; its length is the sense's own (8 + additional
    // length), cut to mx_sb_len and the driver's buffer.
    std::array<uint8_t, kSgSenseBufferSize> sense{};
    std::copy_n(rsp.sense.begin(), std::min(rsp.sense.size(), sense.size()), sense.begin());
    const bool check = (hdr.masked_status & (kCheckCondition >> 1)) != 0;
    if (hdr.mx_sb_len > 0 && hdr.sbp != nullptr && (check || (sense[0] & 0x70) == 0x70)) {
        size_t len = 8u + sense[7];
        len = std::min({len, static_cast<size_t>(hdr.mx_sb_len), sense.size()});
        auto sb = mem.map(UserBuffer::Sense, len);
        if (!sb || sb->size() != len)
            return EFAULT;
        std::copy_n(sense.begin(), len, sb->begin());
        hdr.driver_status |= kDriverSense;
        hdr.sb_len_wr = static_cast<unsigned char>(len);
    }

    if (hdr.masked_status || hdr.host_status || hdr.driver_status)
        hdr.info |= SG_INFO_CHECK;
    return 0;
}

} // namespace venc
