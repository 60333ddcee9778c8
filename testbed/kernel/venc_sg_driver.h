/*
 * How the Linux sg driver and the block layer judge one SG_IO request
 * (version-3 header) before it reaches a device, and how they fill the
 * header on completion.
 *
 * This is the kernel half of the virtual enclosure's front end, kept free of
 * umockdev so that it can be tested on plain memory: the caller supplies a
 * way to reach the requester's buffers (UserMemory) and the Target that
 * plays the device.
 *
 * Order of the checks, as the driver makes them:
 *   interface id not 'S'                      ENOSYS
 *   no CDB, CDB shorter than 6 or over 16     EMSGSIZE
 *   CDB not readable                          EFAULT
 *   command filter refuses the opcode         EPERM
 *   transfer longer than the buffers allow    ENOMEM
 *   transfer longer than the queue allows     EINVAL
 *   data buffer not reachable                 EFAULT (a null one is no
 *                                             fault: see below)
 * then the Target runs; an errno it reports fails the ioctl; a sense buffer
 * that cannot be written fails it with EFAULT after the command ran.
 *
 * Data moves through a kernel buffer, and all dxfer_len bytes of it are
 * copied back to the requester whatever the device sent: a transfer that
 * fits the descriptor's reserve buffer goes through that buffer, which the
 * driver zeroes once at open and never again, so bytes past what the device
 * sent are what an earlier command on the descriptor left there (data in or
 * data out); a larger one gets fresh zeroed pages. SG_DXFER_TO_FROM_DEV
 * first copies the requester's bytes in, so those survive past the transfer.
 * A null data pointer with a nonzero length is not refused: the command runs
 * on that kernel buffer alone (data out sends whatever it holds, data in is
 * not copied back).
 */
#ifndef SESENC_TESTBED_KERNEL_VENC_SG_DRIVER_H
#define SESENC_TESTBED_KERNEL_VENC_SG_DRIVER_H

#include "testbed/model/venc_target.h"

#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace venc {

/* Bits of the request that the driver reads from the caller's memory. */
enum class UserBuffer { Cdb, Data, Sense };

/* The requester's address space as the front end reaches it. */
class UserMemory {
public:
    virtual ~UserMemory() = default;
    // The len bytes at the header's pointer for which; none when the pointer
    // cannot be reached. Only called with len > 0 and a non-null pointer.
    // Bytes written into the span reach the requester on completion.
    virtual std::optional<std::span<uint8_t>> map(UserBuffer which, size_t len) = 0;
};

/* What the descriptor and the calling process may do. */
struct SgCaller {
    bool read_only_fd = false;    // opened O_RDONLY
    bool cap_sys_rawio = true;    // holds CAP_SYS_RAWIO (root does)
};

struct SgLimits {
    uint32_t max_transfer = 1u << 20;       // queue max_hw_sectors: above it EINVAL
    uint32_t max_buffer = 8u << 20;         // driver buffer allocation: above it ENOMEM
    uint32_t default_timeout_ms = 30000;    // block layer default for timeout 0
    uint8_t max_cdb = 16;
};

/* Size of a descriptor's reserve buffer after open (SG_DEF_RESERVED_SIZE). */
constexpr size_t kSgDefReservedSize = 32768;

/* Size of the driver's sense buffer (SCSI_SENSE_BUFFERSIZE). */
constexpr size_t kSgSenseBufferSize = 96;

/* Whether the kernel's command filter lets opcode through. */
bool sg_command_allowed(uint8_t opcode, const SgCaller &caller);

/*
 * One SG_IO: judges hdr, runs the command on target, fills hdr's output
 * fields and the requester's data and sense buffers. Returns 0 or the errno
 * the ioctl fails with. Never throws; any header content is safe. reserve is
 * the descriptor's reserve buffer (kept by the caller from one request to the
 * next); null: every transfer gets fresh zeroed pages.
 */
int sg_io(sg_io_hdr_t &hdr, UserMemory &mem, Target &target, const SgCaller &caller,
          const SgLimits &limits = {}, std::vector<uint8_t> *reserve = nullptr);

} // namespace venc

#endif
