/*
 * Builds the SCSI inventory in two stages. om_siset_scan first loads addresses and disk flags from
 * the procfs list or, failing that, from sysfs, moves the disks to the end and copies the records
 * into an array the set owns. It then fills in the nodes: disks through sysfs, the others by
 * comparing addresses with those the sg nodes report. A set needs om_siset_init before its first
 * scan and om_siset_clear to free the array and texts. Apart from this, om_scsi_is_system_device
 * compares a node with a root disk name cached for the process.
 */
#include "base/om_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/om_siset_util.h"

namespace {

constexpr char kProcScsi[] = "/proc/scsi/scsi";
constexpr char kSysScsiDevices[] = "/sys/bus/scsi/devices";
constexpr char kSysScsiGeneric[] = "/sys/class/scsi_generic";
constexpr char kSysScsiDisk[] = "/sys/class/scsi_disk/";
constexpr char kSysBlock[] = "/sys/block/";
constexpr char kDevRoot[] = "/dev/root";
/* One read of the device list: at most 127 characters. */
constexpr int kLineMax = 128;
constexpr int kSizeLineMax = 64;

/* The root disk's name, read once. */
std::string g_root_dev;

// Without a hook the failure goes unreported here, and callers see only the result of the scan.
void s_hook(om_siset *set, int err, int code)
{
    if (set->err_hook)
        set->err_hook(&set->err_hook, err, code, "");
}

/* The decimal number after key in line (blanks and tabs skipped). */
bool s_number_after(const char *line, const char *key, uint32_t *out)
{
    const char *p = std::strstr(line, key);
    if (!p)
        return false;
    // The number is read in base 10, so a zero-padded "08" gives 8. A key with no digits behind it
    // yields 0 and still counts as found.
    p += std::strlen(key);
    while (*p == ' ' || *p == '\t')
        p++;
    *out = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
    return true;
}

/* Reads one record of the device list into item (its text into the string
 * t); false when the parse ends. */
bool s_parse_record(FILE *f, om_siset_item *item, om_sv *t)
{
    char line[kLineMax];
    // Counts the lines accepted so far: host, vendor, type, in that order. Anything else returns
    // false, which also ends the caller's loop, so the records after a malformed one are not read.
    // A line longer than the buffer arrives as two reads and breaks the order in the same way.
    int taken = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (taken == 0) {
            const char *h = std::strstr(line, "Host: scsi");
            if (!h)
                return false;
            for (char *c = line; *c; c++)
                if (*c == '\t')
                    *c = ' ';
            // "Host: scsi" is 10 characters long, so "Host: scsi12" gives host 12.
            item->host = static_cast<uint32_t>(std::strtoul(h + 10, nullptr, 10));
            if (!s_number_after(line, "Channel: ", &item->channel) || !s_number_after(line, "Id: ", &item->id) ||
                !s_number_after(line, "Lun: ", &item->lun))
                return false;
            om_str_assign(t, line, std::strlen(line));
        } else if (taken == 1 && std::strstr(line, "Vendor: ")) {
            om_str_push_back(t, line, std::strlen(line));
        } else if (taken == 2 && std::strstr(line, "Type: ")) {
            om_str_push_back(t, line, std::strlen(line));
            item->is_disk = std::strstr(line, "Direct-Access") ? 1 : 0;
            return true;
        } else {
            return false;
        }
        taken++;
    }
    // The file ended, perhaps inside a record; the caller drops a partial one.
    return false;
}

/* The records in file order; none when the file cannot be opened (*err
 * then its errno) or holds no device. */
std::vector<om_siset_item> s_load_procfs(const char *path, int *err)
{
    std::vector<om_siset_item> items;
    FILE *f = std::fopen(path, "re");
    *err = f ? 0 : errno;
    if (!f)
        return items;
    char line[kLineMax];
    // The heading is optional. If the first line is something else, it may already be a host line,
    // so reading starts over.
    if (!std::fgets(line, sizeof line, f) || !std::strstr(line, "Attached devices:"))
        std::rewind(f);
    for (;;) {
        om_siset_item item{};
        om_sv t;
        om_sv_init(&t);
        // The set counts in 16 bits, so loading stops at 65535 records. The limit is tested first,
        // so no further record is parsed once it is reached.
        const bool ok = items.size() < UINT16_MAX && s_parse_record(f, &item, &t);
        if (ok) {
            const size_t n = std::strlen(om_str_c(&t));
            // The text needs its own malloc block because t is cleared below and om_siset_clear
            // releases texts with free. If memory is short the device stays listed with a null
            // text.
            item.text = static_cast<char *>(std::malloc(n + 1));
            if (item.text)
                std::memcpy(item.text, om_str_c(&t), n + 1);
            items.push_back(item);
        }
        om_sv_clear(&t);
        if (!ok)
            break;
    }
    std::fclose(f);
    return items;
}

/* "H:C:T:L" exactly. */
bool s_parse_hctl(const char *name, om_siset_item *item)
{
    unsigned h, c, t, l;
    int end = 0;
    // %n is not counted in the result, so 4 means that all four numbers were read, and end then
    // shows whether anything follows. The digit test refuses a leading sign or blank, which %u
    // would accept. "0:0:1:0" passes; "host0" and "target0:0:1" do not.
    if (std::sscanf(name, "%u:%u:%u:%u%n", &h, &c, &t, &l, &end) != 4 || name[end] != '\0' || !std::isdigit(name[0]))
        return false;
    item->host = h;
    item->channel = c;
    item->id = t;
    item->lun = l;
    return true;
}

/* The first line of a small sysfs file, or empty. */
std::string s_first_line(const std::string &path, size_t max)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return out;
    // The size includes the terminating null: a max of 16 reads at most 15 characters.
    std::vector<char> line(max);
    if (std::fgets(line.data(), static_cast<int>(max), f))
        out = line.data();
    std::fclose(f);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

/* The devices sysfs lists, in address order. */
std::vector<om_siset_item> s_load_sysfs()
{
    std::vector<om_siset_item> items;
    DIR *d = opendir(kSysScsiDevices);
    if (!d)
        return items;
    while (dirent *e = readdir(d)) {
        om_siset_item item{};
        if (!s_parse_hctl(e->d_name, &item) || items.size() >= UINT16_MAX)
            continue;
        const std::string type = s_first_line(std::string(kSysScsiDevices) + "/" + e->d_name + "/type", 16);
        char *end = nullptr;
        const unsigned long t = std::strtoul(type.c_str(), &end, 10);
        // An unreadable or non-numeric type would convert to 0, which is a disk type; this test
        // keeps such a device among the non-disks.
        const bool known = !type.empty() && end != type.c_str();
        item.is_disk = known && (t == 0 || t == 14 || t == 20) ? 1 : 0;
        items.push_back(item);
    }
    closedir(d);
    // readdir returns entries in no fixed order. Comparing numbers puts 2:0:0:0 before 10:0:0:0,
    // which comparing names would not.
    std::sort(items.begin(), items.end(), [](const om_siset_item &a, const om_siset_item &b) {
        return std::tie(a.host, a.channel, a.id, a.lun) < std::tie(b.host, b.channel, b.id, b.lun);
    });
    return items;
}

// Cuts the result to the 15 characters that the name field holds.
void s_set_name(om_siset_item *item, const char *prefix, const char *name)
{
    std::snprintf(item->name, sizeof item->name, "%s%s", prefix, name);
}

/* The disk name in D's entries: a "block:" entry (older kernels), else the
 * "sd" entry of the "block" subdirectory. */
std::string s_disk_name(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return {};
    std::string name;
    bool block_dir = false;
    while (dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        if (const char *b = std::strstr(e->d_name, "block:")) {
            // Skips the six characters of "block:", so "block:sda" gives "sda".
            name = b + 6;
            break;
        }
        // Only noted for now, because a "block:" entry later in the listing still takes
        // precedence.
        if (!std::strcmp(e->d_name, "block"))
            block_dir = true;
    }
    closedir(d);
    if (!name.empty() || !block_dir)
        return name;
    om_sv sub;
    om_sv_init(&sub);
    om_str_assign(&sub, dir, std::strlen(dir));
    om_str_push_back(&sub, "/block/", 7);
    // Entries without "sd" in their name are passed over. If none has it the name stays empty,
    // which makes s_find_disks stop.
    if (DIR *b = opendir(om_str_c(&sub))) {
        while (dirent *e = readdir(b))
            if (const char *sd = std::strstr(e->d_name, "sd")) {
                name = sd;
                break;
            }
        closedir(b);
    }
    om_sv_clear(&sub);
    return name;
}

/* Node and size of every disk; false when one failed (the later ones are
 * left unnamed). */
bool s_find_disks(om_siset *set)
{
    for (uint16_t i = 0; i < set->disk_count; i++) {
        om_siset_item *disk = &set->first_disk[i];
        char hctl[64];
        // Rebuilds the address as sysfs spells it. Four 10-digit numbers, three colons and the
        // null need 44 bytes.
        std::snprintf(hctl, sizeof hctl, "%u:%u:%u:%u", disk->host, disk->channel, disk->id, disk->lun);
        om_sv path;
        om_sv_init(&path);
        om_str_assign(&path, kSysScsiDisk, std::strlen(kSysScsiDisk));
        om_str_push_back(&path, hctl, std::strlen(hctl));
        om_str_push_back(&path, "/device/", 8);
        const std::string name = s_disk_name(om_str_c(&path));
        om_sv_clear(&path);
        // Ends the walk without calling the hook; in this function only a size file that cannot be
        // opened is reported.
        if (name.empty())
            return false;
        s_set_name(disk, "/dev/", name.c_str());
        om_str_assign(&path, kSysBlock, std::strlen(kSysBlock));
        om_str_push_back(&path, name.c_str(), name.size());
        om_str_push_back(&path, "/size", 5);
        FILE *f = std::fopen(om_str_c(&path), "re");
        om_sv_clear(&path);
        if (!f) {
            s_hook(set, errno, -1);
            return false;
        }
        char line[kSizeLineMax];
        if (std::fgets(line, sizeof line, f)) {
            const unsigned long long v = std::strtoull(line, nullptr, 10);
            // Larger disks are capped rather than wrapped: 4294967296 sectors (2 TiB) are stored
            // as 4294967295, where a plain cast would store 0. If nothing could be read, the size
            // stays 0 and the disk still counts as found.
            disk->size = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
        }
        std::fclose(f);
    }
    return true;
}

/* Each non-disk's sg node: the node whose SCSI address equals its own. */
void s_find_sg_nodes(om_siset *set)
{
    struct Node {
        char path[16];
        uint32_t host, channel, id, lun;
    };
    // The nodes are queried once and kept, so each device opens no node of its own.
    std::vector<Node> nodes;
    DIR *d = opendir(kSysScsiGeneric);
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        unsigned n = 0;
        int end = 0;
        // Accepts "sg" followed by digits and nothing else. The digit test is needed because %u
        // would also take a sign or blanks.
        if (std::strncmp(e->d_name, "sg", 2) != 0 || !std::isdigit(e->d_name[2]) ||
            std::sscanf(e->d_name, "sg%u%n", &n, &end) != 1 || e->d_name[end] != '\0')
            continue;
        Node node{};
        std::snprintf(node.path, sizeof node.path, "/dev/sg%u", n);
        /* A node that cannot be opened or asked is left out; the walk goes
         * on (one busy node must not hide the enclosure behind it). */
        const int fd = open(node.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        sg_scsi_id id{};
        const int rc = ioctl(fd, SG_GET_SCSI_ID, &id);
        close(fd);
        if (rc != 0)
            continue;
        node.host = static_cast<uint32_t>(id.host_no);
        node.channel = static_cast<uint32_t>(id.channel);
        node.id = static_cast<uint32_t>(id.scsi_id);
        node.lun = static_cast<uint32_t>(id.lun);
        nodes.push_back(node);
    }
    closedir(d);
    for (uint16_t i = 0; i < set->count; i++) {
        om_siset_item *item = &set->items[i];
        if (item->is_disk)
            continue;
        // The path already starts with "/dev/", hence the empty prefix. A device whose address
        // matches no node keeps an empty name.
        for (const Node &node : nodes)
            if (node.host == item->host && node.channel == item->channel && node.id == item->id &&
                node.lun == item->lun)
                s_set_name(item, "", node.path);
    }
}

/* The name without its directory and trailing digits (the first character
 * stays). */
std::string s_base_without_digits(std::string name)
{
    // "/dev/sda1" and a relative link target such as "sda2" both become "sda", which lets a
    // partition be compared with its disk.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    while (name.size() > 1 && std::isdigit(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
}

} // namespace

void om_siset_init(om_siset *set)
{
    set->sfile[0] = '\0';
    set->items = nullptr;
    set->first_disk = nullptr;
    set->err_hook = nullptr;
    set->count = 0;
    set->disk_count = 0;
}

// The reset also empties sfile and removes the error hook, so both must be set again before the
// set is scanned anew.
void om_siset_clear(om_siset *set)
{
    for (uint16_t i = 0; set->items && i < set->count; i++)
        std::free(set->items[i].text);
    std::free(set->items);
    om_siset_init(set);
}

// A null path selects the default list again.
void om_siset_sfile_set(om_siset *set, const char *path)
{
    std::snprintf(set->sfile, sizeof set->sfile, "%s", path ? path : "");
}

uint8_t om_siset_scan(om_siset *set)
{
    if (set->count != 0)
        return 1;
    const bool default_file = set->sfile[0] == '\0';
    int err = 0;
    std::vector<om_siset_item> items = s_load_procfs(default_file ? kProcScsi : set->sfile, &err);
    // Only a missing default file leads to sysfs. A list that exists but holds no device does not,
    // nor does a path set by the caller. err keeps ENOENT, so the hook receives it if sysfs yields
    // nothing either.
    if (err == ENOENT && default_file)
        items = s_load_sysfs();
    bool loaded = false;
    if (!items.empty()) {
        /* Non-disks first, disks last, each in the order found. */
        std::stable_partition(items.begin(), items.end(), [](const om_siset_item &i) { return !i.is_disk; });
        // Plain C memory, because om_siset_clear releases it with free.
        set->items = static_cast<om_siset_item *>(std::calloc(items.size(), sizeof(om_siset_item)));
        if (set->items) {
            // Copies the text pointers too. From here the set owns the texts, and the vector goes
            // away without freeing them.
            std::copy(items.begin(), items.end(), set->items);
            set->count = static_cast<uint16_t>(items.size());
            for (uint16_t i = 0; i < set->count; i++)
                if (set->items[i].is_disk) {
                    set->first_disk = &set->items[i];
                    // The partition put the disks last, so all records from the first disk on are
                    // disks: with 5 records and the first disk at index 3, there are 2.
                    set->disk_count = static_cast<uint16_t>(set->count - i);
                    break;
                }
            loaded = true;
        }
    }
    if (!loaded) {
        // Has work to do only when the array could not be allocated; the texts would otherwise
        // have no owner.
        for (auto &i : items)
            std::free(i.text);
        s_hook(set, err, -2);
    }
    // A list without disks gives 0 although it loaded, and the hook is not called for it.
    const bool disks_ok = loaded && set->disk_count > 0 && s_find_disks(set);
    // Runs even when a disk failed, so that enclosures still get their nodes.
    if (loaded)
        s_find_sg_nodes(set);
    return disks_ok ? 1 : 0;
}

uint16_t om_siset_count(const om_siset *set)
{
    return set->count;
}

uint16_t om_siset_disk_count(const om_siset *set)
{
    return set->disk_count;
}

om_siset_item *om_siset_info(om_siset *set, uint16_t index)
{
    return index < set->count ? &set->items[index] : nullptr;
}

om_siset_item *om_siset_disk_info(om_siset *set, uint16_t index)
{
    return index < set->disk_count ? &set->first_disk[index] : nullptr;
}

bool om_scsi_is_system_device(const char *node)
{
    if (!node)
        return false;
    // A failed lookup leaves the cache empty, so the next call tries again; a name once found is
    // kept for the life of the process. The cache has no lock.
    if (g_root_dev.empty()) {
        char target[PATH_MAX];
        // readlink does not terminate the text, so the string is built from the returned length.
        const ssize_t n = readlink(kDevRoot, target, sizeof target - 1);
        if (n > 0)
            g_root_dev = s_base_without_digits(std::string(target, static_cast<size_t>(n)));
    }
    if (g_root_dev.empty())
        return false;
    // 15 characters are what an inventory record's name can hold. "/dev/sda" and "/dev/sda3" both
    // match a root disk "sda".
    const std::string name = s_base_without_digits(std::string(node).substr(0, 15));
    return !name.empty() && name == g_root_dev;
}
