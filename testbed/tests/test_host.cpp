// The virtual host as a program sees it: device nodes, sysfs, procfs,
// the sg ioctls, the command filter, and the enclosure going away and back.
#include "testbed/host/venc_host_test.h"
#include "testbed/proc/venc_proc.h"
#include "testbed/tests/venc_sg_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

namespace {

using venc_test::sg_cmd;
using venc_test::slurp;

// A directory that cannot be opened gives an empty set, just like an empty one.
std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// readlink adds no terminating null, so the string is built from the returned length. A missing
// path or one that is not a link gives an empty string.
std::string link_of(const std::string &path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Cuts or fills to exactly width, like the text fields of INQUIRY data: "ABC" at width 8 becomes
// "ABC" and five blanks, and a longer text loses its tail.
std::string padded(const std::string &s, size_t width)
{
    std::string out = s.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// stat follows symbolic links, so a dangling link counts as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};
// Byte 4 is the allocation length; its 96 matches the transfer length the tests pass along with
// it.
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 96, 0};
// Byte 1 sets PF (page format) and byte 4 is the parameter list length, which has to match the
// 8-byte page the tests send.
const std::vector<uint8_t> kSendDiag = {0x1D, 0x10, 0, 0, 8, 0};

using HostLayout = venc::HostTest;

TEST_F(HostLayout, SysfsAsARealKernelLaysItOut)
{
    EXPECT_EQ(entries("/sys/class/scsi_generic"), (std::set<std::string>{"sg0", "sg1", "sg2"}));
    // The class entry is a link into the device tree, and 0:0:0:0 in its target stands for host,
    // channel, target and LUN.
    EXPECT_NE(link_of("/sys/class/scsi_generic/sg0").find("/host0/target0:0:0/0:0:0:0/scsi_generic/sg0"),
              std::string::npos);
    // sysfs prints the peripheral device type in decimal: 13 is 0Dh, enclosure services, and 0 is
    // a direct-access disk.
    EXPECT_EQ(slurp("/sys/class/scsi_generic/sg0/device/type"), "13\n");
    EXPECT_EQ(slurp("/sys/class/scsi_generic/sg1/device/type"), "0\n");
    // 21 is the Linux major number of the SCSI generic driver, and the minor is the sg number.
    EXPECT_EQ(slurp("/sys/class/scsi_generic/sg0/dev"), "21:0\n");
    const std::string vendor = slurp("/sys/class/scsi_generic/sg0/device/vendor");
    const std::string model = slurp("/sys/class/scsi_generic/sg0/device/model");
    EXPECT_EQ(vendor.size(), 9u) << "8 blank-padded characters and a newline";
    EXPECT_EQ(model.size(), 17u);
    EXPECT_EQ(vendor, padded(enclosure().identity().vendor, 8) + "\n");

    // The enclosure's 0:0:0:0 must not be here, as it is no disk. The addresses tie sg1 to sda and
    // sg2 to sdb.
    EXPECT_EQ(entries("/sys/class/scsi_disk"), (std::set<std::string>{"0:0:1:0", "0:0:2:0"}));
    EXPECT_EQ(entries("/sys/class/scsi_disk/0:0:1:0/device/block"), std::set<std::string>{"sda"});
    EXPECT_EQ(entries("/sys/class/scsi_disk/0:0:2:0/device/block"), std::set<std::string>{"sdb"});
    // Counted in 512-byte sectors: 7814037168 * 512 = 4000787030016 bytes, a 4 TB disk.
    EXPECT_EQ(slurp("/sys/block/sda/size"), "7814037168\n");
    EXPECT_EQ(link_of("/dev/root"), "sda1");
    EXPECT_TRUE(exists("/dev/sda1"));
}

TEST_F(HostLayout, DeviceNodesAreCharAndBlockDevices)
{
    struct stat st;
    ASSERT_EQ(stat("/dev/sg0", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 21u);
    EXPECT_EQ(minor(st.st_rdev), 0u);
    ASSERT_EQ(stat("/dev/sdb", &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 8u);
    // A disk owns 16 minors, the whole device and up to 15 partitions, so sda starts at 0 and sdb
    // at 16.
    EXPECT_EQ(minor(st.st_rdev), 16u);
}

TEST_F(HostLayout, ProcScsiListsEveryDeviceInTheKernelsFormat)
{
    const std::string text = slurp("/proc/scsi/scsi");
    const venc::Identity id = enclosure().identity();
    const std::string expected_enclosure = "Attached devices:\n"
                                           "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"
                                           "  Vendor: " + padded(id.vendor, 8) + " Model: " + padded(id.product, 16) +
                                           " Rev: " + padded(id.revision, 4) + "\n"
                                           "  Type:   Enclosure                        ANSI  SCSI revision: 06\n";
    // Comparing the start of the text also pins the order: the heading comes first, then the
    // enclosure at target 0.
    EXPECT_EQ(text.substr(0, expected_enclosure.size()), expected_enclosure);
    // The blanks are part of the format. The 7-character vendor gets one blank as padding to 8 and
    // one as separator; the 12-character model gets four and one.
    EXPECT_NE(text.find("Host: scsi0 Channel: 00 Id: 02 Lun: 00\n"
                        "  Vendor: SEAGATE  Model: ST4000NM0023     Rev: 0004\n"
                        "  Type:   Direct-Access                    ANSI  SCSI revision: 06\n"),
              std::string::npos)
        << text;
}

class HostWithoutProcScsi : public venc::HostTest {
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.proc_scsi = false;
        return o;
    }
};

TEST_F(HostWithoutProcScsi, HasSysfsButNoProcScsi)
{
    EXPECT_FALSE(exists(host().root() + "/proc/scsi/scsi"));
    // Where the real kernel has its own file, that one shows through; ours never.
    EXPECT_EQ(slurp("/proc/scsi/scsi").find(enclosure().identity().product.substr(0, 16)), std::string::npos);
    // Switching off the procfs file must leave sysfs alone: the enclosure and both disks are still
    // listed.
    EXPECT_EQ(entries("/sys/class/scsi_generic").size(), 3u);
}

TEST(HostInquiryVersion, ProcAndSysfsShowTheStandardTheEnclosureClaims)
{
    // The kernel's scsi_level is the INQUIRY version plus one from SCSI-2 on;
    // /proc/scsi/scsi prints it less one again.
    struct Case {
        int version;
        const char *scsi_level;
        const char *revision;
    } cases[] = {{6, "7\n", "06"}, {3, "4\n", "03"}, {0, "0\n", "00"}};
    // Version 0 is the edge case: nothing is added for scsi_level, and the printed revision stays
    // 00 instead of dropping below zero.
    for (const Case &c : cases) {
        std::string err;
        // The JSON text is split at the number so that a round can put in its own version; the
        // rest is a bare identity.
        auto enc = venc::load_profile_text(
            R"({"identity": {"vendor": "V", "product": "P", "revision": "1"}, "inquiry": {"version": )" +
                std::to_string(c.version) + "}}",
            &err);
        ASSERT_TRUE(enc) << err;
        // Built in the loop because the version is part of the profile. The host is destroyed at
        // the end of the round, before the next one takes over the same /dev and /sys paths.
        venc::Host host(std::move(enc), {});
        ASSERT_TRUE(host.ok()) << host.error();
        EXPECT_EQ(slurp("/sys/class/scsi_generic/sg0/device/scsi_level"), c.scsi_level) << c.version;
        EXPECT_NE(slurp("/proc/scsi/scsi").find(std::string("Enclosure                        ANSI  SCSI revision: ") +
                                                c.revision + "\n"),
                  std::string::npos)
            << c.version << "\n" << slurp("/proc/scsi/scsi");
        int fd = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        auto r = sg_cmd(fd, kInquiry, 96);
        ASSERT_EQ(r.ret, 0);
        // Byte 2 of the INQUIRY data is the raw version, from which both files above derive their
        // numbers.
        EXPECT_EQ(r.data[2], c.version) << "INQUIRY claims the same";
        close(fd);
    }
}

using HostIoctl = venc::HostTest;

TEST_F(HostIoctl, AnswersTheSgQueriesAndRefusesUnknownRequests)
{
    int fd = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int version = 0;
    ASSERT_EQ(ioctl(fd, SG_GET_VERSION_NUM, &version), 0);
    // The sg driver packs its version as major * 10000 + minor * 100 + revision, so 30536 reads as
    // 3.5.36.
    EXPECT_EQ(version, 30536);
    sg_scsi_id id{};
    ASSERT_EQ(ioctl(fd, SG_GET_SCSI_ID, &id), 0);
    EXPECT_EQ(id.host_no, 0);
    EXPECT_EQ(id.scsi_id, 0);
    EXPECT_EQ(id.scsi_type, 13);
    // Cleared so that a value left by an earlier call cannot pass for this one's answer.
    errno = 0;
    EXPECT_EQ(ioctl(fd, 0x5401 /* TCGETS */, &version), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);

    int disk = open("/dev/sg2", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(disk, 0);
    // The same structure is filled again, so the values checked next must differ from the
    // enclosure's: target 2 instead of 0, type 0 instead of 13.
    ASSERT_EQ(ioctl(disk, SG_GET_SCSI_ID, &id), 0);
    EXPECT_EQ(id.scsi_id, 2);
    EXPECT_EQ(id.scsi_type, 0);
    auto r = sg_cmd(disk, kInquiry, 96);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.data[0], 0x00) << "a disk answers INQUIRY as a disk";
    // Bytes 8 to 15 hold the vendor, padded with a blank to 8 characters.
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "SEAGATE ");
    // Its device identification page names the logical unit: binary NAA,
    // association 0.
    auto ids = sg_cmd(disk, {0x12, 0x01, 0x83, 0x00, 0xFF, 0x00}, 255);
    ASSERT_EQ(ids.ret, 0);
    // The page header takes bytes 0 to 3 and the first designator starts at byte 4: code set, then
    // association and type, a reserved byte, the length, and from byte 8 the name. The upper half
    // of the name's first byte is its NAA.
    EXPECT_EQ(ids.data[1], 0x83);
    EXPECT_EQ(ids.data[4], 0x01) << "code set binary, no protocol";
    EXPECT_EQ(ids.data[5], 0x03) << "logical unit, NAA";
    EXPECT_EQ(ids.data[8] >> 4, 5) << "NAA 5";
    close(disk);
    // The log holds what the enclosure was sent. The host answers the queries on sg0 by itself,
    // and the disk's INQUIRY commands do not belong there.
    EXPECT_TRUE(log().empty()) << "nothing reached the enclosure";
}

TEST_F(HostIoctl, SgIoReachesTheEnclosureWithTheCallersBytes)
{
    int fd = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto r = sg_cmd(fd, kInquiry, 96);
    ASSERT_EQ(r.ret, 0) << strerror(r.err);
    EXPECT_EQ(r.hdr.status, 0);
    // The mask drops the peripheral qualifier in the upper three bits and leaves the device type.
    EXPECT_EQ(r.data[0] & 0x1f, 0x0D);
    EXPECT_EQ(r.data[6] & 0x40, 0x40) << "EncServ";
    auto lg = log();
    ASSERT_EQ(lg.size(), 1u);
    // The log must show the CDB unchanged and the caller's own transfer length, not the size of
    // the answer.
    EXPECT_EQ(lg[0].cdb, kInquiry);
    EXPECT_EQ(lg[0].dxfer_len, 96u);

    // A version-4 header is refused by the driver before the enclosure.
    sg_io_hdr_t bad = r.hdr;
    // The header is a copy of one that just worked, so interface_id alone can be the cause of the
    // refusal.
    bad.interface_id = 'Q';
    errno = 0;
    EXPECT_EQ(ioctl(fd, SG_IO, &bad), -1);
    EXPECT_EQ(errno, ENOSYS);
    // Still the one INQUIRY from before: the refused request left no trace in the enclosure's log.
    EXPECT_EQ(log().size(), 1u);
    close(fd);
}

TEST_F(HostIoctl, BytesPastTheAnswerComeFromTheDescriptorsReserveBuffer)
{
    // Both commands allow 1000h = 4096 bytes, as much as the transfer, so an answer ends where its
    // page ends and not at the allocation length.
    const std::vector<uint8_t> status_page = {0x1C, 0x01, 0x02, 0x10, 0x00, 0x00};
    const std::vector<uint8_t> serial = {0x12, 0x01, 0x80, 0x10, 0x00, 0x00};
    int fd = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int size = 0;
    ASSERT_EQ(ioctl(fd, SG_GET_RESERVED_SIZE, &size), 0);
    EXPECT_EQ(size, 32768);

    auto longer = sg_cmd(fd, status_page, 4096);
    ASSERT_EQ(longer.ret, 0);
    // resid is the part of the request that was not filled, so the difference is the length of the
    // answer: a resid of 3796 would mean 300 bytes.
    const size_t n1 = 4096 - static_cast<size_t>(longer.hdr.resid);
    auto shorter = sg_cmd(fd, serial, 4096);
    ASSERT_EQ(shorter.ret, 0);
    const size_t n2 = 4096 - static_cast<size_t>(shorter.hdr.resid);
    // The long answer has to come first and be longer. With n2 equal to n1 the comparison below
    // would cover no bytes and pass without proving anything.
    ASSERT_LT(n2, n1);
    // With n1 = 300 and n2 = 20, bytes 0 to 19 are the serial number page, 20 to 299 are left over
    // from the status page, and 300 to 4095 were never written.
    EXPECT_TRUE(std::equal(shorter.data.begin() + n2, shorter.data.begin() + n1, longer.data.begin() + n2))
        << "page 02h shows past the serial number page";
    EXPECT_TRUE(std::all_of(shorter.data.begin() + n1, shorter.data.end(), [](uint8_t b) { return b == 0; }))
        << "never used since open: zero";

    // Another descriptor has a buffer of its own.
    int other = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    auto fresh = sg_cmd(other, serial, 4096);
    ASSERT_EQ(fresh.ret, 0);
    // The same command on the new descriptor has zeros right from n2, where the first one showed
    // the old page.
    EXPECT_TRUE(std::all_of(fresh.data.begin() + n2, fresh.data.end(), [](uint8_t b) { return b == 0; }));

    // A transfer larger than a shrunk reserve buffer gets zeroed pages.
    int want = 1000;
    ASSERT_EQ(ioctl(fd, SG_SET_RESERVED_SIZE, &want), 0);
    ASSERT_EQ(ioctl(fd, SG_GET_RESERVED_SIZE, &size), 0);
    // The request for 1000 is rounded up and read back as 1024, still well below the 4096 bytes of
    // the next transfers.
    EXPECT_EQ(size, 1024);
    // The long page runs again first, so that leftovers would show in the next answer if the
    // buffer were shared.
    ASSERT_EQ(sg_cmd(fd, status_page, 4096).ret, 0);
    auto big = sg_cmd(fd, serial, 4096);
    ASSERT_EQ(big.ret, 0);
    EXPECT_TRUE(std::all_of(big.data.begin() + n2, big.data.end(), [](uint8_t b) { return b == 0; }));
    close(other);
    close(fd);
}

TEST_F(HostIoctl, ARequesterDyingMidCommandLeavesTheHostServing)
{
    // umockdev cannot hand back EFAULT for a wild pointer: the requester is
    // aborted instead (the driver model's own tests cover EFAULT). The host
    // must keep serving everyone else.
    const auto child = venc::proc::run({VENC_WILD_REQUESTER, "/dev/sg0"});
    // The requester runs as a process of its own because it is expected to abort, which would
    // otherwise take the test along. Its exit status is not checked, just that it ended in time.
    EXPECT_FALSE(child.timed_out) << "the host never completed the requester's command";

    int fd = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto r = sg_cmd(fd, kInquiry, 96);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.data[0] & 0x1f, 0x0D);
    // Looks at the last entry and not at the count, so it does not matter whether the aborted
    // command was logged before ours.
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back().dxfer_len, 96u);
    close(fd);
}

class HostUnprivileged : public venc::HostTest {
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.unprivileged = true;
        return o;
    }
};

TEST_F(HostUnprivileged, ReadOnlyDescriptorGetsEpermForSendDiagnostic)
{
    // A page 02h whose length field says 4: with the 4-byte header that makes the 8 bytes
    // announced in kSendDiag.
    const std::vector<uint8_t> page = {0x02, 0x00, 0x00, 0x04, 0, 0, 0, 0};
    int ro = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(ro, 0);
    auto r = sg_cmd(ro, kSendDiag, 0, &page);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.err, EPERM);
    EXPECT_TRUE(log().empty()) << "the filter stops it before the enclosure";
    // Reading stays allowed through the same descriptor.
    EXPECT_EQ(sg_cmd(ro, {0x1C, 0x01, 0x00, 0x01, 0x00, 0x00}, 256).ret, 0);

    // A read-write descriptor is not filtered.
    int rw = open("/dev/sg0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(rw, 0);
    EXPECT_EQ(sg_cmd(rw, kSendDiag, 0, &page).ret, 0);
    // Root again: the read-only descriptor passes too.
    host().set_unprivileged(false);
    EXPECT_EQ(sg_cmd(ro, kSendDiag, 0, &page).ret, 0);
    auto lg = log();
    // The page read, the send through rw and the send after privileges came back; the refused one
    // is missing. Entry 1 is therefore the rw send, and its data must have arrived intact.
    ASSERT_EQ(lg.size(), 3u);
    EXPECT_EQ(lg[1].cdb, kSendDiag);
    EXPECT_EQ(lg[1].data_out, page);
    close(rw);
    close(ro);
}

class HostReset : public venc::HostTest {
protected:
    // options() reads this, so it must have its value before the base SetUp builds the host.
    bool new_node = false;
    venc::ManualClock clock_;
    void SetUp() override
    {
        HostTest::SetUp();
        // From here the enclosure's time moves just when a test advances clock_, which makes the
        // 20-second limit exact.
        enclosure().set_clock(clock_.clock());
    }
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.faults = {new_node ? "tur=reset:20:newnode" : "tur=reset:20"};
        // No ses driver: the unit attention of the comeback waits for us.
        o.ses_driver_probe = false;
        return o;
    }
};

TEST_F(HostReset, EnclosureVanishesAndComesBackUnderTheSameNode)
{
    int old = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(old, 0);
    ASSERT_EQ(sg_cmd(old, kTur, 0).ret, 0) << "the reset command itself is answered";
    host().sync();
    EXPECT_EQ(node(), "");
    EXPECT_FALSE(exists("/dev/sg0"));
    // The disks keep their numbers; losing sg0 does not renumber the others.
    EXPECT_EQ(entries("/sys/class/scsi_generic"), (std::set<std::string>{"sg1", "sg2"}));
    EXPECT_EQ(slurp("/proc/scsi/scsi").find("Id: 00"), std::string::npos);
    auto gone = sg_cmd(old, kTur, 0);
    EXPECT_EQ(gone.ret, -1);
    EXPECT_EQ(gone.err, ENODEV);

    // Both sides of the limit are tried: 19 seconds is still away, and one more makes 20 and
    // brings the node back.
    clock_.advance_s(19);
    host().sync();
    EXPECT_EQ(node(), "") << "still away within the reset's 20 seconds";
    clock_.advance_s(1);
    host().sync();
    EXPECT_EQ(node(), "/dev/sg0");
    EXPECT_TRUE(exists("/dev/sg0"));
    EXPECT_NE(slurp("/proc/scsi/scsi").find("Id: 00"), std::string::npos);
    // The old descriptor belonged to the device that went away.
    EXPECT_EQ(sg_cmd(old, kTur, 0).err, ENODEV);
    close(old);
    int fresh = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fresh, 0);
    auto ua = sg_cmd(fresh, kTur, 0);
    ASSERT_EQ(ua.ret, 0);
    // Status 02h is CHECK CONDITION. In fixed-format sense data byte 12 is the additional sense
    // code, and 29h reports a power on or reset.
    EXPECT_EQ(ua.hdr.status, 0x02) << "a unit attention after the reset";
    EXPECT_EQ(ua.sense[12], 0x29);
    close(fresh);
}

class HostResetNewNode : public HostReset {
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, or the host would get the fault without "newnode".
        new_node = true;
        HostReset::SetUp();
    }
};

TEST_F(HostResetNewNode, EnclosureComesBackAsAnotherSgNodeAndTarget)
{
    int old = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(old, 0);
    ASSERT_EQ(sg_cmd(old, kTur, 0).ret, 0);
    clock_.advance_s(20);
    host().sync();
    // sg0 to sg2 were in use before the reset, so the enclosure gets the next number, and its
    // target id becomes 3 as well.
    EXPECT_EQ(node(), "/dev/sg3");
    EXPECT_FALSE(exists("/dev/sg0"));
    EXPECT_EQ(entries("/sys/class/scsi_generic"), (std::set<std::string>{"sg1", "sg2", "sg3"}));
    EXPECT_EQ(slurp("/sys/class/scsi_generic/sg3/device/type"), "13\n");
    EXPECT_NE(slurp("/proc/scsi/scsi").find("Id: 03"), std::string::npos);
    int fd = open("/dev/sg3", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    sg_scsi_id id{};
    ASSERT_EQ(ioctl(fd, SG_GET_SCSI_ID, &id), 0);
    EXPECT_EQ(id.scsi_id, 3);
    // A descriptor of the old device stays dead although the enclosure is back under another name.
    EXPECT_EQ(sg_cmd(old, kTur, 0).err, ENODEV);
    close(fd);
    close(old);
}

/* A reset that ends on an event: the k-th INQUIRY the host sees on any of
 * its nodes, as a program's search reads every device's serial; /dev, /sys
 * and /proc follow inside the commands themselves, with no sync() call. */
class HostResetOnInquiry : public venc::HostTest {
protected:
    venc::ManualClock clock_;
    void SetUp() override
    {
        HostTest::SetUp();
        enclosure().set_clock(clock_.clock());
    }
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.faults = {"tur=reset:1000000"};
        // The third INQUIRY ends the reset, whatever the clock says about the 1000000 seconds in
        // the fault above.
        o.reset_end_inquiry = 3;
        o.reset_new_node = true;
        // A processor device listed before the enclosure.
        venc::ExtraDevice bridge;
        // Being first in the list, this device takes sg0 and target 0, and the enclosure moves to
        // sg1 and target 1.
        bridge.before = true;
        o.extra = {bridge};
        return o;
    }
};

TEST_F(HostResetOnInquiry, TheThirdInquiryBringsTheEnclosureBackAsAnotherNode)
{
    const auto before = host().devices();
    // The added processor device (type 03h), the enclosure and the two disks.
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[0].sg_node, "/dev/sg0");
    EXPECT_EQ(before[0].type, 0x03);
    EXPECT_EQ(before[1].sg_node, "/dev/sg1");
    EXPECT_EQ(node(), "/dev/sg1");

    int enc = open("/dev/sg1", O_RDONLY | O_NONBLOCK);
    int bridge = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(enc, 0);
    ASSERT_GE(bridge, 0);
    ASSERT_EQ(sg_cmd(enc, kTur, 0).ret, 0);
    EXPECT_EQ(node(), "") << "gone before the reset command's answer returned";
    EXPECT_FALSE(exists("/dev/sg1"));
    EXPECT_EQ(slurp("/proc/scsi/scsi").find("Id: 01"), std::string::npos);

    // Twice the length given in the fault: time alone must not end a reset that waits for an
    // INQUIRY.
    clock_.advance_s(2000000);
    for (int k = 1; k <= 2; ++k) {
        // The INQUIRY goes to another device than the one being waited for, as the count covers
        // all nodes of the host.
        const auto r = sg_cmd(bridge, kInquiry, 96);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(r.data[0], 0x03);
        EXPECT_EQ(node(), "") << "still away after INQUIRY " << k;
    }
    // A descriptor of the device that went away stays dead: the kernel
    // refuses its command, no device sees it.
    EXPECT_EQ(sg_cmd(enc, kInquiry, 96).err, ENODEV);
    // The refused INQUIRY did not count. Otherwise it would have been the third, and the enclosure
    // would be back already.
    EXPECT_EQ(node(), "");
    ASSERT_EQ(sg_cmd(bridge, kInquiry, 96).ret, 0);
    // sg0 to sg3 were taken before the reset, so the new node is sg4, with target id 4.
    EXPECT_EQ(node(), "/dev/sg4") << "back before the third INQUIRY's answer";
    EXPECT_TRUE(exists("/dev/sg4"));
    EXPECT_EQ(slurp("/sys/class/scsi_generic/sg4/device/type"), "13\n");
    EXPECT_NE(slurp("/proc/scsi/scsi").find("Id: 04"), std::string::npos);

    // The ses driver's probe took the unit attention; the not-ready period
    // of the comeback (5 s) runs on the test's clock.
    int fresh = open("/dev/sg4", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fresh, 0);
    auto nr = sg_cmd(fresh, kTur, 0);
    ASSERT_EQ(nr.ret, 0);
    EXPECT_EQ(nr.hdr.status, 0x02);
    // The low four bits of sense byte 2 are the sense key: 2 is NOT READY, while a unit attention
    // would be 6.
    EXPECT_EQ(nr.sense[2] & 0x0F, 0x02) << "NOT READY, no unit attention";
    clock_.advance_s(5);
    EXPECT_EQ(sg_cmd(fresh, kTur, 0).hdr.status, 0x00);
    const auto turs = venc::filter_log(log(), "tur");
    // In order: the one that triggered the reset, the driver's probe, our NOT READY one and the
    // good one after 5 seconds.
    ASSERT_EQ(turs.size(), 4u) << "the reset's, the probe's and ours";
    // The size check turns missing sense data into 0 and so into a failed comparison, not a read
    // past the end of the vector.
    EXPECT_EQ(turs[1].sense.size() > 12 ? turs[1].sense[12] : 0, 0x29);
    close(fresh);
    close(enc);
    close(bridge);
}

/* A not-ready period after the comeback that ends on the k-th TEST UNIT
 * READY, whatever the time; the reset itself ends once its command is
 * answered. */
TEST(HostResetNotReadyByCount, TheFourthTestUnitReadyIsGood)
{
    std::ifstream in(venc::profile_dir() + "/pmc-jbod.json");
    auto j = nlohmann::json::parse(in);
    // With 0 seconds the time limit is out of play, and the count of three alone decides when the
    // enclosure is ready.
    j["not_ready_after_reset_s"] = 0;
    j["not_ready_after_reset_turs"] = 3;
    std::string err;
    auto enc = venc::load_profile_text(j.dump(), &err);
    ASSERT_TRUE(enc) << err;
    venc::HostOptions o;
    o.faults = {"tur=reset:1000000"};
    // Overrides the 1000000 seconds of the fault, so no clock has to be moved here.
    o.reset_back_at_once = true;
    venc::Host host(std::move(enc), o);
    ASSERT_TRUE(host.ok()) << host.error();

    int old = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(old, 0);
    ASSERT_EQ(sg_cmd(old, kTur, 0).ret, 0);
    // This one fails at the dead descriptor and does not reach the enclosure, so it uses up none
    // of the three counted below.
    EXPECT_EQ(sg_cmd(old, kTur, 0).err, ENODEV) << "the old device went away";
    close(old);
    ASSERT_EQ(host.enclosure_node(), "/dev/sg0") << "back at once";
    int fd = open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // RECEIVE DIAGNOSTIC RESULTS for page 00h with room for 255 bytes, used before and after the
    // count to show that other commands wait for it too.
    const std::vector<uint8_t> rdr = {0x1C, 0x01, 0x00, 0x00, 0xFF, 0x00};
    EXPECT_EQ(sg_cmd(fd, rdr, 255).hdr.status, 0x02) << "not ready: a page read does not count";
    // Three commands are refused and use up the count, so the fourth, after the loop, is the first
    // good one.
    for (int k = 1; k <= 3; ++k) {
        auto r = sg_cmd(fd, kTur, 0);
        ASSERT_EQ(r.hdr.status, 0x02) << "TEST UNIT READY " << k;
        EXPECT_EQ(r.sense[2] & 0x0F, 0x02);
    }
    EXPECT_EQ(sg_cmd(fd, kTur, 0).hdr.status, 0x00);
    EXPECT_EQ(sg_cmd(fd, rdr, 255).hdr.status, 0x00);
    close(fd);
}

using VirtualTime = venc::HostTest;

TEST_F(VirtualTime, SleepsCostAlmostNoRealTime)
{
    timespec v0, v1;
    // The virtual clock is read outside the real one, so its interval encloses the other.
    clock_gettime(CLOCK_MONOTONIC, &v0);
    const uint64_t r0 = venc::proc::real_now_ns();
    sleep(30);
    const uint64_t r1 = venc::proc::real_now_ns();
    clock_gettime(CLOCK_MONOTONIC, &v1);
    // 29 and not 30 leaves room for a sleep measured a shade short, as whole seconds are compared.
    EXPECT_GE(v1.tv_sec - v0.tv_sec, 29) << "the process's own clock saw the whole sleep";
    // At a hundredfold speed 30 seconds take about 0.3 real ones. The limit of 10 allows for a
    // busy machine and still fails if the sleep ran in real time.
    EXPECT_LT(r1 - r0, 10ull * 1000000000ull) << "virtual time is not on (FAKETIME)";
}

} // namespace
