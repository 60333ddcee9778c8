/*
 * The virtual enclosure's front-end contract.
 *
 * A front end (the umockdev host side in testbed/host, or any other: a
 * userspace backstore handler, a unit test) hands one SCSI command at a time
 * to a Target and gets back what a target behind a real sg driver would have
 * produced. The front end owns everything that belongs to the kernel (header
 * checks, copying data in and out of the caller's buffers, driver_status
 * DRIVER_SENSE when sense was written); the Target owns everything the device
 * decides (status, sense, data, residual, transport-level faults it is told to
 * inject).
 *
 * Nothing here depends on umockdev.
 */
#ifndef SESENC_TESTBED_VENC_TARGET_H
#define SESENC_TESTBED_VENC_TARGET_H

#include <cstdint>
#include <vector>

namespace venc {

enum class DataDir { None, ToDevice, FromDevice };

struct ScsiRequest {
    std::vector<uint8_t> cdb;        // 1..16 bytes (the front end checked the length)
    DataDir dir = DataDir::None;
    uint32_t dxfer_len = 0;          // bytes the initiator offers (data-in) or sends (data-out)
    std::vector<uint8_t> data_out;   // ToDevice: exactly dxfer_len bytes
    uint32_t timeout_ms = 0;
    bool read_only_fd = false;       // the descriptor was opened O_RDONLY
    bool cap_sys_rawio = true;       // the caller holds CAP_SYS_RAWIO (as root does)
};

struct ScsiResponse {
    // Nonzero: the ioctl itself fails with this errno (EPERM from the command
    // filter, ENODEV/ENXIO for a vanished device, EIO for a transport fault);
    // nothing else below is delivered.
    int ioctl_errno = 0;
    uint8_t status = 0;               // SCSI status byte (00h GOOD, 02h CHECK CONDITION, 08h BUSY ...)
    uint8_t host_status = 0;          // 00h, or e.g. 03h DID_TIME_OUT
    uint8_t driver_status = 0;        // besides DRIVER_SENSE, which the front end adds
    std::vector<uint8_t> sense;       // sense bytes the target returns (front end truncates to mx_sb_len)
    std::vector<uint8_t> data_in;     // bytes transferred to the initiator, at most dxfer_len
    int32_t resid = 0;                // dxfer_len minus the bytes actually transferred
    uint32_t duration_ms = 0;
};

class Target {
public:
    virtual ~Target() = default;
    virtual ScsiResponse execute(const ScsiRequest &req) = 0;
};

} // namespace venc

#endif
