/*
 * Runs a virtual SCSI host on a umockdev testbed: a tree of /dev, sysfs and procfs files, plus
 * ioctl handlers that answer sg requests from device models in this process. setup() fills the
 * device table, publishes the nodes, attaches the handlers and then starts a monitor thread. From
 * then on sync() brings the tree into line with shelves that vanish and return; the monitor, the
 * ioctl path and outside callers all run it. An ioctl goes from umockdev's worker thread through
 * on_ioctl() to ioctl(), which syncs, finds the client's record, runs the command and completes
 * the request. Where both locks are needed, sync_mu is taken before mu.
 */
#include "testbed/host/venc_host.h"

#include "testbed/host/venc_disk.h"
#include "testbed/host/venc_host_tree.h"

#include <umockdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace venc {

namespace {

// The sg driver's encoding of a version, major * 10000 + minor * 100 + patch: 30536 reads as
// 3.5.36.
constexpr int kSgVersionNum = 30536;
constexpr unsigned kUserHz = 100;
// Nodes attached beyond the last one handed out. With an enclosure on sg0 and two disks on sg1 and
// sg2, next_sg is 3 and sg3 to sg6 are attached as well.
constexpr unsigned kSpareNodes = 4;

/* Sleeps in real time: libfaketime shortens library sleeps, not the raw
 * system call, so the monitor's pace does not depend on the speed-up. */
void real_sleep_ms(long ms)
{
    // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
    // The flags argument 0 in the call makes the time relative. A signal may cut the sleep short,
    // which merely makes the caller poll earlier.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &ts, nullptr);
}

/* The len bytes the pointer at off in parent points to, copied from the
 * requester (and back on completion); null when they cannot be reached.
 * The caller unrefs the result. */
UMockdevIoctlData *resolve_at(UMockdevIoctlData *parent, size_t off, size_t len)
{
    GError *err = nullptr;
    UMockdevIoctlData *d = umockdev_ioctl_data_resolve(parent, off, len, &err);
    if (err)
        g_error_free(err);
    // The sign is tested before the cast, since a negative length would turn into a huge size_t
    // and pass. A block that is too short is released here, so the caller gets either at least len
    // bytes or null.
    if (d && (err || d->data_len < 0 || static_cast<size_t>(d->data_len) < len)) {
        g_object_unref(d);
        return nullptr;
    }
    return err ? nullptr : d;
}

/* The requester's buffers of one SG_IO, reached through umockdev. */
class ClientMemory : public UserMemory {
public:
    // The header is borrowed and must outlive this object. The spans that map() returns end with
    // it too, because the destructor drops the references behind them.
    explicit ClientMemory(UMockdevIoctlData *hdr) : hdr_(hdr) {}
    ~ClientMemory() override
    {
        for (auto *d : resolved_)
            g_object_unref(d);
    }
    ClientMemory(const ClientMemory &) = delete;
    ClientMemory &operator=(const ClientMemory &) = delete;

    std::optional<std::span<uint8_t>> map(UserBuffer which, size_t len) override
    {
        // off is the place of the pointer inside the header, not of the bytes it points to;
        // resolve_at() follows the pointer from there.
        size_t off = 0;
        switch (which) {
        case UserBuffer::Cdb: off = offsetof(sg_io_hdr_t, cmdp); break;
        case UserBuffer::Data: off = offsetof(sg_io_hdr_t, dxferp); break;
        case UserBuffer::Sense: off = offsetof(sg_io_hdr_t, sbp); break;
        }
        UMockdevIoctlData *d = resolve_at(hdr_, off, len);
        if (!d)
            return std::nullopt;
        // The reference is kept until destruction, because the returned span points into d's
        // memory while the command runs.
        resolved_.push_back(d);
        // The length test keeps an empty CDB from being read. The code is remembered because
        // ioctl() has to recognise an INQUIRY after sg_io() has returned.
        if (which == UserBuffer::Cdb && len > 0)
            opcode_ = d->data[0];
        return std::span<uint8_t>(d->data, len);
    }

    // The command's operation code, once the driver read the CDB; else -1.
    int opcode() const { return opcode_; }

private:
    UMockdevIoctlData *hdr_;
    std::vector<UMockdevIoctlData *> resolved_;
    int opcode_ = -1;
};

/* What sysfs and procfs show of an SES device. */
void show_identity(TreeDevice &t, const Identity &id)
{
    t.type = id.peripheral_type;
    t.inquiry_version = id.version;
    t.vendor = id.vendor;
    t.model = id.product;
    t.rev = id.revision;
    t.sas_address = id.sas_address;
}

template <typename T> void put_field(UMockdevIoctlData *d, size_t off, const T &v)
{
    // The type of v fixes how many bytes are written, so callers pass the header member itself and
    // not a converted value. The caller also makes sure that off + sizeof v lies within the
    // resolved data.
    std::memcpy(d->data + off, &v, sizeof v);
}

/* Where another process's descriptors point, and their access modes. */
struct OpenFile {
    pid_t pid;
    int fd;
    bool read_only;
};

// Walks the descriptors of every process under /proc and keeps those whose link text equals path
// exactly. The path must therefore be free of symlinks. Processes whose fd directory cannot be
// opened, for lack of rights or because they have ended, are passed over.
std::vector<OpenFile> open_files_of(const std::string &path)
{
    std::vector<OpenFile> out;
    DIR *proc = opendir("/proc");
    if (!proc)
        return out;
    while (struct dirent *pe = readdir(proc)) {
        char *end = nullptr;
        // Picks the process directories out of /proc: "123" converts completely, "self" gives 0,
        // and a name with trailing letters leaves end short of the terminator.
        long pid = std::strtol(pe->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string fddir = std::string("/proc/") + pe->d_name + "/fd";
        DIR *fds = opendir(fddir.c_str());
        if (!fds)
            continue;
        while (struct dirent *fe = readdir(fds)) {
            if (fe->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            const std::string link = fddir + "/" + fe->d_name;
            // readlink() writes no terminator, so one byte is kept back for the one added below.
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (path != target)
                continue;
            std::ifstream info(std::string("/proc/") + pe->d_name + "/fdinfo/" + fe->d_name);
            std::string key;
            std::string flags;
            // fdinfo holds pairs such as "flags: 0100002", read word by word. The value is octal:
            // here the access bits are 2, which is O_RDWR, so read_only becomes false. If no flags
            // are found the empty string converts to 0, and the descriptor counts as read-only.
            while (info >> key) {
                if (key == "flags:") {
                    info >> flags;
                    break;
                }
            }
            const long f = std::strtol(flags.c_str(), nullptr, 8);
            out.push_back({static_cast<pid_t>(pid), std::atoi(fe->d_name), (f & O_ACCMODE) != O_RDWR});
        }
        closedir(fds);
    }
    closedir(proc);
    return out;
}

} // namespace

struct Host::Impl {
    struct Device {
        TreeDevice tree;
        // Executes the commands; not owned here. For a shelf, target and shelf point to the same
        // Enclosure, once as a command target and once for its resets.
        Target *target = nullptr;
        bool enclosure = false;          // the enclosure of the host
        Enclosure *shelf = nullptr;      // an SES device that can vanish: the enclosure, or another shelf
        bool follows = false;            // reboots whenever the enclosure does
        uint32_t incarnation = 0;        // the shelf's comebacks the tree shows
        // True while the tree shows the device. The /proc listing and the answers of Host follow
        // this flag, not the state of the shelf itself.
        bool present = false;
    };
    // One attached device node; user data of its umockdev handler.
    struct Binding {
        Impl *impl = nullptr;
        std::string node;            // "/dev/sg0"
        size_t device = 0;           // index into devices
        UMockdevIoctlBase *handler = nullptr;
    };
    struct Client {
        // Fixed when the record is made. Once the shelf's own count has moved on, requests of this
        // client get ENODEV.
        uint32_t incarnation = 0;
        // The defaults stand when no open descriptor could be matched to the client: it is then
        // treated as read-only, and pid 0 with fd -1 claims no descriptor from later clients.
        bool read_only = true;
        pid_t pid = 0;
        int fd = -1;
        // The descriptor's reserve buffer, zeroed at open only (the ioctls
        // of one client run one at a time on umockdev's worker thread).
        std::shared_ptr<std::vector<uint8_t>> reserve;
    };

    HostOptions opts;
    std::string error;
    bool ok = false;

    UMockdevTestbed *tb = nullptr;
    std::string root;                // canonical testbed root
    std::unique_ptr<HostTree> tree;
    std::unique_ptr<Enclosure> enc;
    std::vector<std::unique_ptr<Disk>> disk_targets;
    std::vector<std::unique_ptr<Target>> extra_targets;
    // The key is the address of the element in opts.extra, so that vector must not be copied
    // elsewhere or resized once setup() has run.
    std::map<const ExtraDevice *, Enclosure *> extra_shelves;

    mutable std::mutex mu;           // guards everything below
    std::vector<Device> devices;     // in address order: non-disks, then the disks
    size_t enc_index = 0;            // the enclosure's place in devices
    unsigned inquiries_in_reset = 0; // INQUIRYs seen since the enclosure went away
    // Held by pointer because the signal handlers carry the address of their Binding, which has to
    // survive the growth of this vector.
    std::vector<std::unique_ptr<Binding>> bindings;
    std::map<UMockdevIoctlClient *, Client> clients;
    unsigned next_sg = 0;
    int next_target = 0;
    std::atomic<bool> unprivileged{false};

    // Held for the whole of a sync(), while mu is taken only for parts of it. Code that holds mu
    // must therefore not call sync().
    std::mutex sync_mu;              // one sync at a time
    std::atomic<bool> stop{false};
    std::thread monitor;

    bool setup();
    bool add_extra(const ExtraDevice &x);
    void add_enclosure();
    bool attach(const std::string &node, size_t device);
    void saw_inquiry();
    void sync();
    void follow_enclosure();
    bool write_proc_locked();

    static void on_connected(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer user);
    static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer user);
    void connected(Binding &b, UMockdevIoctlClient *c);
    void ioctl(Binding &b, UMockdevIoctlClient *c);
    Client client_locked(Binding &b, UMockdevIoctlClient *c);
    HostDevice info(size_t i) const;   // under mu
};

bool Host::Impl::setup()
{
    // An enclosure handed to the constructor is used as it is; the profile option counts only
    // without one.
    if (!enc) {
        enc = load_profile(opts.profile, &error);
        if (!enc)
            return false;
    }
    for (const auto &spec : opts.faults) {
        auto faults = parse_faults(spec, &error);
        if (!faults)
            return false;
        for (auto &f : *faults)
            enc->add_fault(std::move(f));
    }
    if (!opts.log_file.empty() && !enc->set_log_file(opts.log_file, &error))
        return false;
    if (!opts.timeline.empty()) {
        // A name known to the profile wins over a file of the same name. Any other value is taken
        // as the path of a file that holds the timeline's text.
        const auto names = enc->timeline_names();
        if (std::ranges::find(names, opts.timeline) != names.end()) {
            if (!enc->use_timeline(opts.timeline, &error))
                return false;
        } else {
            std::ifstream f(opts.timeline);
            std::stringstream text;
            text << f.rdbuf();
            if (!f) {
                error = "no timeline \"" + opts.timeline + "\" in the profile, and no such file";
                return false;
            }
            if (!enc->set_timeline(text.str(), &error)) {
                error = opts.timeline + ": " + error;
                return false;
            }
        }
    }
    unprivileged = opts.unprivileged;

    /* umockdev sets UMOCKDEV_DIR while its worker thread already runs and
     * reads the environment: with the variable present, setting it replaces
     * one entry instead of growing (and moving) the environment array under
     * the worker's getenv. */
    if (!std::getenv("UMOCKDEV_DIR"))
        setenv("UMOCKDEV_DIR", "", 1);
    tb = umockdev_testbed_new();
    if (!tb) {
        error = "cannot create the umockdev testbed";
        return false;
    }
    gchar *r = umockdev_testbed_get_root_dir(tb);
    std::error_code ec;
    // open_files_of() compares paths with the links in /proc, which show resolved paths. A root
    // with a symlink in it would match no descriptor.
    root = fs::canonical(r, ec).string();
    g_free(r);
    if (ec) {
        error = "testbed root: " + ec.message();
        return false;
    }
    tree = std::make_unique<HostTree>(root);
    if (!tree->add_host(0, &error))
        return false;

    // Target and sg numbers are handed out in the order of these calls. One extra device marked
    // before takes sg0 and target 0, and the enclosure then gets sg1 and target 1.
    for (const auto &x : opts.extra)
        if (x.before && !add_extra(x))
            return false;
    add_enclosure();
    for (const auto &x : opts.extra)
        if (!x.before && !add_extra(x))
            return false;
    for (unsigned i = 0; i < opts.disks; ++i) {
        DiskIdentity di;
        char serial[16];
        std::snprintf(serial, sizeof serial, "Z1Z%07u", 1000 + i);
        di.serial = serial;
        // Keeps the names of the disks apart and leaves room for the port address: the first disk
        // gets 0x5000c50000001000 with port ...1001, the second ...2000 with port ...2001.
        di.lu_name += 0x1000u * (i + 1);
        disk_targets.push_back(std::make_unique<Disk>(di));
        Device d;
        d.target = disk_targets.back().get();
        d.tree.target = next_target++;
        d.tree.type = 0;
        d.tree.vendor = di.vendor;
        d.tree.model = di.product;
        d.tree.rev = di.revision;
        d.tree.sas_address = di.lu_name + 1;  // the target port, next to the LU name
        d.tree.sg_index = next_sg++;
        d.tree.disk = std::string("sd") + static_cast<char>('a' + i % 26);
        // Linux gives each sd disk 16 minors, one for the whole disk and the rest for its
        // partitions, so the third disk starts at 32.
        d.tree.block_minor = 16 * i;
        d.tree.sectors = di.sectors;
        devices.push_back(d);
    }
    // Sets the starting point for sync(). Without it, a shelf handed in with a higher count would
    // look as if it had just rebooted, and be removed and added again.
    for (Device &d : devices)
        if (d.shelf)
            d.incarnation = d.shelf->incarnation();
    // The reset is held open so that its end is up to saw_inquiry(), which counts the INQUIRYs.
    if (opts.reset_end_inquiry > 0)
        enc->set_reset_hold(true);
    for (size_t i = 0; i < devices.size(); ++i) {
        Device &d = devices[i];
        // A shelf that is away at the start gets no node yet; sync() adds it when it returns.
        if (d.shelf && d.shelf->vanished())
            continue;
        if (!tree->add(d.tree, &error))
            return false;
        d.present = true;
        if (!attach("/dev/" + d.tree.sg_name(), i))
            return false;
        // A disk is reachable through two nodes, sg and block, and both bindings carry the same
        // device index.
        if (!d.tree.disk.empty() && !attach("/dev/" + d.tree.disk, i))
            return false;
    }
    // The nodes a comeback under another node takes, attached up front: the
    // comeback may happen on umockdev's worker thread, inside a command.
    for (unsigned k = 0; k < kSpareNodes; ++k)
        if (!attach("/dev/sg" + std::to_string(next_sg + k), enc_index))
            return false;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!write_proc_locked())
            return false;
    }
    // The disks are the last entries, so this index is the first disk: with one enclosure and
    // three disks, 4 - 3 = 1. The root is then the first partition of that disk, sda1.
    if (opts.root_on_disk && opts.disks > 0 && !tree->set_root(devices[devices.size() - opts.disks].tree.disk + "1", &error))
        return false;

    // Started last, because the steps above fill devices without holding mu and sync() reads and
    // changes the same entries.
    monitor = std::thread([this] {
        while (!stop.load()) {
            real_sleep_ms(2);
            sync();
        }
    });
    return true;
}

void Host::Impl::add_enclosure()
{
    Device e;
    e.enclosure = true;
    e.target = enc.get();
    e.shelf = enc.get();
    e.tree.target = next_target++;
    show_identity(e.tree, enc->identity());
    e.tree.sg_index = next_sg++;
    // The size before the push is the index the entry is about to get. Spare nodes and the
    // enclosure queries of Host rely on it, so entries must not be reordered afterwards.
    enc_index = devices.size();
    devices.push_back(e);
}

bool Host::Impl::add_extra(const ExtraDevice &x)
{
    Device d;
    d.tree.target = next_target++;
    d.tree.sg_index = next_sg++;
    // Without a profile the extra device is a plain Disk model under another peripheral type. It
    // has no shelf pointer, so it cannot vanish and sync() passes over it.
    if (x.profile.empty()) {
        DiskIdentity di;
        di.vendor = x.vendor.empty() ? "ACME" : x.vendor;
        di.product = "Storage Bridge";
        di.revision = "0100";
        di.serial = x.unit_serial.empty() ? "BR" + std::to_string(d.tree.target) : x.unit_serial;
        di.lu_name = 0x5000ccab00000000ull + d.tree.target;
        di.peripheral_type = x.type;
        auto t = std::make_unique<Disk>(di);
        d.tree.type = x.type;
        d.tree.vendor = di.vendor;
        d.tree.model = di.product;
        d.tree.rev = di.revision;
        d.tree.sas_address = di.lu_name + 1;
        d.target = t.get();
        extra_targets.push_back(std::move(t));
    } else {
        // The profile is parsed here and not loaded as a finished enclosure, so that vendor,
        // serial and addresses can be replaced before the enclosure is built from them.
        std::ifstream in(profile_dir() + "/" + x.profile + ".json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto cfg = parse_profile(text, &error);
        if (!cfg)
            return false;
        if (!x.vendor.empty())
            cfg->identity.vendor = x.vendor;
        if (!x.unit_serial.empty())
            cfg->identity.unit_serial = x.unit_serial;
        // Another shelf: addresses of its own.
        cfg->identity.sas_address += 0x100u * (d.tree.target + 1);
        // The + 1 moves even target 0 off the profile's own names: target 0 is shifted by 0x100,
        // target 2 by 0x300.
        cfg->identity.lu_name += 0x100u * (d.tree.target + 1);
        auto e = make_enclosure(std::move(*cfg), &error);
        if (!e)
            return false;
        // Lets the INQUIRY for the serial number page 80h fail with ILLEGAL REQUEST, invalid field
        // in CDB, which is how a device refuses a page it does not have.
        if (x.serial_unreadable && !e->add_fault("inq/80@*=check:5/24/00", &error))
            return false;
        show_identity(d.tree, e->identity());
        d.target = e.get();
        d.shelf = e.get();
        extra_shelves[&x] = e.get();
        d.follows = x.reboots_with_enclosure;
        // Its reboots end when the enclosure's do.
        e->set_reset_hold(x.reboots_with_enclosure);
        // The raw pointers taken above stay valid, since moving the unique_ptr does not move the
        // enclosure.
        extra_targets.push_back(std::move(e));
    }
    devices.push_back(d);
    return true;
}

/* An INQUIRY reached the host: the one that ends a reset brings the
 * enclosure back before it is answered. */
void Host::Impl::saw_inquiry()
{
    // INQUIRYs count only during a reset, and a limit of 0 switches the counting off. With a limit
    // of 3 the first two return below and the third ends the reset. The count starts again at 0
    // when sync() takes the enclosure out of the tree.
    if (opts.reset_end_inquiry == 0 || !enc->resetting())
        return;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (++inquiries_in_reset < opts.reset_end_inquiry)
            return;
    }
    // mu has been released by now, which is required because sync() takes it again.
    enc->end_reset();
    sync();
}

bool Host::Impl::write_proc_locked()
{
    // The listing is built anew from the devices present, in table order. The caller holds mu.
    std::vector<TreeDevice> shown;
    for (const auto &d : devices)
        if (d.present)
            shown.push_back(d.tree);
    return tree->write_proc(shown, opts.proc_scsi, &error);
}

// Binds a node to a device. A node that already has a handler is only pointed at the new device,
// and this is how a returning shelf takes over one of the spare nodes. It takes mu itself, so the
// caller must not hold it.
bool Host::Impl::attach(const std::string &node, size_t device)
{
    {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto &b : bindings)
            if (b->node == node) {
                b->device = device;
                return true;
            }
    }
    auto b = std::make_unique<Binding>();
    b->impl = this;
    b->node = node;
    b->device = device;
    b->handler = umockdev_ioctl_base_new();
    // The Binding is filled in before the node is attached, because a client may reach the handler
    // from that moment on. Moving b into bindings later leaves this address unchanged.
    g_signal_connect(b->handler, "handle-ioctl", G_CALLBACK(on_ioctl), b.get());
    g_signal_connect(b->handler, "client-connected", G_CALLBACK(on_connected), b.get());
    GError *err = nullptr;
    if (!umockdev_testbed_attach_ioctl(tb, node.c_str(), b->handler, &err)) {
        error = "cannot attach " + node + ": " + (err ? err->message : "unknown error");
        if (err)
            g_error_free(err);
        g_object_unref(b->handler);
        return false;
    }
    std::lock_guard<std::mutex> lock(mu);
    bindings.push_back(std::move(b));
    return true;
}

/* The shelves that reboot with the enclosure go when it goes and come back
 * when it does. */
void Host::Impl::follow_enclosure()
{
    const bool away = enc->resetting();
    for (Device &d : devices) {
        if (!d.follows)
            continue;
        // Both branches test the shelf's state first, since this runs on every poll and must not
        // start or end the same reset twice. The shelf does not time its own return: end_reset()
        // is called once the enclosure is back.
        if (away && !d.shelf->vanished())
            d.shelf->schedule_reset(UINT32_MAX, enc->reappear_node());
        else if (!away && d.shelf->resetting())
            d.shelf->end_reset();
    }
}

void Host::Impl::sync()
{
    std::lock_guard<std::mutex> serial(sync_mu);
    if (!enc)
        return;
    follow_enclosure();
    // Work put off until mu is released: attach() takes mu itself, and the probe runs a command on
    // the shelf.
    std::vector<std::pair<std::string, size_t>> to_attach;
    std::vector<Enclosure *> probe;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (size_t i = 0; i < devices.size(); ++i) {
            Device &e = devices[i];
            if (!e.shelf)
                continue;
            const bool vanished = e.shelf->vanished();
            const uint32_t inc = e.shelf->incarnation();
            // The second condition catches a shelf that went and came back between two passes. It
            // is removed here and added again by the next block in the same pass, so old
            // descriptors still lose their device. The removal comes first because it needs the
            // old numbers in e.tree.
            if (e.present && (vanished || inc != e.incarnation)) {
                tree->remove(e.tree);
                e.present = false;
                if (e.enclosure)
                    inquiries_in_reset = 0;
                write_proc_locked();
            }
            if (!e.present && !vanished) {
                if (inc != e.incarnation && (e.shelf->reappear_node() || opts.reset_new_node)) {
                    // The old node stays held by descriptors still open on it,
                    // and the HBA finds the rebooted expander as a new target.
                    e.tree.sg_index = next_sg++;
                    e.tree.target = next_target++;
                }
                // Recorded even if the add below fails. The next pass then sees equal counts and
                // tries again with the same node and target, without using up new numbers.
                e.incarnation = inc;
                // Read again because the shelf may identify itself differently after a reset, for
                // example with another revision. Type and SAS address are left as they were.
                const Identity id = e.shelf->identity();
                e.tree.vendor = id.vendor;
                e.tree.model = id.product;
                e.tree.rev = id.revision;
                e.tree.inquiry_version = id.version;
                if (tree->add(e.tree, &error)) {
                    e.present = true;
                    to_attach.emplace_back("/dev/" + e.tree.sg_name(), i);
                    // A count of 0 means the shelf has not come back from a reset, so its first
                    // appearance is not probed.
                    if (opts.ses_driver_probe && inc != 0)
                        probe.push_back(e.shelf);
                }
                write_proc_locked();
            }
        }
    }
    for (const auto &[node, i] : to_attach)
        attach(node, i);
    for (Enclosure *shelf : probe) {
        ScsiRequest tur;
        // Six zero bytes are the CDB of TEST UNIT READY, operation code 00h. The response is
        // dropped; what matters is that the shelf has already had one command when a program sends
        // its first.
        tur.cdb.assign(6, 0);
        shelf->execute(tur);
    }
}

void Host::Impl::on_connected(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer user)
{
    auto *b = static_cast<Binding *>(user);
    b->impl->connected(*b, c);
}

gboolean Host::Impl::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer user)
{
    auto *b = static_cast<Binding *>(user);
    // The requester blocks until completion: whatever happens, complete.
    try {
        // The catch also keeps exceptions from unwinding through the C frames of GLib that call
        // this handler.
        b->impl->ioctl(*b, c);
    } catch (...) {
        umockdev_ioctl_client_complete(c, -1, EIO);
    }
    return TRUE;
}

void Host::Impl::connected(Binding &b, UMockdevIoctlClient *c)
{
    // Making the record on connection ties it to the incarnation that was opened. Made at the
    // first ioctl, it could pick up a later one and keep a dead descriptor alive.
    std::lock_guard<std::mutex> lock(mu);
    client_locked(b, c);
}

/* The record of a client, made at its first sight: the enclosure's
 * incarnation it opened, and the access mode of its descriptor (the newest
 * open descriptor on the node that no live client claims yet). */
Host::Impl::Client Host::Impl::client_locked(Binding &b, UMockdevIoctlClient *c)
{
    auto it = clients.find(c);
    if (it != clients.end())
        return it->second;
    // Clients that have gone are dropped before a new one is recorded. A process may get the same
    // descriptor number again, and the old record would make it look claimed.
    for (auto i = clients.begin(); i != clients.end();) {
        if (!umockdev_ioctl_client_get_connected(i->first)) {
            g_object_unref(i->first);
            i = clients.erase(i);
        } else {
            ++i;
        }
    }
    Client cl;
    cl.incarnation = devices[b.device].shelf ? devices[b.device].shelf->incarnation() : 0;
    cl.reserve = std::make_shared<std::vector<uint8_t>>(kSgDefReservedSize, 0);
    const OpenFile *pick = nullptr;
    // The file a client has open lies under the testbed root, so root and node together give the
    // path to look for.
    const auto files = open_files_of(root + b.node);
    for (const auto &f : files) {
        // A process gets a record per descriptor: if it holds the node on 3 and 5 and 3 is
        // claimed, the new client is matched with 5. Among several unclaimed ones the highest
        // number is taken as the newest.
        bool claimed = false;
        for (const auto &[other, info] : clients)
            if (info.pid == f.pid && info.fd == f.fd)
                claimed = true;
        if (!claimed && (!pick || f.fd > pick->fd))
            pick = &f;
    }
    if (pick) {
        cl.read_only = pick->read_only;
        cl.pid = pick->pid;
        cl.fd = pick->fd;
    }
    // The map keeps its own reference, so the address cannot be reused for another client while it
    // serves as a key.
    g_object_ref(c);
    clients.emplace(c, cl);
    return cl;
}

void Host::Impl::ioctl(Binding &b, UMockdevIoctlClient *c)
{
    const gulong request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(c);
    // A shelf whose time away is over is back before any request of the host
    // is served: the host's view never lags a program's requests, however
    // busy the machine keeps the monitor thread.
    sync();
    Client cl;
    Device dev;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Both are copied so that the command can run without mu. The copy of the client shares
        // the reserve buffer with the stored record through its pointer.
        cl = client_locked(b, c);
        dev = devices[b.device];
    }
    // A descriptor of a device that went away stays dead, also once the
    // device is back: the kernel made a new device for it.
    if (dev.shelf && (dev.shelf->vanished() || cl.incarnation != dev.shelf->incarnation())) {
        umockdev_ioctl_client_complete(c, -1, ENODEV);
        return;
    }

    auto resolve = [&](size_t len) { return resolve_at(arg, 0, len); };
    // Completes the request on each of its paths, so a caller has to return straight afterwards
    // and must not complete again.
    auto put_int = [&](int v) {
        UMockdevIoctlData *d = resolve(sizeof v);
        if (!d) {
            umockdev_ioctl_client_complete(c, -1, EFAULT);
            return;
        }
        put_field(d, 0, v);
        g_object_unref(d);
        umockdev_ioctl_client_complete(c, 0, 0);
    };

    switch (request) {
    case SG_IO: {
        UMockdevIoctlData *hd = resolve(sizeof(sg_io_hdr_t));
        if (!hd) {
            umockdev_ioctl_client_complete(c, -1, EFAULT);
            return;
        }
        sg_io_hdr_t hdr;
        std::memcpy(&hdr, hd->data, sizeof hdr);
        int err = 0;
        int opcode = -1;
        {
            // The block makes mem release the buffers it resolved before hd, which it borrows, is
            // released further down.
            ClientMemory mem(hd);
            SgCaller caller{cl.read_only, !unprivileged.load()};
            err = sg_io(hdr, mem, *dev.target, caller, opts.limits, cl.reserve.get());
            opcode = mem.opcode();
        }
        // 0x12 is INQUIRY, and one sent to any device on the host counts. The request is still
        // open here, so a returning enclosure is in the tree before the requester sees the answer.
        if (opcode == 0x12)
            saw_inquiry();
        // Only the members a command reports back are written; the requester's pointers and
        // lengths stay untouched. On an error the header is left as it was.
        if (err == 0) {
            put_field(hd, offsetof(sg_io_hdr_t, status), hdr.status);
            put_field(hd, offsetof(sg_io_hdr_t, masked_status), hdr.masked_status);
            put_field(hd, offsetof(sg_io_hdr_t, msg_status), hdr.msg_status);
            put_field(hd, offsetof(sg_io_hdr_t, sb_len_wr), hdr.sb_len_wr);
            put_field(hd, offsetof(sg_io_hdr_t, host_status), hdr.host_status);
            put_field(hd, offsetof(sg_io_hdr_t, driver_status), hdr.driver_status);
            put_field(hd, offsetof(sg_io_hdr_t, resid), hdr.resid);
            put_field(hd, offsetof(sg_io_hdr_t, duration), hdr.duration);
            put_field(hd, offsetof(sg_io_hdr_t, info), hdr.info);
        }
        g_object_unref(hd);
        // A command that made the enclosure vanish shows in /dev, /sys and
        // /proc before the caller sees its answer.
        if (dev.shelf) {
            // Ending the reset before sync() lets a single pass take the old node away and bring
            // the enclosure back.
            if (dev.enclosure && opts.reset_back_at_once && enc->resetting())
                enc->end_reset();
            sync();
        }
        umockdev_ioctl_client_complete(c, err ? -1 : 0, err);
        return;
    }
    case SG_GET_VERSION_NUM:
        put_int(kSgVersionNum);
        return;
    case SG_GET_SCSI_ID: {
        UMockdevIoctlData *d = resolve(sizeof(struct sg_scsi_id));
        if (!d) {
            umockdev_ioctl_client_complete(c, -1, EFAULT);
            return;
        }
        // Zeroed first, because the whole structure is copied to the requester, including the
        // members not set here.
        sg_scsi_id id{};
        id.host_no = dev.tree.host;
        id.channel = dev.tree.channel;
        id.scsi_id = dev.tree.target;
        id.lun = dev.tree.lun;
        id.scsi_type = dev.tree.type;
        id.h_cmd_per_lun = 7;
        id.d_queue_depth = static_cast<short>(dev.tree.type == 0 ? 254 : 1);
        std::memcpy(d->data, &id, sizeof id);
        g_object_unref(d);
        umockdev_ioctl_client_complete(c, 0, 0);
        return;
    }
    case SG_GET_RESERVED_SIZE:
        put_int(static_cast<int>(cl.reserve->size()));
        return;
    case SG_SET_RESERVED_SIZE: {
        // A new size gets a new, zeroed buffer: at most what one transfer
        // may carry, in whole 512-byte blocks.
        UMockdevIoctlData *d = resolve(sizeof(int));
        int want = 0;
        if (d) {
            std::memcpy(&want, d->data, sizeof want);
            g_object_unref(d);
        }
        // d has been released by now and is only tested as a flag: null means the argument could
        // not be reached, EFAULT, while a negative size gives EINVAL.
        if (!d || want < 0) {
            umockdev_ioctl_client_complete(c, -1, d ? EINVAL : EFAULT);
            return;
        }
        size_t size = std::min<size_t>(static_cast<size_t>(want), opts.limits.max_transfer);
        // Rounds up to whole blocks: 1000 becomes (1000 + 511) / 512 = 2 blocks, 1024 bytes, while
        // 0 stays 0.
        size = (size + 511) / 512 * 512;
        // An unchanged size keeps the buffer's content. The vector is changed in place, so the
        // stored client record sees the new size as well.
        if (size != cl.reserve->size())
            cl.reserve->assign(size, 0);
        umockdev_ioctl_client_complete(c, 0, 0);
        return;
    }
    case SG_EMULATED_HOST:
        put_int(0);
        return;
    case SG_GET_TIMEOUT:
        // The sg default (60 s) in USER_HZ ticks, as the return value.
        umockdev_ioctl_client_complete(c, 60 * kUserHz, 0);
        return;
    default:
        umockdev_ioctl_client_complete(c, -1, ENOTTY);
        return;
    }
}

Host::Host(const std::string &profile) : Host([&] {
      HostOptions o;
      o.profile = profile;
      return o;
  }())
{
}

Host::Host(HostOptions opts) : Host(nullptr, std::move(opts)) {}

Host::Host(std::unique_ptr<Enclosure> enclosure, HostOptions opts) : impl_(std::make_unique<Impl>())
{
    // Both are in place before setup() reads them. The options must already be at their final
    // address, since setup() keeps pointers to the elements of extra. A failed setup shows in ok()
    // and error().
    impl_->opts = std::move(opts);
    impl_->enc = std::move(enclosure);
    impl_->ok = impl_->setup();
}

Host::~Host()
{
    // The monitor is joined first, because its sync() uses the testbed and the tree. The handlers
    // are released while their Bindings still exist, as those go with Impl after this body. The
    // tests cover a setup() that stopped early, before the testbed, root or thread existed.
    Impl &m = *impl_;
    m.stop = true;
    if (m.monitor.joinable())
        m.monitor.join();
    if (m.tb)
        g_object_unref(m.tb);   // stops the worker thread, unsets UMOCKDEV_DIR
    for (auto &[c, info] : m.clients)
        g_object_unref(c);
    for (auto &b : m.bindings)
        g_object_unref(b->handler);
    if (!m.root.empty()) {
        std::error_code ec;
        fs::remove_all(m.root, ec);
    }
}

bool Host::ok() const { return impl_->ok; }
const std::string &Host::error() const { return impl_->error; }
// Needs an enclosure to exist, so check ok() first: after a profile that failed to load there is
// none to refer to.
Enclosure &Host::enclosure() { return *impl_->enc; }
Enclosure *Host::extra_shelf(size_t k)
{
    // Null is returned both for an index out of range and for an extra device without a profile,
    // which has no Enclosure behind it.
    if (k >= impl_->opts.extra.size())
        return nullptr;
    const auto it = impl_->extra_shelves.find(&impl_->opts.extra[k]);
    return it == impl_->extra_shelves.end() ? nullptr : it->second;
}
std::vector<LogEntry> Host::log() const { return impl_->enc ? impl_->enc->log() : std::vector<LogEntry>{}; }
void Host::clear_log()
{
    if (impl_->enc)
        impl_->enc->clear_log();
}
std::string Host::root() const { return impl_->root; }

std::vector<std::string> Host::environment() const { return {"UMOCKDEV_DIR=" + impl_->root}; }

std::string Host::enclosure_node() const
{
    // The node can change with each comeback, so callers should ask again after a reset. The
    // string is empty while the enclosure is out of the tree.
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->devices.empty() || !impl_->devices[impl_->enc_index].present)
        return "";
    return "/dev/" + impl_->devices[impl_->enc_index].tree.sg_name();
}

HostDevice Host::Impl::info(size_t i) const
{
    const auto &d = devices[i];
    HostDevice h;
    h.sg_node = "/dev/" + d.tree.sg_name();
    h.block_node = d.tree.disk.empty() ? "" : "/dev/" + d.tree.disk;
    h.host = d.tree.host;
    h.channel = d.tree.channel;
    h.target = d.tree.target;
    h.lun = d.tree.lun;
    h.type = d.tree.type;
    h.present = d.present;
    return h;
}

HostDevice Host::enclosure_device() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->devices.empty() ? HostDevice{} : impl_->info(impl_->enc_index);
}

std::vector<HostDevice> Host::disks() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<HostDevice> out;
    // The block device name marks a disk: extra devices and shelves have none, even where a Disk
    // model answers for them.
    for (size_t i = 0; i < impl_->devices.size(); ++i)
        if (!impl_->devices[i].tree.disk.empty())
            out.push_back(impl_->info(i));
    return out;
}

std::vector<HostDevice> Host::devices() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<HostDevice> out;
    for (size_t i = 0; i < impl_->devices.size(); ++i)
        out.push_back(impl_->info(i));
    return out;
}

uint32_t Host::disk_commands() const
{
    // Counts the ordinary disks but not the extra devices. mu is not needed, as the list does not
    // change after setup().
    uint32_t n = 0;
    for (const auto &d : impl_->disk_targets)
        n += d->commands();
    return n;
}

// ioctl() reads the flag for each SG_IO, so the change also applies to descriptors that are
// already open.
void Host::set_unprivileged(bool on) { impl_->unprivileged = on; }

// Lets a caller bring the tree up to date now instead of waiting for the monitor's next pass.
void Host::sync() { impl_->sync(); }

} // namespace venc
