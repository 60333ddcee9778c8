/*
 * The enclosure handle and the page layer against the virtual enclosure:
 * create and destroy, the unit-ready wait, the page reads with their
 * transfer-length checks, the pages of every profile decoded and compared
 * with what sg_ses prints for the same enclosure, every page cut short by
 * the enclosure at every length, and the control and threshold pages as
 * the enclosure receives them.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_enc/ses/tests/ses_sg_compare.h"
#include "testbed/case_name.h"
#include "testbed/host/venc_host_test.h"

namespace {

using namespace sestest;

/* Descriptors of this process open on a node whose path ends in name. */
size_t open_on(const std::string &name)
{
    // Walks the process's own descriptor table, where each entry is a symbolic link to the file it
    // is open on. The descriptor of the directory walk itself shows up too, but it points into
    // /proc and so does not match a device name.
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            char target[512];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
            // The entries "." and ".." are directories, so readlink fails on them with -1 and they
            // drop out here. readlink adds no terminating zero, which is why the string below is
            // built from the length.
            if (len <= 0)
                continue;
            const std::string t(target, static_cast<size_t>(len));
            // The size is compared first because t.size() - name.size() is unsigned and would wrap
            // round for a target shorter than name.
            if (t.size() >= name.size() && t.compare(t.size() - name.size(), name.size(), name) == 0)
                n++;
        }
        closedir(d);
    }
    return n;
}

std::string run(const std::string &cmd)
{
    // The command's error output is merged into the result. Its exit status is dropped, and a
    // failed popen gives an empty string, so callers judge by the text alone.
    std::string out;
    if (FILE *p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool have_sg_ses()
{
    // "command -v" prints the path of a program it finds and nothing otherwise, so finding the
    // name in the output is the test.
    return run("command -v sg_ses").find("sg_ses") != std::string::npos;
}

/* The basic page chain: 00h, 01h, 02h with its control buffer, 05h with its
 * threshold-out buffer, 07h (each of the two when the enclosure serves it),
 * VPD 80h. The first failing step's code. */
int read_pages(kaSeaEnc *enc, bool with05 = true, bool with07 = true)
{
    kaSeaDataBuf p00{};
    int rc = kaSeaReceiveDiagPage(enc, 0x00, &p00);
    if (rc != 0)
        return rc;
    // The buffer is released before rc is looked at, so the early return on a failed decode leaks
    // nothing.
    rc = ses_decode_supported_page(p00.data, p00.len, enc);
    kaSeaRelDataBuf(&p00);
    if (rc != 0)
        return rc;
    kaSeaPageBuf *pg = enc->pages;
    // The steps are joined with ||, so the first non-zero code stops the chain and is still in rc
    // for the return. Page 01h must be decoded before the others: pages 02h, 05h and 07h carry
    // elements without naming their types, and the layout comes from the configuration.
    if ((rc = ses_process_status_page(enc->fd, 0x01, &pg[KA_SEA_PAGE_CONFIG])) ||
        (rc = ses_decode_configuration_page(&pg[KA_SEA_PAGE_CONFIG], enc)))
        return rc;
    // The control buffer takes its size from the status page just read, so the read has to come
    // before the allocation, and the allocation before the step that works on the new buffer.
    if ((rc = ses_process_status_page(enc->fd, 0x02, &pg[KA_SEA_PAGE_ENC_STAT])) ||
        (rc = ses_decode_enc_status_page(&pg[KA_SEA_PAGE_ENC_STAT], enc)) ||
        (rc = ses_alloc_control_page(enc, 0x02, static_cast<uint32_t>(pg[KA_SEA_PAGE_ENC_STAT].len))) ||
        (rc = ses_init_enc_ctrl_page(&pg[KA_SEA_PAGE_ENC_CTRL], enc)))
        return rc;
    // With with05 false the && ends the test at once, rc keeps the 0 of the page before, and the
    // threshold buffers stay untouched.
    if (with05 && ((rc = ses_process_status_page(enc->fd, 0x05, &pg[KA_SEA_PAGE_THRESH_IN])) ||
              (rc = ses_decode_threshold_status_page(&pg[KA_SEA_PAGE_THRESH_IN], enc)) ||
              (rc = ses_alloc_control_page(enc, 0x05, static_cast<uint32_t>(pg[KA_SEA_PAGE_THRESH_IN].len))) ||
              (rc = ses_init_threshold_ctrl_page(&pg[KA_SEA_PAGE_THRESH_OUT], enc))))
        return rc;
    if (with07 && ((rc = ses_process_status_page(enc->fd, 0x07, &pg[KA_SEA_PAGE_ELEM_DESC])) ||
              (rc = ses_decode_desc_page(&pg[KA_SEA_PAGE_ELEM_DESC], enc))))
        return rc;
    // An enclosure without the serial number page still passes: neither result reaches rc, so the
    // chain returns 0 with or without it.
    if (ses_process_vpd_page(enc->fd, 0x80, &pg[KA_SEA_PAGE_SCRATCH]) == 0)
        ses_decode_sn_vpd_page(&pg[KA_SEA_PAGE_SCRATCH], enc);
    return 0;
}

std::vector<uint8_t> page_bytes(const kaSeaPageBuf &b)
{
    // Returns a copy, so that a test can compare the buffer with its earlier content after the
    // buffer was read again or moved. An unused buffer (null, length 0) gives an empty vector.
    return std::vector<uint8_t>(b.data, b.data + b.len);
}

/* ---------------------------------------------------------------- handle */

class Handle : public venc::HostTest {
protected:
    void TearDown() override
    {
        // The handle is closed before the base class takes the host down, because its descriptor
        // is open on a node of that host. The settings choice is global to the process and would
        // otherwise carry over into the next test.
        if (enc_)
            kaSeaEncDestroy(enc_);
        kaSeaSettingsSelect(nullptr);
        HostTest::TearDown();
    }
    kaSeaEnc *enc_ = nullptr;
};

TEST_F(Handle, CreateKeepsAnSesDeviceAndDestroyClosesIt)
{
    const std::string sg = node().substr(4); /* "/sg0" */
    ASSERT_EQ(open_on(sg), 0u);
    enc_ = kaSeaEncCreate(node().c_str());
    ASSERT_NE(enc_, nullptr);
    EXPECT_STREQ(enc_->dev_name, node().c_str());
    EXPECT_GE(enc_->fd, 0);
    EXPECT_EQ(enc_->enc_type, 0);
    EXPECT_EQ(enc_->cli_page, 0);
    EXPECT_EQ(open_on(sg), 1u);
    // The number is saved now because the handle may not be read after the destroy. fcntl answers
    // -1 for a closed descriptor, which proves that this very one was closed.
    const int fd = enc_->fd;
    EXPECT_EQ(kaSeaEncDestroy(enc_), 0);
    // Keeps TearDown from destroying the same handle a second time.
    enc_ = nullptr;
    EXPECT_EQ(open_on(sg), 0u);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(kaSeaEncDestroy(nullptr), 2);
}

TEST_F(Handle, CreateRefusesOtherDevicesAndLeavesNothingOpen)
{
    // The disk is a device that exists and can be opened but is no enclosure, so its refusal comes
    // after the open. That is why the descriptor count is checked for it.
    ASSERT_FALSE(host().disks().empty());
    const std::string disk = host().disks()[0].sg_node;
    EXPECT_EQ(kaSeaEncCreate(disk.c_str()), nullptr);
    EXPECT_EQ(open_on(disk.substr(4)), 0u) << "the disk's node was released";
    EXPECT_EQ(kaSeaEncCreate("/dev/sg-none"), nullptr);
    EXPECT_EQ(kaSeaEncCreate(nullptr), nullptr);
}

TEST_F(Handle, TooLongPathIsRefusedNotTruncated)
{
    host().clear_log();
    /* Cut to 255 characters, these would name the enclosure's node. */
    for (size_t len : {256u, 300u, 4096u}) {
        // Slashes fill the path up to exactly len characters: "/dev/sg0" has 8, so 256 takes 248
        // slashes. 256 is the first length above the 255 that would still fit.
        const std::string path = node() + std::string(len - node().size(), '/');
        EXPECT_EQ(kaSeaEncCreate(path.c_str()), nullptr) << len;
    }
    EXPECT_TRUE(log().empty()) << "nothing sent for a refused path";
}

TEST_F(Handle, InquiryFailureOrShortAnswerIsNoEnclosure)
{
    std::string err;
    // A fault given without "@" strikes one command and is then used up. That is why the third
    // create below succeeds although nothing cleared the faults.
    ASSERT_TRUE(enclosure().add_fault("inq/std=errno:EIO", &err)) << err;
    EXPECT_EQ(kaSeaEncCreate(node().c_str()), nullptr);
    // ENCSERV is a bit of byte 6 of the standard INQUIRY data, and six bytes end at byte 5. The
    // answer must not be judged on a byte that never arrived.
    ASSERT_TRUE(enclosure().add_fault("inq/std=short:6", &err)) << err;
    EXPECT_EQ(kaSeaEncCreate(node().c_str()), nullptr) << "ENCSERV did not arrive";
    enc_ = kaSeaEncCreate(node().c_str());
    EXPECT_NE(enc_, nullptr);
}

TEST_F(Handle, UnitReadyWait)
{
    enc_ = kaSeaEncCreate(node().c_str());
    ASSERT_NE(enc_, nullptr);
    // turs is the number of TEST UNIT READY commands expected in the log. Five refusals and then a
    // success make 6, three make 4. A transport error ends the wait at the first command with 17,
    // while an enclosure that stays busy is given up after 60 commands with its SCSI status 08h as
    // the result.
    struct Case {
        const char *fault;
        int rc;
        size_t turs;
    } cases[] = {
        {"", 0, 1},
        {"tur@1-5=notready", 0, 6},
        {"tur@1-5=check:2/04/81", 0, 6},
        {"tur@1-3=busy", 0, 4},
        {"tur=errno:EIO", 17, 1},
        {"tur@*=busy", 0x08, 60},
    };
    for (const auto &c : cases) {
        enclosure().clear_faults();
        std::string err;
        // The empty string stands for "no fault": a ready enclosure is asked once.
        if (*c.fault) {
            ASSERT_TRUE(enclosure().add_fault(c.fault, &err)) << err;
        }
        host().clear_log();
        EXPECT_EQ(kaSeaWaitEncUnitReady(enc_->fd), c.rc) << c.fault;
        EXPECT_EQ(venc::filter_log(log(), "tur").size(), c.turs) << c.fault;
    }
}

/* The pmc-jbod profile with one change to its configuration; null (the
 * failure recorded) when it does not build. */
std::unique_ptr<venc::Enclosure> pmc_jbod_with(const std::function<void(venc::Config &)> &change)
{
    const auto text = read_text(venc::profile_dir() + "/pmc-jbod.json");
    if (!text) {
        ADD_FAILURE() << "no pmc-jbod profile in " << venc::profile_dir();
        return nullptr;
    }
    std::string err;
    auto cfg = venc::parse_profile(*text, &err);
    if (!cfg) {
        ADD_FAILURE() << err;
        return nullptr;
    }
    // The change goes in between parsing and building, so the enclosure is made from the changed
    // configuration and not altered afterwards.
    change(*cfg);
    auto enclosure = venc::make_enclosure(*cfg, &err);
    if (!enclosure)
        ADD_FAILURE() << err;
    return enclosure;
}

TEST(HandleQualifier, PeripheralQualifierIsNotLookedAt)
{
    // The qualifier is the top three bits of INQUIRY byte 0. With qualifier 1 an enclosure of
    // device type 0Dh answers 2Dh there, so a check on the whole byte would refuse it.
    auto enclosure = pmc_jbod_with([](venc::Config &c) { c.identity.peripheral_qualifier = 1; });
    ASSERT_TRUE(enclosure);
    venc::Host host(std::move(enclosure), venc::HostOptions{});
    ASSERT_TRUE(host.ok()) << host.error();
    kaSeaEnc *enc = kaSeaEncCreate(host.enclosure_node().c_str());
    EXPECT_NE(enc, nullptr);
    // Also reached with a null handle when the EXPECT above failed; destroy answers 2 for null and
    // does nothing worse.
    kaSeaEncDestroy(enc);
}

TEST(HandleVpd, UnitSerialPageLongerThanTheFirstReadIsReadWhole)
{
    // With its 4-byte header the page is 5004 bytes long, more than the 4096 of the first read.
    // The different last character shows up a read that loses the end.
    std::string sn(5000, 'S');
    sn.back() = 'E';
    auto enclosure = pmc_jbod_with([&](venc::Config &c) { c.identity.unit_serial = sn; });
    ASSERT_TRUE(enclosure);
    venc::Host host(std::move(enclosure), venc::HostOptions{});
    ASSERT_TRUE(host.ok()) << host.error();
    kaSeaEnc *enc = kaSeaEncCreate(host.enclosure_node().c_str());
    ASSERT_NE(enc, nullptr);
    host.clear_log();
    kaSeaPageBuf &buf = enc->pages[KA_SEA_PAGE_SCRATCH];
    ASSERT_EQ(ses_process_vpd_page(enc->fd, 0x80, &buf), 0);
    const auto inq = venc::filter_log(host.log(), "inq/80");
    ASSERT_EQ(inq.size(), 2u);
    // Bytes 3 and 4 of the CDB hold the allocation length, high byte first. The second read asks
    // for exactly what the first answer stated: 5004 is 138Ch, so the bytes are 13h and 8Ch.
    EXPECT_EQ(uint32_t{inq[0].cdb[3]} << 8 | inq[0].cdb[4], 4096u);
    EXPECT_EQ(uint32_t{inq[1].cdb[3]} << 8 | inq[1].cdb[4], sn.size() + 4);
    ASSERT_EQ(buf.len, sn.size() + 4);
    ASSERT_EQ(ses_decode_sn_vpd_page(&buf, enc), 0);
    // The decoded serial number is without the 4 header bytes, so it has 5000 bytes where the page
    // has 5004.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(enc->unit_sn.data), enc->unit_sn.len), sn);
    kaSeaEncDestroy(enc);
}

TEST(PartNumberKeys, PerProgramRows)
{
    // The lookup goes through the settings selected at that moment, so the selection has to come
    // before each group of lookups.
    kaSeaSettingsSelect(&g_settings_sesdiag);
    EXPECT_STREQ(om_get_enc_pn_key(9), "t7741");
    EXPECT_STREQ(om_get_enc_pn_key(4), "t5527");
    EXPECT_STREQ(om_get_enc_pn_key(0), "Mova-ra");
    EXPECT_STREQ(om_get_enc_pn_key(10), "Brenn");
    // Numbers without a key of their own, such as 7 and 11 under these settings, give a fixed text
    // and not a null pointer.
    EXPECT_STREQ(om_get_enc_pn_key(7), "Unkown");
    EXPECT_STREQ(om_get_enc_pn_key(11), "Unkown");
    kaSeaSettingsSelect(&g_settings_sesshell);
    EXPECT_STREQ(om_get_enc_pn_key(9), "t7741");
    EXPECT_EQ(g_settings_sesshell.enc_pn_key_count, 12u);
    kaSeaSettingsSelect(&g_settings_sesfwup);
    EXPECT_EQ(g_settings_sesfwup.enc_pn_key_count, 10u);
    // One number can mean different keys: 9 is "t7741" under the two settings above and "Sidu"
    // here. With 10 rows, 9 is also the last valid index of this table.
    EXPECT_STREQ(om_get_enc_pn_key(9), "Sidu");
    EXPECT_STREQ(om_get_enc_pn_key(4), "Huna");
    EXPECT_STREQ(om_get_enc_pn_key(8), "MERL-H");
    // There is no fixture here to undo the global selection, so the test does it itself.
    kaSeaSettingsSelect(nullptr);
}

/* ------------------------------------------------------------- page reads */

class Pages : public Handle {
protected:
    void SetUp() override
    {
        Handle::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the code would go on to use a host that did not come up.
        if (HasFatalFailure())
            return;
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
    }
    void fault(const std::string &spec)
    {
        std::string err;
        // The ASSERT leaves this helper and not the calling test, which runs on with the failure
        // recorded.
        ASSERT_TRUE(enclosure().add_fault(spec, &err)) << spec << ": " << err;
    }
    std::vector<venc::LogEntry> rdr(const char *page)
    {
        // Gives a copy of the matching entries as they are now, so a test calls it again after
        // each read.
        return venc::filter_log(log(), std::string("rdr/") + page);
    }
    // Big-endian allocation length of a RECEIVE DIAGNOSTIC RESULTS command: bytes 10h 01h give
    // 4097.
    static uint32_t alloc_len(const venc::LogEntry &e) { return uint32_t{e.cdb[3]} << 8 | e.cdb[4]; }
};

TEST_F(Pages, FailedReadsLeaveTheBufferAsItWas)
{
    kaSeaPageBuf buf{};
    ASSERT_EQ(ses_process_status_page(enc_->fd, 0x02, &buf), 0);
    const auto good = page_bytes(buf);
    ASSERT_EQ(good, *enclosure().page(0x02));
    const uint64_t cap = buf.cap;
    // Three bytes do not even hold the 4-byte page header; 20 bytes hold it but not the page it
    // announces. With "+8" the header claims more than was sent. A length field of 65533 means a
    // page of 65537 bytes, more than the two-byte allocation length can ask for. For a busy
    // enclosure the SCSI status 08h itself comes back.
    struct Case {
        const char *fault;
        int rc;
    } cases[] = {
        {"rdr/02=busypage", -1},
        {"rdr/02=short:3", KA_SEA_SHORT_PAGE},
        {"rdr/02=short:20", KA_SEA_SHORT_PAGE},
        {"rdr/02=lie:+8", KA_SEA_SHORT_PAGE},
        {"rdr/02=lie:=65533", KA_SEA_SHORT_PAGE},
        {"rdr/02=errno:EIO", -1},
        {"rdr/02=busy", 0x08},
    };
    for (const auto &c : cases) {
        fault(c.fault);
        const int rc = ses_process_status_page(enc_->fd, 0x02, &buf);
        EXPECT_EQ(rc, c.rc) << c.fault;
        // The same buffer goes through all the cases without being read afresh, so a single case
        // that wrote to it would show here.
        EXPECT_EQ(page_bytes(buf), good) << c.fault;
        EXPECT_EQ(buf.cap, cap) << c.fault;
    }
    /* Another page answered: the page code is checked. */
    kaSeaPageBuf other{};
    // The faults above are used up by now, so a read into an empty buffer succeeds and allocates
    // storage of its own.
    EXPECT_EQ(ses_process_status_page(enc_->fd, 0x02, &other), 0);
    std::free(other.data);
    // These buffers do not belong to a handle, so the test frees them; destroying the handle would
    // not.
    std::free(buf.data);
}

TEST_F(Pages, LongPageIsReadTwiceIntoSeparateStorage)
{
    // A 100-character descriptor for each element pushes page 07h past the 4096 bytes of the first
    // read. The ASSERT below makes sure that the profile has enough elements for that.
    enclosure().with_model([](venc::Model &m) {
        for (auto &t : m.types)
            for (auto &e : t.elements)
                e.descriptor = std::string(100, 'd');
    });
    const auto whole = *enclosure().page(0x07);
    ASSERT_GT(whole.size(), 4096u);
    kaSeaPageBuf buf{};
    host().clear_log();
    ASSERT_EQ(ses_process_status_page(enc_->fd, 0x07, &buf), 0);
    ASSERT_EQ(rdr("07").size(), 2u);
    EXPECT_EQ(alloc_len(rdr("07")[0]), 4096u);
    EXPECT_EQ(alloc_len(rdr("07")[1]), whole.size());
    EXPECT_EQ(page_bytes(buf), whole);

    // "@2" lets the first read through and strikes the second. The second answer has to agree with
    // the length the first one stated: even "-4", which would fit the storage, is refused, because
    // the two answers then describe different pages.
    struct Case {
        const char *fault;
        int rc;
    } cases[] = {
        {"rdr/07@2=short:100", KA_SEA_SHORT_PAGE},
        {"rdr/07@2=lie:+4", KA_SEA_SHORT_PAGE},
        {"rdr/07@2=lie:-4", KA_SEA_SHORT_PAGE},
        {"rdr/07@2=busypage", -1},
        {"rdr/07@2=errno:EIO", -1},
    };
    for (const auto &c : cases) {
        enclosure().clear_faults();
        fault(c.fault);
        EXPECT_EQ(ses_process_status_page(enc_->fd, 0x07, &buf), c.rc) << c.fault;
        EXPECT_EQ(page_bytes(buf), whole) << c.fault << ": the page read before stays";
    }
    std::free(buf.data);
}

TEST_F(Pages, FirstReadHoldsAPageOf4096BytesAndNoMore)
{
    /* Page 07h grown to exactly `total` bytes through one descriptor. */
    auto grow_to = [&](size_t total) {
        // Each descriptor character adds one byte to the page. The second call, from 4096 to 4097,
        // therefore appends a single 'x'. The ASSERT on now <= total keeps the unsigned difference
        // from wrapping.
        const size_t now = enclosure().page(0x07)->size();
        ASSERT_LE(now, total);
        enclosure().with_model([&](venc::Model &m) {
            m.types[0].elements[0].descriptor.append(total - now, 'x');
        });
        ASSERT_EQ(enclosure().page(0x07)->size(), total);
    };
    kaSeaPageBuf buf{};
    grow_to(4096);
    host().clear_log();
    ASSERT_EQ(ses_process_status_page(enc_->fd, 0x07, &buf), 0);
    ASSERT_EQ(rdr("07").size(), 1u) << "a page of 4096 bytes is read once";
    EXPECT_EQ(page_bytes(buf), *enclosure().page(0x07));

    grow_to(4097);
    host().clear_log();
    ASSERT_EQ(ses_process_status_page(enc_->fd, 0x07, &buf), 0);
    ASSERT_EQ(rdr("07").size(), 2u);
    EXPECT_EQ(alloc_len(rdr("07")[1]), 4097u);
    EXPECT_EQ(page_bytes(buf), *enclosure().page(0x07));
    // The storage grows to the exact length of the page, not to a rounded size.
    EXPECT_EQ(buf.cap, 4097u);

    /* A shorter page afterwards keeps the storage and sets its length. */
    ASSERT_EQ(ses_process_status_page(enc_->fd, 0x02, &buf), 0);
    EXPECT_EQ(page_bytes(buf), *enclosure().page(0x02));
    EXPECT_EQ(buf.cap, 4097u);
    std::free(buf.data);
}

TEST_F(Pages, ReceiveGivesAnExactCopyAndSendReleasesOnlyWhatWasSent)
{
    kaSeaDataBuf p{};
    ASSERT_EQ(kaSeaReceiveDiagPage(enc_, 0x01, &p), 0);
    const auto want = *enclosure().page(0x01);
    ASSERT_EQ(p.len, want.size());
    EXPECT_EQ(std::vector<uint8_t>(p.data, p.data + p.len), want);
    // The release also empties the record. It has to, because a receive refuses a record that
    // still holds bytes, as shown further down.
    kaSeaRelDataBuf(&p);
    fault("rdr/02=short:9");
    EXPECT_EQ(kaSeaReceiveDiagPage(enc_, 0x02, &p), KA_SEA_SHORT_PAGE);
    EXPECT_EQ(p.data, nullptr);
    EXPECT_EQ(kaSeaReceiveDiagPage(nullptr, 0x02, &p), 2);
    /* A record still holding bytes keeps them, and nothing is read. */
    enclosure().clear_faults();
    uint8_t held[4] = {1, 2, 3, 4};
    // The bytes are a local array, so the receive may neither free nor replace them; both the
    // pointer and the length must come back as given.
    kaSeaDataBuf full{held, sizeof held};
    host().clear_log();
    EXPECT_EQ(kaSeaReceiveDiagPage(enc_, 0x02, &full), KA_SEA_DATABUF_BAD_ARG);
    EXPECT_EQ(full.data, held);
    EXPECT_EQ(full.len, sizeof held);
    EXPECT_TRUE(rdr("02").empty());

    /* A control page the enclosure refuses stays the caller's. */
    const auto status = *enclosure().page(0x02);
    ASSERT_EQ(kaSeaGetDataBuf(&p, static_cast<uint32_t>(status.size())), 0);
    // The first 8 bytes are the page header and the generation code. The code must be the current
    // one, since an enclosure refuses a control page built for another configuration.
    std::memcpy(p.data, status.data(), 8); /* selects nothing */
    p.data[1] = 0;
    // Sense 5/26/00 is an illegal request with an invalid field in the parameter list, the usual
    // answer to a control page the enclosure does not accept.
    fault("sd=check:5/26/00");
    EXPECT_NE(kaSeaSendDiagPage(enc_, 0x02, &p), 0);
    // Ownership moves only with a successful send. After a refusal the caller still has the page
    // and can send it again, as is done next.
    EXPECT_NE(p.data, nullptr);
    EXPECT_EQ(p.len, status.size());
    host().clear_log();
    EXPECT_EQ(kaSeaSendDiagPage(enc_, 0x02, &p), 0);
    EXPECT_EQ(p.data, nullptr);
    EXPECT_EQ(p.len, 0u);
    const auto sd = venc::filter_log(log(), "sd");
    ASSERT_EQ(sd.size(), 1u);
    // SEND DIAGNOSTIC (1Dh) with the page format bit (10h). Bytes 3 and 4 carry the page length,
    // high byte first: 296 bytes would be 01h 28h.
    EXPECT_EQ(sd[0].cdb, (std::vector<uint8_t>{0x1D, 0x10, 0x00, static_cast<uint8_t>(status.size() >> 8),
                                               static_cast<uint8_t>(status.size()), 0x00}));
}

TEST_F(Pages, UnitSerialNumberAndFirmwareRevision)
{
    ASSERT_EQ(read_pages(enc_), 0);
    const venc::Identity id = enclosure().identity();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(enc_->unit_sn.data), enc_->unit_sn.len),
              id.unit_serial);
    // Overwrites the revision in the enclosure descriptor first, so that the comparison can only
    // succeed if the call really fetched it again.
    std::memset(enc_->std_enc_desc + 36, 'x', 4);
    ASSERT_EQ(ses_get_firmware_revision(enc_), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(enc_->std_enc_desc + 36), 4), id.revision);

    /* A failed or short read keeps the serial number read before. */
    fault("inq/80=short:6");
    EXPECT_EQ(ses_process_vpd_page(enc_->fd, 0x80, &enc_->pages[KA_SEA_PAGE_SCRATCH]),
              KA_SEA_SHORT_PAGE);
    fault("inq/std=short:33");
    // The revision is in bytes 32 to 35 of the INQUIRY data, so 33 bytes bring just its first
    // character. The old four characters must stay whole, not be mixed with the new one.
    EXPECT_EQ(ses_get_firmware_revision(enc_), KA_SEA_SHORT_PAGE);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(enc_->std_enc_desc + 36), 4), id.revision);
}

TEST_F(Pages, RefreshFollowsTheEnclosure)
{
    ASSERT_EQ(read_pages(enc_), 0);
    host().clear_log();
    EXPECT_EQ(om_ses_get_status_refresh(enc_, 0x01), KA_SEA_PAGE_UNSUPPORTED);
    EXPECT_TRUE(log().empty());
    // The fan speed is an 11-bit number in units of 10 rpm: the low three bits of byte 1 and all
    // of byte 2. 01h and 2Ch give 12Ch = 300, hence the 3000 rpm expected below.
    enclosure().with_model([](venc::Model &m) {
        for (auto &t : m.types)
            if (t.type == 0x03)
                t.elements[0].status = {0x01, 0x01, 0x2C, 0x03};
    });
    ASSERT_EQ(om_ses_get_status_refresh(enc_, 0x02), 0);
    kaSeaElem *fan = nullptr;
    ASSERT_EQ(s_get_enc_elem(enc_, 0, 0x03, &fan), 0);
    kaSeaCoolingInfo info{};
    EXPECT_EQ(ses_get_cooling_info(enc_, &info, fan), 0);
    EXPECT_EQ(info.rpm, 3000u);
    /* A refresh whose page came short reports it and leaves no stale views. */
    fault("rdr/02=lie:-4");
    // The header here claims 4 bytes less than were sent, so the read itself goes through and the
    // page is kept at the shorter length. The decoding then runs out of page at the last element
    // and reports it.
    EXPECT_EQ(om_ses_get_status_refresh(enc_, 0x02), KA_SEA_SHORT_PAGE);
    const kaSeaPageBuf &stat = enc_->pages[KA_SEA_PAGE_ENC_STAT];
    size_t set = 0, unset = 0;
    for (const auto &g : enc_->groups)
        for (uint32_t j = 0; j < g.count; j++) {
            const kaSeaPageBuf &v = g.elems[j].elem_stat;
            // A view is a pointer into the page buffer. Each one must either lie wholly inside the
            // buffer's present length or be unset; one left from the earlier page would point at
            // bytes that no longer count.
            if (!ka_sea_view_set(v)) {
                unset++;
                continue;
            }
            set++;
            EXPECT_GE(v.data, stat.data);
            EXPECT_LE(v.data + v.len, stat.data + stat.len);
        }
    EXPECT_GT(set, 0u);
    // An element takes 4 bytes, so a page shortened by 4 loses exactly one.
    EXPECT_EQ(unset, 1u) << "only the element the shortened page lost";
}

TEST_F(Pages, EachPageCodeReachesItsOwnBuffersOnly)
{
    ASSERT_EQ(read_pages(enc_), 0);
    host().clear_log();
    const auto ctrl = page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]);
    const auto out05 = page_bytes(enc_->pages[KA_SEA_PAGE_THRESH_OUT]);
    /* Pages the handle keeps no copy of, and a code whose low byte is 02h. */
    for (const uint32_t code : {0x00u, 0x01u, 0x04u, 0x0Au, 0x0Eu, 0x102u}) {
        // 102h is there because cutting the code to one byte would turn it into 02h, a page that
        // is supported.
        EXPECT_EQ(om_ses_get_status_refresh(enc_, code), KA_SEA_PAGE_UNSUPPORTED) << code;
        EXPECT_EQ(om_ses_generation_check(enc_, code), KA_SEA_PAGE_UNSUPPORTED) << code;
    }
    /* Page 07h has no out-going twin. */
    for (const uint32_t code : {0x01u, 0x07u, 0x0Au, 0x102u})
        EXPECT_EQ(ses_alloc_control_page(enc_, code, 64), KA_SEA_PAGE_UNSUPPORTED) << code;
    EXPECT_TRUE(log().empty()) << "nothing read or sent";
    EXPECT_EQ(page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]), ctrl);
    EXPECT_EQ(page_bytes(enc_->pages[KA_SEA_PAGE_THRESH_OUT]), out05);

    /* The generation check of each page reads that page's buffer. */
    const struct {
        uint32_t code;
        kaSeaPageBufIdx in;
    } pages[] = {{0x02, KA_SEA_PAGE_ENC_STAT}, {0x05, KA_SEA_PAGE_THRESH_IN}, {0x07, KA_SEA_PAGE_ELEM_DESC}};
    for (const auto &p : pages) {
        // Bytes 4 to 7 are the generation code, and flipping the lowest bit of byte 7 makes this
        // page differ from the configuration. All three pages are then checked, and just the
        // changed one may report it. The second flip restores the byte for the next round.
        enc_->pages[p.in].data[7] ^= 0x01;
        for (const auto &q : pages)
            EXPECT_EQ(om_ses_generation_check(enc_, q.code), q.code == p.code ? KA_SEA_ERR_GEN_CHANGED : 0)
                << "page " << p.code << " changed, page " << q.code << " checked";
        enc_->pages[p.in].data[7] ^= 0x01;
    }

    /* The threshold-out buffer of 05h, the control buffer of 02h. */
    ASSERT_EQ(ses_alloc_control_page(enc_, 0x05, 40), 0);
    EXPECT_EQ(enc_->pages[KA_SEA_PAGE_THRESH_OUT].len, 40u);
    EXPECT_EQ(page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]), ctrl);
    kaSeaElem *t = nullptr;
    ASSERT_EQ(s_get_enc_elem(enc_, 0, 0x04, &t), 0);
    EXPECT_FALSE(ka_sea_view_set(t->threshold_ctrl)) << "views into the old storage unset";
    // The element's other view points into the control buffer, which was not replaced, so it has
    // to survive. The allocation for 02h below is the same check the other way round.
    EXPECT_TRUE(ka_sea_view_set(t->elem_ctrl));
    ASSERT_EQ(ses_alloc_control_page(enc_, 0x02, 48), 0);
    EXPECT_EQ(enc_->pages[KA_SEA_PAGE_ENC_CTRL].len, 48u);
    EXPECT_FALSE(ka_sea_view_set(t->elem_ctrl));
}

/* ------------------------------------------------------- control pages */

TEST_F(Pages, ControlPageRestatesStatusAndSendsTheCallersChange)
{
    ASSERT_EQ(read_pages(enc_), 0);
    host().clear_log();
    ASSERT_EQ(om_ses_set_control_init(enc_, 0x02), 0);
    const kaSeaPageBuf &ctrl = enc_->pages[KA_SEA_PAGE_ENC_CTRL];
    const kaSeaPageBuf &stat = enc_->pages[KA_SEA_PAGE_ENC_STAT];
    ASSERT_EQ(ctrl.len, stat.len);
    EXPECT_EQ(ctrl.data[0], 0x02);
    // The low four bits carry over from status to control. Bit 4, which reports an invalid
    // operation, has a meaning only in the status page and is masked off.
    EXPECT_EQ(ctrl.data[1], stat.data[1] & 0x0F);
    // The length field does not count the first 4 bytes of the page: a page of 300 bytes carries
    // 296, that is 01h 28h.
    EXPECT_EQ((ctrl.data[2] << 8 | ctrl.data[3]) + 4, static_cast<int>(ctrl.len));
    EXPECT_EQ(std::memcmp(ctrl.data + 4, stat.data + 4, 4), 0) << "generation code";
    for (uint32_t t = 1; t < KA_SEA_ELEM_GROUP_NUM; t++) {
        for (uint32_t j = 0; j < enc_->groups[t].count; j++) {
            const kaSeaElem &e = enc_->groups[t].elems[j];
            // The expected bytes are worked out from the element's own status, so an element that
            // was given its neighbour's control bytes would show up.
            uint8_t want[4] = {};
            ASSERT_EQ(ses_status_to_control(t, e.elem_stat.data, want), 0);
            EXPECT_EQ(std::memcmp(e.elem_ctrl.data, want, 4), 0) << "type " << t << " " << j;
            // Bit 7 of byte 0 is SELECT, and an enclosure ignores control elements without it. A
            // freshly built page therefore changes nothing until a caller selects something.
            EXPECT_EQ(e.elem_ctrl.data[0] & 0x80, 0) << "nothing selected";
        }
    }
    /* The caller selects one power supply and sends. */
    kaSeaElem *psu = nullptr;
    ASSERT_EQ(s_get_enc_elem(enc_, 1, 0x02, &psu), 0);
    psu->elem_ctrl.data[0] |= 0x80;
    // Clears the "request on" bit of the power supply, so the page as sent asks for this supply to
    // be off.
    psu->elem_ctrl.data[3] &= static_cast<uint8_t>(~0x20);
    psu->ctrl_changed = 1;
    ASSERT_EQ(om_ses_set_control_final(enc_, 0x02), 0);
    const auto sd = venc::filter_log(log(), "sd/02");
    ASSERT_EQ(sd.size(), 1u);
    EXPECT_EQ(sd[0].data_out, page_bytes(ctrl));
    EXPECT_EQ(om_ses_set_control_init(enc_, 0x07), KA_SEA_PAGE_UNSUPPORTED);
    EXPECT_EQ(om_ses_set_control_final(enc_, 0x07), KA_SEA_PAGE_UNSUPPORTED);
}

TEST_F(Pages, ControlPageIsSentOnlyOnceBuiltAndStaysForARepeat)
{
    ASSERT_EQ(read_pages(enc_), 0);
    host().clear_log();
    /* Storage given but never built: nothing goes to the enclosure. */
    EXPECT_EQ(om_ses_set_control_final(enc_, 0x02), 2);
    // read_pages has allocated both buffers, but that does not count as building the page:
    // om_ses_set_control_init has to come before om_ses_set_control_final.
    EXPECT_EQ(om_ses_set_control_final(enc_, 0x05), 2);
    EXPECT_TRUE(venc::filter_log(log(), "sd").empty());

    ASSERT_EQ(om_ses_set_control_init(enc_, 0x02), 0);
    kaSeaElem *psu = nullptr;
    ASSERT_EQ(s_get_enc_elem(enc_, 0, 0x02, &psu), 0);
    psu->elem_ctrl.data[0] |= 0x80;
    psu->ctrl_changed = 1;
    // Taken after the caller's change, so the comparisons below also prove that the selected
    // element survives a refused send.
    const auto built = page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]);

    /* A refused page stays as built and goes out again unchanged. */
    fault("sd/02=check:5/26/00");
    host().clear_log();
    EXPECT_NE(om_ses_set_control_final(enc_, 0x02), 0);
    EXPECT_EQ(page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]), built);
    enclosure().clear_faults();
    ASSERT_EQ(om_ses_set_control_final(enc_, 0x02), 0);
    const auto sd = venc::filter_log(log(), "sd/02");
    // The log holds the refused send as well as the accepted one, so both can be compared with the
    // page as built.
    ASSERT_EQ(sd.size(), 2u);
    EXPECT_EQ(sd[0].data_out, built);
    EXPECT_EQ(sd[1].data_out, built);

    /* A rebuild whose status read fails leaves the page as it was. */
    fault("rdr/02=busypage");
    // The status page is read before the control page is touched, so a failure here cannot leave a
    // half-built page behind.
    EXPECT_EQ(om_ses_set_control_init(enc_, 0x02), -1);
    EXPECT_EQ(page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]), built);
    enclosure().clear_faults();
    fault("rdr/05=errno:EIO");
    const auto out05 = page_bytes(enc_->pages[KA_SEA_PAGE_THRESH_OUT]);
    EXPECT_EQ(om_ses_set_control_init(enc_, 0x05), -1);
    EXPECT_EQ(page_bytes(enc_->pages[KA_SEA_PAGE_THRESH_OUT]), out05);
}

TEST_F(Pages, ThresholdOutStartsAsTheWholeThresholdIn)
{
    ASSERT_EQ(read_pages(enc_), 0);
    host().clear_log();
    ASSERT_EQ(om_ses_set_control_init(enc_, 0x05), 0);
    const kaSeaPageBuf &out = enc_->pages[KA_SEA_PAGE_THRESH_OUT];
    const kaSeaPageBuf &in = enc_->pages[KA_SEA_PAGE_THRESH_IN];
    ASSERT_EQ(out.len, in.len);
    EXPECT_EQ(out.data[0], 0x05);
    // Byte 1 carries flags in the page as read; in the page to be sent it is cleared, and so the
    // comparison below starts at byte 4.
    EXPECT_EQ(out.data[1], 0x00);
    EXPECT_EQ(std::memcmp(out.data + 4, in.data + 4, out.len - 4), 0)
        << "generation code, overall descriptors and every element as read";
    kaSeaElem *t = nullptr;
    ASSERT_EQ(s_get_enc_elem(enc_, 0, 0x04, &t), 0);
    // Threshold elements have no SELECT bit, so what the page holds for the other elements goes
    // out with it. That is why it must start from the values as read, with one byte changed here.
    t->threshold_ctrl.data[0] = 0x64;
    ASSERT_EQ(om_ses_set_control_final(enc_, 0x05), 0);
    const auto sd = venc::filter_log(log(), "sd/05");
    ASSERT_EQ(sd.size(), 1u);
    std::vector<uint8_t> want = page_bytes(in);
    want[0] = 0x05;
    want[1] = 0;
    // The view points into the out-going page, so the difference of the pointers is the byte's
    // offset. The same offset holds for the page as read, since both have one layout.
    want[t->threshold_ctrl.data - out.data] = 0x64;
    EXPECT_EQ(sd[0].data_out, want);
}

TEST_F(Pages, ChangedConfigurationIsNotRebuiltNorSent)
{
    ASSERT_EQ(read_pages(enc_), 0);
    const auto before = page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]);
    // One more element makes the status page longer, and the new generation code no longer matches
    // the configuration the handle has decoded. Building from it would put control bytes at the
    // wrong elements.
    enclosure().with_model([](venc::Model &m) {
        m.types[0].elements.push_back(m.types[0].elements[0]);
        m.generation++;
    });
    host().clear_log();
    EXPECT_NE(om_ses_set_control_init(enc_, 0x02), 0);
    EXPECT_EQ(page_bytes(enc_->pages[KA_SEA_PAGE_ENC_CTRL]), before);
    EXPECT_NE(om_ses_set_control_init(enc_, 0x05), 0);
    EXPECT_TRUE(venc::filter_log(log(), "sd").empty());
}

TEST(HeadersThatLie, PagesPostedWithAnotherPagesHeaderAreRefused)
{
    /* The Newisys pages as posted: pages 02h and 07h carry the header of
     * page 01h, page 00h a length of 0. */
    const std::string profile = R"({
        "name": "newisys-as-posted", "capture": "newisys-nds4600-60slot",
        "identity": {"vendor": "NEWISYS", "product": "NDS-4600-JD", "revision": "B507"},
        "pages": {"00": "page-00.hex", "01": "page-01.hex", "02": "page-02.hex", "07": "page-07.hex"}})";
    std::string err;
    auto enclosure = venc::load_profile_text(profile, &err);
    ASSERT_TRUE(enclosure) << err;
    venc::Host host(std::move(enclosure), venc::HostOptions{});
    ASSERT_TRUE(host.ok()) << host.error();
    kaSeaEnc *enc = kaSeaEncCreate(host.enclosure_node().c_str());
    ASSERT_NE(enc, nullptr);
    kaSeaDataBuf p00{};
    ASSERT_EQ(kaSeaReceiveDiagPage(enc, 0x00, &p00), 0);
    EXPECT_EQ(ses_decode_supported_page(p00.data, p00.len, enc), 0);
    EXPECT_EQ(kaSeaIsSesPageSupport(enc, 0x02), 0) << "the length field lists no page";
    kaSeaRelDataBuf(&p00);
    kaSeaPageBuf *pg = enc->pages;
    ASSERT_EQ(ses_process_status_page(enc->fd, 0x01, &pg[KA_SEA_PAGE_CONFIG]), 0);
    ASSERT_EQ(ses_decode_configuration_page(&pg[KA_SEA_PAGE_CONFIG], enc), 0);
    // Byte 0 of the answer says 01h where 02h was asked for, so the page is refused by its code.
    // Nothing had been read into this buffer before, so it stays null.
    EXPECT_EQ(ses_process_status_page(enc->fd, 0x02, &pg[KA_SEA_PAGE_ENC_STAT]), -1);
    EXPECT_EQ(pg[KA_SEA_PAGE_ENC_STAT].data, nullptr);
    // The refresh passes the read's -1 on unchanged, and likewise leaves its buffer empty.
    EXPECT_EQ(om_ses_get_status_refresh(enc, 0x07), -1);
    EXPECT_EQ(pg[KA_SEA_PAGE_ELEM_DESC].data, nullptr);
    kaSeaEncDestroy(enc);
}

/* ------------------------------------------------ every profile, sg_ses */

class Profile : public venc::HostTest, public ::testing::WithParamInterface<std::string> {
protected:
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.profile = GetParam();
        return o;
    }
    void SetUp() override
    {
        HostTest::SetUp();
        if (HasFatalFailure())
            return;
        kaSeaSettingsSelect(&g_settings_sesdiag);
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
    }
    void TearDown() override
    {
        if (enc_)
            kaSeaEncDestroy(enc_);
        HostTest::TearDown();
    }
    std::vector<uint8_t> served() const
    {
        std::vector<uint8_t> codes;
        // Codes are in ascending order; a page the profile does not have comes back empty and is
        // left out.
        for (uint8_t c : {0x00, 0x01, 0x02, 0x05, 0x07})
            if (enclosure_const().page(c))
                codes.push_back(c);
        return codes;
    }
    // enclosure() is not a const member. The cast is well defined because the fixture object
    // itself is not const, and the pages are only read through it.
    const venc::Enclosure &enclosure_const() const { return const_cast<Profile *>(this)->enclosure(); }
    SgPage sg_ses(int page)
    {
        // sg_ses is a separate process that opens the same node, so both sides decode the same
        // enclosure. The page number goes out in decimal.
        return parse_sg_ses(run("sg_ses --page=" + std::to_string(page) + " " + node()));
    }
    kaSeaEnc *enc_ = nullptr;
};

TEST_P(Profile, DecodersAgreeWithSgSes)
{
    if (!have_sg_ses())
        GTEST_SKIP() << "sg_ses not installed";
    const bool has05 = enclosure().page(0x05).has_value();
    const bool has07 = enclosure().page(0x07).has_value();
    // The result is not asserted yet, because what counts as right depends on the pages this
    // profile has.
    const int rc = read_pages(enc_, has05, has07);
    if (!enclosure().page(0x01)) {
        /* Page 00h only: the chain stops at page 01h. */
        EXPECT_NE(rc, 0);
        if (enclosure().page(0x00))
            check_supported(enc_, sg_ses(0));
        return;
    }
    if (!enclosure().page(0x02)) {
        /* A page-01h-only replay: the chain stops at page 02h. */
        EXPECT_NE(rc, 0);
        // Page 01h was decoded before the chain stopped, so the configuration can still be
        // compared.
        check_config(enc_, sg_ses(1));
        return;
    }
    /* A threshold page shorter than the configuration is a short page. */
    if (rc == KA_SEA_SHORT_PAGE && has05) {
        // The short page counts as right only if sg_ses finds the threshold page too short as
        // well.
        EXPECT_TRUE(sg_ses(5).too_short);
    } else {
        ASSERT_EQ(rc, 0);
    }
    check_supported(enc_, sg_ses(0));
    check_config(enc_, sg_ses(1));
    int temps = 0, fans = 0;
    check_status(enc_, sg_ses(2), &temps, &fans);
    EXPECT_GT(temps, 0);
    if (has05)
        check_thresholds(enc_, sg_ses(5));
    // After a short threshold page the chain has returned before page 07h was read, so there would
    // be no descriptors to compare.
    if (has07 && rc == 0) {
        EXPECT_GT(check_descs(enc_, sg_ses(7)), 0);
    }
}

TEST_P(Profile, EveryPageCutAtEveryLengthIsAShortPage)
{
    const std::vector<uint8_t> codes = served();
    ASSERT_FALSE(codes.empty());
    for (uint8_t code : codes) {
        const std::vector<uint8_t> whole = *enclosure().page(code);
        kaSeaPageBuf buf{};
        ASSERT_EQ(ses_process_status_page(enc_->fd, code, &buf), 0) << int(code);
        // Runs from an empty answer to one byte less than the page; n equal to the size would be
        // the whole page and no fault.
        for (size_t n = 0; n < whole.size(); n++) {
            enclosure().clear_faults();
            char spec[48];
            // "@*" strikes each read of the page, so pages read in two steps are covered too: a
            // page of 5000 bytes cut at 4500 passes its first read of 4096 bytes and fails in the
            // second.
            snprintf(spec, sizeof spec, "rdr/%02x@*=short:%zu", code, n);
            std::string err;
            ASSERT_TRUE(enclosure().add_fault(spec, &err)) << err;
            const int rc = ses_process_status_page(enc_->fd, code, &buf);
            ASSERT_EQ(rc, KA_SEA_SHORT_PAGE) << spec;
            // The buffer is still the one filled before the loop, so this also shows that no cut
            // page ever got into it.
            ASSERT_EQ(page_bytes(buf), whole) << spec;
        }
        std::free(buf.data);
    }
    /* The unit serial number page the same way. */
    enclosure().clear_faults();
    kaSeaPageBuf vpd{};
    if (ses_process_vpd_page(enc_->fd, 0x80, &vpd) != 0)
        return; /* an enclosure without VPD pages */
    const auto sn = page_bytes(vpd);
    for (size_t n = 0; n < sn.size(); n++) {
        // A fault with "@*" is not used up by a command, so the one from the round before has to
        // be cleared.
        enclosure().clear_faults();
        std::string err;
        ASSERT_TRUE(enclosure().add_fault("inq/80@*=short:" + std::to_string(n), &err)) << err;
        ASSERT_EQ(ses_process_vpd_page(enc_->fd, 0x80, &vpd), KA_SEA_SHORT_PAGE) << n;
        ASSERT_EQ(page_bytes(vpd), sn);
    }
    std::free(vpd.data);
}

TEST_P(Profile, LyingLengthsFailTheChainClearly)
{
    for (uint8_t code : served()) {
        // A shorter page 00h merely lists fewer pages and is not an error, so it has no place in
        // this test.
        if (code == 0x00)
            continue;
        // A new handle for each page, so that buffers and elements left from the round before
        // cannot hide a failure.
        kaSeaEncDestroy(enc_);
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
        enclosure().clear_faults();
        char spec[32];
        snprintf(spec, sizeof spec, "rdr/%02x@*=lie:-4", code);
        std::string err;
        ASSERT_TRUE(enclosure().add_fault(spec, &err)) << err;
        // The pages are taken from the enclosure itself, where the fault does not apply, so the
        // chain runs over what the profile really has.
        const int rc = read_pages(enc_, enclosure().page(0x05).has_value(),
                                  enclosure().page(0x07).has_value());
        // Which of the two codes comes back depends on the page that was shortened. Success, or a
        // general -1, would fail the test.
        EXPECT_TRUE(rc == KA_SEA_SHORT_PAGE || rc == KA_SEA_ELEM_MISSING) << spec << ": " << rc;
    }
}

// The list of profiles is fetched when the tests are registered, so a profile added to it is
// tested without a change here.
INSTANTIATE_TEST_SUITE_P(Venc, Profile, ::testing::ValuesIn(venc::list_profiles()), venc_test::CaseName());

} // namespace
