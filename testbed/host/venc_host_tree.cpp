/*
 * Writes and deletes the plain files, directories and symbolic links that make a directory look
 * like the sysfs, /dev and /proc of a Linux SCSI host. Every path is derived from the fields of a
 * TreeDevice, so nothing about a device is remembered between adding and removing it; the only
 * state that changes is the counter of directories moved aside. The free helpers report through a
 * bool and an optional error text, and the methods chain them with &&, so the first failure ends a
 * chain and its message stays. /proc/scsi/scsi and /dev/root are separate steps that adding or
 * removing a device does not trigger. No lock is taken here, so calls that change the tree must
 * come one at a time.
 */
#include "testbed/host/venc_host_tree.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace venc {

namespace {

// The uevent texts in add() spell both majors out as MAJOR=21 and MAJOR=8, so a change here has to
// be made there too.
constexpr unsigned kSgMajor = 21;
constexpr unsigned kSdMajor = 8;

/* The kernel's names of the peripheral device types, as /proc shows them. */
constexpr std::array<const char *, 21> kDeviceTypes = {
    "Direct-Access    ", "Sequential-Access", "Printer          ", "Processor        ",
    "WORM             ", "CD-ROM           ", "Scanner          ", "Optical Device   ",
    "Medium Changer   ", "Communications   ", "ASC IT8          ", "ASC IT8          ",
    "RAID             ", "Enclosure        ", "Direct-Access-RBC", "Optical card     ",
    "Bridge controller", "Object storage   ", "Automation/Drive ", "Security Manager ",
    "Direct-Access-ZBC",
};

// The table covers types 00h to 14h. The two special types beyond it are tested before the range
// check, which would otherwise report them as unknown. Names are blank padded because the revision
// column follows on the same line.
const char *device_type_name(uint8_t type)
{
    if (type == 0x1e)
        return "Well-known LUN   ";
    if (type == 0x1f)
        return "No Device        ";
    if (type >= kDeviceTypes.size())
        return "Unknown          ";
    return kDeviceTypes[type];
}

/* The kernel's scsi_level: the INQUIRY version, one more from SCSI-2 on. */
int scsi_level(uint8_t version)
{
    // Only the low four bits count. Version 6 gives level 7 and version 2 gives 3, while 0 and 1
    // stay as they are, so level 2 is never returned.
    int level = version & 0x0f;
    return level >= 2 ? level + 1 : level;
}

/* Exactly width characters: cut, blank padded, control bytes as blanks. */
std::string field(const std::string &s, size_t width)
{
    std::string out(width, ' ');
    for (size_t i = 0; i < width && i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]) >= 0x20 ? s[i] : ' ';
    return out;
}

// Replaces the whole content and creates missing parent directories. The result of creating them
// is not looked at, since a missing parent makes the open fail and that shows in the stream state
// below.
bool write_file(const fs::path &p, const std::string &text, std::string *error)
{
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    // Closing before the test flushes the buffer, so a write that fails only at that point, on a
    // full disk for instance, is still reported.
    f.close();
    if (!f) {
        if (error)
            *error = "cannot write " + p.string();
        return false;
    }
    return true;
}

bool make_dir(const fs::path &p, std::string *error)
{
    std::error_code ec;
    fs::create_directories(p, ec);
    // A directory that already exists sets no error, so repeated calls succeed; the return value
    // of create_directories would be false in that case and cannot be used.
    if (ec) {
        if (error)
            *error = "cannot create " + p.string() + ": " + ec.message();
        return false;
    }
    return true;
}

/* A symbolic link at link pointing to target, relative as sysfs links are. */
bool link_to(const fs::path &link, const fs::path &target, std::string *error)
{
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    // create_symlink fails on an existing name, so an old link goes first. remove() takes away the
    // link itself, never what it points to.
    fs::remove(link, ec);
    // The relative path is computed from the text alone, so the target need not exist yet: add()
    // links "generic" before it fills the sg directory. For example, sys/class/scsi_generic/sg0
    // gets ../../devices/... as its text.
    fs::create_symlink(target.lexically_relative(link.parent_path()), link, ec);
    if (ec) {
        if (error)
            *error = "cannot link " + link.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The driver name depends on the type alone: 00h gives DRIVER=sd, 0dh gives DRIVER=ses with
// MODALIAS=scsi:t-0x0d, and other types leave the name empty.
std::string scsi_device_uevent(uint8_t type)
{
    char b[96];
    std::snprintf(b, sizeof b, "DEVTYPE=scsi_device\nDRIVER=%s\nMODALIAS=scsi:t-0x%02x\n",
                  type == 0 ? "sd" : type == 0x0d ? "ses" : "", type);
    return b;
}

/* A device node as umockdev presents one: an empty file with the device
 * number in dev/.node; the sticky bit makes it a block device. */
bool make_node(const fs::path &dev, const std::string &name, const std::string &devno, bool block,
               std::string *error)
{
    // Link and target share the directory .node, so the link's text is just the device number,
    // such as "21:0". No file of that name is made; the text itself is the information.
    if (!write_file(dev / name, "", error) || !link_to(dev / ".node" / name, dev / ".node" / devno, error))
        return false;
    std::error_code ec;
    fs::permissions(dev / name,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                        (block ? fs::perms::sticky_bit : fs::perms::none),
                    ec);
    return !ec;
}

// Decimal with the newline sysfs attributes end in. The wide parameter also makes a uint8_t print
// as a number: type 0dh becomes "13".
std::string num(uint64_t v) { return std::to_string(v) + "\n"; }

} // namespace

std::string TreeDevice::hctl() const
{
    return std::to_string(host) + ":" + std::to_string(channel) + ":" + std::to_string(target) + ":" +
           std::to_string(lun);
}

std::string TreeDevice::sg_name() const { return "sg" + std::to_string(sg_index); }

// Keeps the order of the list it is given, so sorting is up to the caller. An empty list yields
// the heading alone.
std::string proc_scsi_text(const std::vector<TreeDevice> &devices)
{
    std::string out = "Attached devices:\n";
    char line[160];
    for (const auto &d : devices) {
        std::snprintf(line, sizeof line, "Host: scsi%d Channel: %02d Id: %02d Lun: %02d\n", d.host, d.channel,
                      d.target, d.lun);
        out += line;
        out += "  Vendor: " + field(d.vendor, 8) + " Model: " + field(d.model, 16) + " Rev: " + field(d.rev, 4) + "\n";
        // The text shows the level less one for levels above 1, which undoes the step in
        // scsi_level(): version 6 becomes level 7 and is printed as 06.
        const int level = scsi_level(d.inquiry_version);
        std::snprintf(line, sizeof line, "  Type:   %s                ANSI  SCSI revision: %02x%s\n",
                      device_type_name(d.type), static_cast<unsigned>(level - (level > 1)),
                      level == 2 ? " CCS" : "");
        out += line;
    }
    return out;
}

HostTree::HostTree(std::string root, std::string adapter) : root_(std::move(root)), adapter_(std::move(adapter)) {}

// The result must not begin with a slash: fs::path's / operator drops its left side when the right
// one is absolute, and the files would land outside the testbed root.
std::string HostTree::host_dir(int host) const { return "devices/" + adapter_ + "/host" + std::to_string(host); }

// For 0:0:3:0 this ends in host0/target0:0:3/0:0:3:0. add() and remove() take the parent of this
// path as the target directory, so the device has to stay directly below it.
std::string HostTree::device_dir(const TreeDevice &d) const
{
    return host_dir(d.host) + "/target" + std::to_string(d.host) + ":" + std::to_string(d.channel) + ":" +
           std::to_string(d.target) + "/" + d.hctl();
}

bool HostTree::add_host(int host, std::string *error)
{
    const fs::path sys = fs::path(root_) / "sys";
    const fs::path h = sys / host_dir(host);
    const std::string name = "host" + std::to_string(host);
    // The class directories are made even if they stay empty, so a program that lists the disks of
    // a host without any finds an empty directory rather than an error.
    return make_dir(sys / "class/scsi_generic", error) && make_dir(sys / "class/scsi_disk", error) &&
           make_dir(sys / "class/scsi_device", error) && make_dir(sys / "block", error) &&
           make_dir(sys / "dev/char", error) && make_dir(sys / "dev/block", error) &&
           write_file(h / "uevent", "DEVTYPE=scsi_host\n", error) &&
           link_to(h / "subsystem", sys / "bus/scsi", error) &&
           write_file(h / "scsi_host" / name / "proc_name", "mpt3sas\n", error) &&
           write_file(h / "scsi_host" / name / "unique_id", num(static_cast<uint64_t>(host) + 1), error) &&
           link_to(h / "scsi_host" / name / "device", h, error) &&
           link_to(sys / "class/scsi_host" / name, h / "scsi_host" / name, error) &&
           link_to(sys / "bus/scsi/devices" / name, h, error);
}

// A failure leaves what was written so far in place; remove() with the same device copes with such
// a partial tree, as it passes over names that do not exist.
bool HostTree::add(const TreeDevice &d, std::string *error)
{
    const fs::path sys = fs::path(root_) / "sys";
    const fs::path dev = fs::path(root_) / "dev";
    const fs::path dd = sys / device_dir(d);
    const fs::path tdir = dd.parent_path();
    const std::string hctl = d.hctl();
    const std::string sg = d.sg_name();
    const fs::path sgdir = dd / "scsi_generic" / sg;
    const std::string sg_devno = std::to_string(kSgMajor) + ":" + std::to_string(d.sg_index);

    // The sg directory is filled before the class and /sys/dev links to it appear, and the /dev
    // node comes last in this chain, so whoever finds the device through one of these can already
    // read its number.
    bool ok = write_file(tdir / "uevent", "DEVTYPE=scsi_target\n", error) &&
              link_to(tdir / "subsystem", sys / "bus/scsi", error) &&
              write_file(dd / "vendor", field(d.vendor, 8) + "\n", error) &&
              write_file(dd / "model", field(d.model, 16) + "\n", error) &&
              write_file(dd / "rev", field(d.rev, 4) + "\n", error) &&
              write_file(dd / "type", num(d.type), error) &&
              write_file(dd / "scsi_level", num(static_cast<uint64_t>(scsi_level(d.inquiry_version))), error) &&
              write_file(dd / "state", "running\n", error) &&
              write_file(dd / "timeout", "30\n", error) &&
              write_file(dd / "queue_depth", d.type == 0 ? "254\n" : "1\n", error) &&
              write_file(dd / "device_blocked", "0\n", error) &&
              write_file(dd / "uevent", scsi_device_uevent(d.type), error) &&
              link_to(dd / "subsystem", sys / "bus/scsi", error) &&
              link_to(dd / "generic", sgdir, error) &&
              write_file(sgdir / "dev", sg_devno + "\n", error) &&
              write_file(sgdir / "uevent", "MAJOR=21\nMINOR=" + std::to_string(d.sg_index) + "\nDEVNAME=" + sg + "\n", error) &&
              link_to(sgdir / "device", dd, error) &&
              link_to(sgdir / "subsystem", sys / "class/scsi_generic", error) &&
              write_file(dd / "scsi_device" / hctl / "uevent", "", error) &&
              link_to(dd / "scsi_device" / hctl / "device", dd, error) &&
              link_to(sys / "class/scsi_device" / hctl, dd / "scsi_device" / hctl, error) &&
              link_to(sys / "class/scsi_generic" / sg, sgdir, error) &&
              link_to(sys / "dev/char" / sg_devno, sgdir, error) &&
              link_to(sys / "bus/scsi/devices" / hctl, dd, error) &&
              make_node(dev, sg, sg_devno, false, error);
    if (ok && d.sas_address != 0) {
        char b[32];
        std::snprintf(b, sizeof b, "0x%016llx\n", static_cast<unsigned long long>(d.sas_address));
        ok = write_file(dd / "sas_address", b, error);
    }
    // The disk name, not the peripheral type, decides whether the block side is built.
    if (!ok || d.disk.empty())
        return ok;

    const fs::path sd = dd / "scsi_disk" / hctl;
    const fs::path blk = dd / "block" / d.disk;
    const std::string part = d.disk + "1";
    const std::string bdev = std::to_string(kSdMajor) + ":" + std::to_string(d.block_minor);
    // The partition takes the minor after the disk's, so minor 16 uses 8:16 and 8:17. Callers must
    // leave that next minor free.
    const std::string pdev = std::to_string(kSdMajor) + ":" + std::to_string(d.block_minor + 1);
    const uint64_t part_start = 2048;
    // Sizes are unsigned: a disk of 1000000 sectors gets a partition of 997952, and one of 2048 or
    // fewer gets 0 instead of a wrapped, huge number.
    const uint64_t part_size = d.sectors > part_start ? d.sectors - part_start : 0;
    return write_file(sd / "FUA", "1\n", error) &&
           write_file(sd / "cache_type", "write through\n", error) &&
           link_to(sd / "device", dd, error) &&
           link_to(sd / "subsystem", sys / "class/scsi_disk", error) &&
           link_to(sys / "class/scsi_disk" / hctl, sd, error) &&
           write_file(blk / "dev", bdev + "\n", error) &&
           write_file(blk / "size", num(d.sectors), error) &&
           write_file(blk / "ro", "0\n", error) &&
           write_file(blk / "removable", "0\n", error) &&
           write_file(blk / "uevent",
                      "MAJOR=8\nMINOR=" + std::to_string(d.block_minor) + "\nDEVNAME=" + d.disk + "\nDEVTYPE=disk\n",
                      error) &&
           link_to(blk / "device", dd, error) &&
           link_to(blk / "subsystem", sys / "class/block", error) &&
           write_file(blk / part / "dev", pdev + "\n", error) &&
           write_file(blk / part / "size", num(part_size), error) &&
           write_file(blk / part / "start", num(part_start), error) &&
           write_file(blk / part / "partition", "1\n", error) &&
           write_file(blk / part / "uevent",
                      "MAJOR=8\nMINOR=" + std::to_string(d.block_minor + 1) + "\nDEVNAME=" + part +
                          "\nDEVTYPE=partition\n",
                      error) &&
           link_to(sys / "block" / d.disk, blk, error) &&
           link_to(sys / "class/block" / d.disk, blk, error) &&
           link_to(sys / "class/block" / part, blk / part, error) &&
           link_to(sys / "dev/block" / bdev, blk, error) &&
           link_to(sys / "dev/block" / pdev, blk / part, error) &&
           make_node(dev, d.disk, bdev, true, error) && make_node(dev, part, pdev, true, error);
}

// Needs the same address, sg index, disk name and minor that add() was given, because all names
// are rebuilt from them.
void HostTree::remove(const TreeDevice &d)
{
    const fs::path sys = fs::path(root_) / "sys";
    const fs::path dev = fs::path(root_) / "dev";
    const fs::path dd = sys / device_dir(d);
    const std::string hctl = d.hctl();
    std::error_code ec;
    const std::string sg_devno = std::to_string(kSgMajor) + ":" + std::to_string(d.sg_index);
    // Links and nodes go before the directory they lead to, so a search through them does not end
    // at a missing device. Names that do not exist, such as the scsi_disk link of an enclosure,
    // are no error.
    for (const fs::path &p : {sys / "class/scsi_generic" / d.sg_name(), sys / "class/scsi_device" / hctl,
                              sys / "class/scsi_disk" / hctl, sys / "dev/char" / sg_devno,
                              sys / "bus/scsi/devices" / hctl, dev / d.sg_name(), dev / ".node" / d.sg_name()})
        fs::remove(p, ec);
    if (!d.disk.empty()) {
        const std::string part = d.disk + "1";
        for (const fs::path &p :
             {sys / "block" / d.disk, sys / "class/block" / d.disk, sys / "class/block" / part,
              sys / "dev/block" / (std::to_string(kSdMajor) + ":" + std::to_string(d.block_minor)),
              sys / "dev/block" / (std::to_string(kSdMajor) + ":" + std::to_string(d.block_minor + 1)),
              dev / d.disk, dev / part, dev / ".node" / d.disk, dev / ".node" / part})
            fs::remove(p, ec);
    }
    // A device the kernel adds again gets a sysfs directory of its own, with
    // an inode number the old one never had (kernfs numbers its nodes
    // afresh): the old directory is kept out of sight rather than freed, so
    // the file system cannot hand its inode to the new one.
    const fs::path attic = fs::path(root_) / ".removed" / std::to_string(removed_++);
    fs::create_directories(attic.parent_path(), ec);
    fs::rename(dd, attic, ec);
    // If the move fails, the directory is deleted in place; the device still leaves the tree, but
    // its inode number may then be used again.
    if (ec)
        fs::remove_all(dd, ec);
    // The target goes with its last logical unit.
    const fs::path tdir = dd.parent_path();
    bool has_lu = false;
    // The target directory also holds "subsystem", a link to a directory, which is_directory()
    // follows. Without the symlink test it would count as a logical unit and the target would
    // never go.
    for (const auto &e : fs::directory_iterator(tdir, ec))
        if (e.is_directory() && !e.is_symlink())
            has_lu = true;
    if (!has_lu)
        fs::remove_all(tdir, ec);
}

// The file is rewritten whole from the list, so it has to be called again after each change of the
// devices. With present false the list is ignored and proc/scsi goes as well.
bool HostTree::write_proc(const std::vector<TreeDevice> &devices, bool present, std::string *error)
{
    const fs::path p = fs::path(root_) / "proc/scsi/scsi";
    if (!present) {
        std::error_code ec;
        fs::remove_all(fs::path(root_) / "proc/scsi", ec);
        return true;
    }
    return write_file(p, proc_scsi_text(devices), error);
}

bool HostTree::set_root(const std::string &target, std::string *error)
{
    const fs::path link = fs::path(root_) / "dev/root";
    std::error_code ec;
    fs::remove(link, ec);
    if (target.empty())
        return true;
    // The target is stored as given, not made relative as link_to() does, so "sda1" resolves
    // inside dev. That directory must exist already, since it is not created here.
    fs::create_symlink(target, link, ec);
    if (ec) {
        if (error)
            *error = "cannot link /dev/root: " + ec.message();
        return false;
    }
    return true;
}

} // namespace venc
