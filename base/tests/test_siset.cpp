/*
 * The SCSI device inventory on emulated hosts: from /proc/scsi/scsi and from
 * sysfs alone, device lists written by hand, the two sysfs layouts of a
 * disk's block device, failing disks, sg nodes that cannot be asked, and
 * the root disk test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/om_info.h"
#include "testbed/host/venc_host_test.h"

namespace {

namespace fs = std::filesystem;

// A copy of the item fields that the tests compare; the name is a std::string, so a list taken
// earlier can be compared after the set has been scanned again. size and text are left out and
// checked separately.
struct Rec {
    std::string name;
    uint32_t host, channel, id, lun;
    uint8_t is_disk;
    bool operator==(const Rec &) const = default;
};

// gtest prints records through this when a comparison fails. is_disk goes through int because a
// uint8_t would be written as a character.
std::ostream &operator<<(std::ostream &o, const Rec &r)
{
    return o << "{" << r.name << " " << r.host << ":" << r.channel << ":" << r.id << ":" << r.lun << " disk "
             << int(r.is_disk) << "}";
}

// Fixture with an emulated host and one device set. The host is set up before the set and taken
// down after it, so the set is initialised and cleared while the host exists.
class Siset : public venc::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        om_siset_init(&set_);
    }
    void TearDown() override
    {
        om_siset_clear(&set_);
        HostTest::TearDown();
    }
    // Keeps the order of the set, which the tests rely on: non-disks come first, then disks.
    std::vector<Rec> records()
    {
        std::vector<Rec> out;
        for (uint16_t i = 0; i < om_siset_count(&set_); i++) {
            const om_siset_item *it = om_siset_info(&set_, i);
            out.push_back({it->name, it->host, it->channel, it->id, it->lun, it->is_disk});
        }
        return out;
    }
    /* A device list of our own, read instead of /proc/scsi/scsi. */
    void list_file(const std::string &text)
    {
        path_ = host().root() + "/siset-list";
        // The temporary stream is destroyed at the end of this statement, which writes and closes
        // the file before a scan can open it.
        std::ofstream(path_) << text;
        om_siset_sfile_set(&set_, path_.c_str());
    }
    /* The testbed's own copy of a /sys or /dev path. */
    std::string real(const std::string &p) { return host().root() + p; }
    /* The directory or file a testbed path leads to, which must lie inside
     * the testbed. */
    fs::path resolved(const std::string &p)
    {
        // Symbolic links are followed, so the result can be renamed or its files removed in place.
        // The root is made canonical too, as it may itself be reached through a link; rfind with
        // position 0 is a starts-with test.
        const fs::path r = fs::canonical(real(p));
        EXPECT_EQ(r.string().rfind(fs::canonical(host().root()).string(), 0), 0u) << r;
        return r;
    }

    om_siset set_{};
    std::string path_;
};

// One complete three-line record at address 0:0:0:0, where the emulated enclosure sits; a scan can
// therefore give it the name node().
const char kEnclosureLines[] = "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"
                               "  Vendor: RVK      Model: T6630-D1963-04   Rev: 0102\n"
                               "  Type:   Enclosure                        ANSI  SCSI revision: 06\n";

TEST_F(Siset, FromProcScsi)
{
    EXPECT_EQ(om_siset_scan(&set_), 1);
    EXPECT_EQ(records(), (std::vector<Rec>{{node(), 0, 0, 0, 0, 0},
                                           {"/dev/sda", 0, 0, 1, 0, 1},
                                           {"/dev/sdb", 0, 0, 2, 0, 1}}));
    EXPECT_EQ(om_siset_disk_count(&set_), 2);
    // Disk indexes count from the first disk: the enclosure is item 0, so disk 0 is item 1. The
    // same pointer comes back, not a copy. An index equal to the count gives null in both lookups.
    EXPECT_EQ(om_siset_disk_info(&set_, 0), om_siset_info(&set_, 1));
    EXPECT_EQ(om_siset_disk_info(&set_, 2), nullptr);
    EXPECT_EQ(om_siset_info(&set_, 3), nullptr);
    /* 7814037168 sectors do not fit the 32-bit field: it saturates. */
    EXPECT_EQ(om_siset_disk_info(&set_, 0)->size, UINT32_MAX);
    EXPECT_EQ(om_siset_info(&set_, 0)->size, 0u);
    ASSERT_NE(om_siset_info(&set_, 0)->text, nullptr);
    const venc::Identity id = enclosure().identity();
    EXPECT_EQ(std::string(om_siset_info(&set_, 0)->text).substr(0, 39), "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n");
    EXPECT_NE(std::string(om_siset_info(&set_, 0)->text).find("  Type:   Enclosure"), std::string::npos);
}

TEST_F(Siset, SecondScanKeepsTheFirst)
{
    ASSERT_EQ(om_siset_scan(&set_), 1);
    const auto first = records();
    // An empty list would give no records if it were read. The unchanged result shows that a
    // filled set is kept until om_siset_clear.
    list_file("");
    EXPECT_EQ(om_siset_scan(&set_), 1);
    EXPECT_EQ(records(), first);
}

TEST_F(Siset, ListsWrittenByHand)
{
    struct Case {
        const char *what;
        std::string text;
        uint8_t result;
        std::vector<Rec> recs;
    };
    // Ids 1 and 2 are the addresses of the emulated sda and sdb, so these records get device
    // names.
    const std::string disk_a = "Host: scsi0 Channel: 00 Id: 01 Lun: 00\n"
                               "  Vendor: SEAGATE  Model: ST4000NM0023     Rev: 0004\n"
                               "  Type:   Direct-Access                    ANSI  SCSI revision: 06\n";
    const std::string disk_b = "Host: scsi0 Channel: 00 Id: 02 Lun: 00\n"
                               "  Vendor: SEAGATE  Model: ST4000NM0023     Rev: 0004\n"
                               "  Type:   Direct-Access                    ANSI  SCSI revision: 06\n";
    // Nothing on the emulated host has this address: the record is kept with an empty name. 300
    // does not fit in 8 bits and would come out as 44 there.
    const std::string other = "Host: scsi300 Channel: 01 Id: 05 Lun: 07\n"
                              "  Vendor: RVK      Model: OTHER            Rev: 0001\n"
                              "  Type:   Enclosure                        ANSI  SCSI revision: 06\n";
    // The expected result is 1 where the list has a disk and 0 where it has none, even if other
    // devices were found. A broken record drops itself and whatever follows it: disk_b stands
    // after the break in both such cases and is missing from the records. Sorting is by kind
    // alone, so sdb stays ahead of sda when the file lists it first.
    const Case cases[] = {
        {"without the header line", disk_a + kEnclosureLines, 1,
         {{node(), 0, 0, 0, 0, 0}, {"/dev/sda", 0, 0, 1, 0, 1}}},
        {"disks after non-disks, each in file order",
         std::string("Attached devices:\n") + disk_b + kEnclosureLines + disk_a + other, 1,
         {{node(), 0, 0, 0, 0, 0}, {"", 300, 1, 5, 7, 0}, {"/dev/sdb", 0, 0, 2, 0, 1}, {"/dev/sda", 0, 0, 1, 0, 1}}},
        {"leading zeros and host numbers past 255", other, 0, {{"", 300, 1, 5, 7, 0}}},
        {"a record without its Type line ends the list",
         std::string(kEnclosureLines) + "Host: scsi0 Channel: 00 Id: 01 Lun: 00\n  Vendor: X\n" + disk_b, 0,
         {{node(), 0, 0, 0, 0, 0}}},
        {"a Host line without Lun ends the list",
         std::string(kEnclosureLines) + "Host: scsi0 Channel: 00 Id: 01\n" + disk_b, 0, {{node(), 0, 0, 0, 0, 0}}},
        {"tabs in the Host line", "Host: scsi0\tChannel: 00\tId: 00\tLun: 00\n  Vendor: RVK\n  Type:   Enclosure\n", 0,
         {{node(), 0, 0, 0, 0, 0}}},
        {"no device", "Attached devices:\n", 0, {}},
    };
    for (const auto &c : cases) {
        // Without this the scan would keep the records of the previous case.
        om_siset_clear(&set_);
        list_file(c.text);
        EXPECT_EQ(om_siset_scan(&set_), c.result) << c.what;
        EXPECT_EQ(records(), c.recs) << c.what;
    }
    om_siset_clear(&set_);
    // The tabs of the Host line come back as spaces in the stored text, while the tab that ends
    // the Vendor line is kept.
    list_file("Host: scsi0\tChannel: 00\tId: 00\tLun: 00\n  Vendor: RVK\t\n  Type:   Enclosure\n");
    om_siset_scan(&set_);
    ASSERT_EQ(om_siset_count(&set_), 1);
    EXPECT_STREQ(om_siset_info(&set_, 0)->text,
                 "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n  Vendor: RVK\t\n  Type:   Enclosure\n");
}

TEST_F(Siset, MissingListFileCallsTheHook)
{
    // The hook lambda captures nothing, so it reports through statics. They are reset here because
    // they outlive one run of the test.
    static int calls, code;
    calls = 0;
    set_.err_hook = [](void *, int, int c, const char *text) {
        calls++;
        code = c;
        EXPECT_STREQ(text, "");
    };
    om_siset_sfile_set(&set_, (host().root() + "/no-such-list").c_str());
    EXPECT_EQ(om_siset_scan(&set_), 0);
    // A list file that was named but is missing gives no devices at all; the scan does not turn to
    // the emulated devices in sysfs instead. Code -2 stands for this failure, and -1 for the
    // failing disk in the next test.
    EXPECT_EQ(om_siset_count(&set_), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, -2);
}

TEST_F(Siset, OlderBlockLayoutAndFailingDisks)
{
    /* sda as older kernels show it: an entry "block:sda" in the device
     * directory instead of a block subdirectory. */
    const fs::path dev_a = resolved("/sys/class/scsi_disk/0:0:1:0/device");
    fs::rename(dev_a / "block", dev_a / "block:sda");
    // The rename moved the directory that held sda, so the /sys/block entry is replaced by a link
    // to its new place.
    fs::remove(real("/sys/block/sda"));
    fs::create_directory_symlink(dev_a / "block:sda" / "sda", real("/sys/block/sda"));
    EXPECT_EQ(om_siset_scan(&set_), 1);
    EXPECT_EQ(om_siset_disk_info(&set_, 0)->name, std::string("/dev/sda"));
    EXPECT_EQ(om_siset_disk_info(&set_, 1)->name, std::string("/dev/sdb"));

    /* Without sda's size file the disk step ends there: sdb stays unnamed. */
    om_siset_clear(&set_);
    static int code;
    code = 0;
    set_.err_hook = [](void *, int, int c, const char *) { code = c; };
    fs::remove(resolved("/sys/block/sda") / "size");
    EXPECT_EQ(om_siset_scan(&set_), 0);
    EXPECT_EQ(code, -1);
    // The whole list is built before the disk step fills in names and sizes. A failure there gives
    // 0 but leaves all three records, so a result of 0 does not mean an empty set.
    EXPECT_EQ(records(), (std::vector<Rec>{{node(), 0, 0, 0, 0, 0},
                                           {"/dev/sda", 0, 0, 1, 0, 1},
                                           {"", 0, 0, 2, 0, 1}}));
    EXPECT_EQ(om_siset_disk_info(&set_, 1)->size, 0u);
}

TEST_F(Siset, SgNodeThatCannotBeAskedIsSkipped)
{
    /* An sg entry whose node is a plain file: SG_GET_SCSI_ID fails there. */
    fs::create_directories(real("/sys/class/scsi_generic/sg7"));
    // Opening the stream creates an empty regular file. The scan has to pass over this entry and
    // still find the enclosure's real node.
    std::ofstream(real("/dev/sg7")) << "";
    EXPECT_EQ(om_siset_scan(&set_), 1);
    EXPECT_EQ(om_siset_info(&set_, 0)->name, node());
}

TEST_F(Siset, RootDisk)
{
    EXPECT_TRUE(om_scsi_is_system_device("/dev/sda"));
    EXPECT_TRUE(om_scsi_is_system_device("/dev/sda1"));
    EXPECT_TRUE(om_scsi_is_system_device("sda"));
    EXPECT_FALSE(om_scsi_is_system_device("/dev/sdb"));
    // sdaa begins with sda as well, so a prefix match is not enough: a partition such as sda1
    // counts as the root disk, another disk's longer name does not.
    EXPECT_FALSE(om_scsi_is_system_device("/dev/sdaa"));
    EXPECT_FALSE(om_scsi_is_system_device("/dev/"));
    EXPECT_FALSE(om_scsi_is_system_device(""));
    EXPECT_FALSE(om_scsi_is_system_device(nullptr));
}

// A host with the enclosure alone. root_on_disk is turned off too, since there is no disk left to
// hold the root.
class SisetNoDisks : public Siset {
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.disks = 0;
        o.root_on_disk = false;
        return o;
    }
};

TEST_F(SisetNoDisks, NonDisksAreListedAndTheScanGivesZero)
{
    EXPECT_EQ(om_siset_scan(&set_), 0);
    EXPECT_EQ(records(), (std::vector<Rec>{{node(), 0, 0, 0, 0, 0}}));
    EXPECT_EQ(om_siset_disk_count(&set_), 0);
    EXPECT_EQ(om_siset_disk_info(&set_, 0), nullptr);
}

// A host without /proc/scsi/scsi, which makes the scan build its records from sysfs.
class SisetSysfsOnly : public Siset {
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.proc_scsi = false;
        return o;
    }
};

TEST_F(SisetSysfsOnly, RecordsFromSysfsInAddressOrder)
{
    if (access("/proc/scsi/scsi", F_OK) == 0)
        GTEST_SKIP() << "this machine's kernel has /proc/scsi/scsi, which shows through the emulated host";
    EXPECT_EQ(om_siset_scan(&set_), 1);
    EXPECT_EQ(records(), (std::vector<Rec>{{node(), 0, 0, 0, 0, 0},
                                           {"/dev/sda", 0, 0, 1, 0, 1},
                                           {"/dev/sdb", 0, 0, 2, 0, 1}}));
    // text holds the lines of a device list; records built from sysfs have none, so a user of text
    // must expect null.
    for (uint16_t i = 0; i < om_siset_count(&set_); i++)
        EXPECT_EQ(om_siset_info(&set_, i)->text, nullptr);
    EXPECT_EQ(om_siset_disk_info(&set_, 1)->size, UINT32_MAX);

    /* Only names of four numbers count; the type decides the disk flag. */
    om_siset_clear(&set_);
    // Id 10 shows that addresses are ordered as numbers: as text, 0:0:10:0 would come before
    // 0:0:2:0. Type 13 at id 3 joins the non-disks, and 0:0:4:0x is ignored for its trailing
    // letter, so three emulated devices and two new ones make five records.
    fs::create_directories(real("/sys/bus/scsi/devices/0:0:10:0"));
    std::ofstream(real("/sys/bus/scsi/devices/0:0:10:0/type")) << "14\n";
    fs::create_directories(real("/sys/bus/scsi/devices/0:0:3:0"));
    std::ofstream(real("/sys/bus/scsi/devices/0:0:3:0/type")) << "13\n";
    fs::create_directories(real("/sys/bus/scsi/devices/0:0:4:0x"));
    om_siset_scan(&set_);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[1], (Rec{"", 0, 0, 3, 0, 0}));
    EXPECT_EQ(recs[4], (Rec{"", 0, 0, 10, 0, 1})) << "type 14 is a disk, after the others in address order";
}

} // namespace
