/*
 * An ordinary SAS disk on the virtual host: enough of a direct-access device
 * for inventory scans and for tools that send INQUIRY to every node
 * (standard data, VPD 00h/80h/83h, TEST UNIT READY, READ CAPACITY); every
 * other command is refused with ILLEGAL REQUEST, as a disk refuses commands
 * it does not implement.
 */
#ifndef SESENC_TESTBED_HOST_VENC_DISK_H
#define SESENC_TESTBED_HOST_VENC_DISK_H

#include "testbed/model/venc_target.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace venc {

struct DiskIdentity {
    std::string vendor = "SEAGATE";      // padded to 8 in the INQUIRY data
    std::string product = "ST4000NM0023"; // padded to 16
    std::string revision = "0004";       // padded to 4
    std::string serial = "Z1Z0000000";
    uint64_t lu_name = 0x5000c50000000000ull;
    uint64_t sectors = 7814037168ull;    // 512-byte sectors (4 TB)
    uint8_t peripheral_type = 0x00;      // another type makes a non-disk device (03h processor)
};

class Disk : public Target {
public:
    explicit Disk(DiskIdentity id) : id_(std::move(id)) {}
    ScsiResponse execute(const ScsiRequest &req) override;
    const DiskIdentity &identity() const { return id_; }
    uint32_t commands() const;           // commands executed so far

private:
    DiskIdentity id_;
    mutable std::mutex mu_;
    uint32_t commands_ = 0;
};

} // namespace venc

#endif
