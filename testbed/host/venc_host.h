/*
 * The host side of the virtual enclosure: a Linux host with one SAS HBA
 * (scsi host 0) behind which sit the enclosure (/dev/sg0 unless further
 * devices are listed before it: other shelves, non-SES devices), and a few
 * ordinary disks (sda.. with their own sg nodes, listed last), laid out in
 * /dev, /sys and /proc the way a real kernel lays them out, with SG_IO
 * served by the sg driver model (testbed/kernel) in front of the models.
 *
 * A process sees the host when it runs under the umockdev preload with the
 * testbed's UMOCKDEV_DIR (which the Host sets in its own environment, so its
 * children see it too). Only one Host may exist per process at a time.
 *
 * Threads: umockdev serves the ioctls on its own worker thread; a monitor
 * thread follows the enclosure (and the other shelves) vanishing and coming
 * back on time, the commands that cause it apply it at once. A device that
 * comes back gets a sysfs directory of its own, as a real kernel's does. Every public
 * method may be called from the test thread at any time.
 */
#ifndef SESENC_TESTBED_HOST_VENC_HOST_H
#define SESENC_TESTBED_HOST_VENC_HOST_H

#include "testbed/kernel/venc_sg_driver.h"
#include "testbed/model/venc_model.h"

#include <memory>
#include <string>
#include <vector>

namespace venc {

/* A further SCSI device of the host beside the enclosure and the disks. */
struct ExtraDevice {
    std::string profile;                 // an SES device of this profile; empty: a non-SES device
    std::string vendor;                  // replaces the profile's vendor when not empty
    std::string unit_serial;             // replaces its unit serial (VPD 80h) when not empty
    bool serial_unreadable = false;      // VPD 80h is refused (ILLEGAL REQUEST)
    uint8_t type = 0x03;                 // non-SES device: its peripheral type (03h processor)
    bool before = false;                 // listed before the enclosure (lower target and sg number)
    // An SES device that reboots whenever the enclosure does: it leaves the
    // host with it and comes back at the same moment (under another node
    // when the enclosure does), its unit attention pending.
    bool reboots_with_enclosure = false;
};

struct HostOptions {
    std::string profile = "pmc-jbod";    // name or path (load_profile)
    std::vector<std::string> faults;     // fault specs, each may hold several ("a;b")
    bool proc_scsi = true;               // false: no /proc/scsi/scsi, as on Debian's kernels
    bool unprivileged = false;           // callers lack CAP_SYS_RAWIO: the command filter is on
    unsigned disks = 2;                  // ordinary disks sda, sdb, ...
    bool root_on_disk = true;            // /dev/root names the first disk's first partition
    std::string log_file;                // also append the command log here as JSON lines
    std::string timeline;                // a timeline of the profile by name, or a JSON file
    SgLimits limits;
    // A reset of the enclosure ends at the k-th INQUIRY the host sees on any
    // of its nodes after the reset began (a program's search reads every
    // device's serial), whatever time the reset asked for; 0: by time.
    // /dev, /sys and /proc follow the vanishing and the comeback inside the
    // command that causes them, before its answer is returned.
    unsigned reset_end_inquiry = 0;
    // A reset is over once the command that caused it is answered: a new
    // device (a reboot shorter than any wait) when a program looks again.
    bool reset_back_at_once = false;
    bool reset_new_node = false;         // every comeback is under another sg node and target
    // The kernel's ses driver probes an SES device that appears, which takes
    // the unit attention of its power-on (a TEST UNIT READY in the log).
    bool ses_driver_probe = true;
    std::vector<ExtraDevice> extra;
};

/* One SCSI device of the host as the kernel shows it. */
struct HostDevice {
    std::string sg_node;                 // "/dev/sg0"
    std::string block_node;              // "/dev/sda" for disks, else empty
    int host = 0, channel = 0, target = 0, lun = 0;
    uint8_t type = 0;                    // peripheral device type
    bool present = true;
};

class Host {
public:
    explicit Host(const std::string &profile);
    explicit Host(HostOptions opts);
    // Serves a ready-made enclosure (the profile option is then unused).
    Host(std::unique_ptr<Enclosure> enclosure, HostOptions opts);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // False when the profile, a fault or the testbed could not be set up.
    bool ok() const;
    const std::string &error() const;

    Enclosure &enclosure();
    // The shelf of HostOptions::extra[k]; null for a device that is no SES
    // device (or past the list).
    Enclosure *extra_shelf(size_t k);
    std::vector<LogEntry> log() const;
    void clear_log();

    // Root of the emulated file system (UMOCKDEV_DIR).
    std::string root() const;
    // "UMOCKDEV_DIR=..." and what else a child needs to see this host.
    std::vector<std::string> environment() const;

    // The enclosure's sg node now ("/dev/sg0"), empty while it is gone.
    std::string enclosure_node() const;
    HostDevice enclosure_device() const;
    std::vector<HostDevice> disks() const;
    // Every device of the host in SCSI address order.
    std::vector<HostDevice> devices() const;
    // Commands the ordinary disks have received so far.
    uint32_t disk_commands() const;

    // The command filter for read-only descriptors.
    void set_unprivileged(bool on);

    // Applies the enclosure's vanishing or comeback to /dev, /sys and /proc
    // now (the monitor thread does it on its own within a few real ms, and
    // the command that makes the enclosure vanish or come back at once).
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace venc

#endif
