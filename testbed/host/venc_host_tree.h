/*
 * The files a Linux host shows for its SCSI devices, written under the
 * testbed root: sysfs (devices tree, class and bus links, /sys/dev), the
 * /dev nodes umockdev presents as device nodes, /dev/root and
 * /proc/scsi/scsi.
 *
 * Layout as on a real kernel: /sys/class/scsi_generic/sgN links into
 * .../hostH/targetH:C:T/H:C:T:L/scsi_generic/sgN, a disk's
 * /sys/class/scsi_disk/H:C:T:L/device/ holds a block/ directory with sdX,
 * attributes end with a newline, vendor/model/rev are blank padded.
 */
#ifndef SESENC_TESTBED_HOST_VENC_HOST_TREE_H
#define SESENC_TESTBED_HOST_VENC_HOST_TREE_H

#include <cstdint>
#include <string>
#include <vector>

namespace venc {

struct TreeDevice {
    int host = 0, channel = 0, target = 0, lun = 0;
    uint8_t type = 0;                 // peripheral device type
    uint8_t inquiry_version = 6;      // INQUIRY byte 2 (the kernel's scsi_level is one more)
    std::string vendor, model, rev;   // as INQUIRY reports them (padded here)
    unsigned sg_index = 0;            // /dev/sgN, char 21:N
    uint64_t sas_address = 0;         // 0: no sas_address attribute
    // Disks only.
    std::string disk;                 // "sda"
    unsigned block_minor = 0;         // block 8:minor; the first partition is minor + 1
    uint64_t sectors = 0;

    std::string hctl() const;         // "H:C:T:L"
    std::string sg_name() const;      // "sgN"
};

/* /proc/scsi/scsi for these devices, in the kernel's format. */
std::string proc_scsi_text(const std::vector<TreeDevice> &devices);

class HostTree {
public:
    // root: the testbed root; adapter: the HBA's path below /sys/devices.
    HostTree(std::string root, std::string adapter = "pci0000:00/0000:00:03.0/0000:03:00.0");

    bool add_host(int host, std::string *error);
    bool add(const TreeDevice &d, std::string *error);
    // Removes the device's nodes, sysfs entries and (when it was the last
    // device of its target) the target directory. Its device directory is
    // moved out of the tree, not freed: the one a comeback gets is another.
    void remove(const TreeDevice &d);
    // Writes /proc/scsi/scsi, or removes it when present is false.
    bool write_proc(const std::vector<TreeDevice> &devices, bool present, std::string *error);
    // /dev/root -> target (e.g. "sda1"); empty removes the link.
    bool set_root(const std::string &target, std::string *error);

    const std::string &root() const { return root_; }
    std::string host_dir(int host) const;       // relative to /sys
    std::string device_dir(const TreeDevice &d) const;

private:
    std::string root_;
    std::string adapter_;
    unsigned removed_ = 0;            // device directories kept out of sight
};

} // namespace venc

#endif
