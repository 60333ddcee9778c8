#include "scsi/om_scsi_cmd.h"
#include "scsi/scsi_wp.h"

#include "base/ka_settings.h"
#include "base/om_log.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* What one SG_IO request carried. */
struct Request {
    Bytes cdb;
    int direction = 0;
    uint32_t dxfer_len = 0;
    Bytes data_out;
    unsigned timeout_ms = 0;
    int pack_id = 0;
    uint8_t mx_sb_len = 0;
    int fd = -1;
};

/* How the device answers one request. */
struct Reply {
    int rc = 0; /* -1: the ioctl fails with err */
    int err = 0;
    uint8_t status = 0;
    uint16_t host = 0;
    uint16_t driver = 0;
    Bytes sense;
    Bytes data_in; /* copied into the data buffer, at most dxfer_len */
    int resid = -1; /* -1: dxfer_len minus the bytes of data_in */
};

/* Stands in for the sg driver: records every request and plays scripted
 * replies (GOOD with no data once the script runs out). */
class FakeSg : public ::testing::Test {
protected:
    void SetUp() override
    {
        self_ = this;
        prev_ = om_scsi_set_sg_io(&FakeSg::sg_io);
    }
    void TearDown() override
    {
        om_scsi_set_sg_io(prev_);
        kaSeaSettingsSelect(nullptr);
        self_ = nullptr;
    }

    static int sg_io(int fd, sg_io_hdr_t *hdr)
    {
        return self_->handle(fd, hdr);
    }

    int handle(int fd, sg_io_hdr_t *hdr)
    {
        Request r;
        r.fd = fd;
        r.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
        r.direction = hdr->dxfer_direction;
        r.dxfer_len = hdr->dxfer_len;
        r.timeout_ms = hdr->timeout;
        r.pack_id = hdr->pack_id;
        r.mx_sb_len = hdr->mx_sb_len;
        if (hdr->dxfer_direction == SG_DXFER_TO_DEV && hdr->dxferp) {
            const auto *p = static_cast<const uint8_t *>(hdr->dxferp);
            r.data_out.assign(p, p + hdr->dxfer_len);
        }
        requests.push_back(r);

        Reply rep;
        if (!replies.empty()) {
            rep = replies.front();
            replies.pop_front();
        }
        if (rep.rc < 0) {
            errno = rep.err;
            return -1;
        }
        const size_t n = std::min<size_t>(rep.data_in.size(), hdr->dxfer_len);
        if (n)
            std::memcpy(hdr->dxferp, rep.data_in.data(), n);
        hdr->resid = rep.resid >= 0 ? rep.resid : static_cast<int>(hdr->dxfer_len - n);
        const size_t sn = std::min<size_t>(rep.sense.size(), hdr->mx_sb_len);
        if (sn)
            std::memcpy(hdr->sbp, rep.sense.data(), sn);
        hdr->sb_len_wr = static_cast<uint8_t>(sn);
        hdr->status = rep.status;
        hdr->host_status = rep.host;
        hdr->driver_status = rep.driver;
        return 0;
    }

    static Reply check(uint8_t key, uint8_t asc, uint8_t ascq)
    {
        Reply r;
        r.status = 0x02;
        r.driver = 0x08;
        r.sense = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
        return r;
    }

    std::deque<Reply> replies;
    std::vector<Request> requests;
    static inline FakeSg *self_ = nullptr;
    om_scsi_sg_io_fn prev_ = nullptr;
};

constexpr int kFd = 7;

/* ---- exact CDB bytes per command ---- */

struct CdbCase {
    const char *what;
    std::function<om_scsi_result()> run;
    Bytes cdb;
    int direction;
    uint32_t dxfer_len;
    unsigned timeout_ms;
};

uint8_t g_buf[8192];
const uint8_t g_out[32] = {0x02, 0x00, 0x00, 0x1c};

TEST_F(FakeSg, EveryCommandSendsItsExactCdb)
{
    const CdbCase cases[] = {
        {"INQUIRY VPD 80h", [] { return om_scsi_std_inq(kFd, 1, 0x80, 4096, g_buf, 0); },
         {0x12, 0x01, 0x80, 0x10, 0x00, 0x00}, SG_DXFER_FROM_DEV, 4096, 60000},
        {"INQUIRY standard, any EVPD value sets the bit",
         [] { return om_scsi_std_inq(kFd, 0x40, 0, 36, g_buf, 5); },
         {0x12, 0x01, 0x00, 0x00, 0x24, 0x00}, SG_DXFER_FROM_DEV, 36, 5000},
        {"SEND DIAGNOSTIC from the SES layer",
         [] { return om_scsi_senddiag(kFd, 0, 1, 0, 0, 0, 20, g_out, 30); },
         {0x1d, 0x10, 0x00, 0x00, 0x14, 0x00}, SG_DXFER_TO_DEV, 20, 30000},
        {"SEND DIAGNOSTIC all bits, flags take the lowest bit",
         [] { return om_scsi_senddiag(kFd, 7, 3, 5, 1, 1, 0, nullptr, 0); },
         {0x1d, 0xf7, 0x00, 0x00, 0x00, 0x00}, SG_DXFER_TO_DEV, 0, 60000},
        {"SEND DIAGNOSTIC code beyond three bits falls out",
         [] { return om_scsi_senddiag(kFd, 9, 0, 2, 0, 0, 0, nullptr, 0); },
         {0x1d, 0x20, 0x00, 0x00, 0x00, 0x00}, SG_DXFER_TO_DEV, 0, 60000},
        {"RECEIVE DIAGNOSTIC RESULTS page 02h",
         [] { return om_scsi_rcvdiag(kFd, 1, 0x02, 4096, g_buf, 0); },
         {0x1c, 0x01, 0x02, 0x10, 0x00, 0x00}, SG_DXFER_FROM_DEV, 4096, 60000},
        {"RECEIVE DIAGNOSTIC RESULTS PCV 5",
         [] { return om_scsi_rcvdiag(kFd, 5, 0x0a, 0xffff, g_buf, 0); },
         {0x1c, 0x01, 0x0a, 0xff, 0xff, 0x00}, SG_DXFER_FROM_DEV, 0xffff, 60000},
        {"READ BUFFER", [] { return om_scsi_read_buffer(kFd, 0x01, 0xc4, 1024, 1024, g_buf, 0); },
         {0x3c, 0x01, 0xc4, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00}, SG_DXFER_FROM_DEV, 1024, 60000},
        {"READ BUFFER mode and id take their low bits",
         [] { return om_scsi_read_buffer(kFd, 0x3e2, 0x1c4, 0xffffff, 8192, g_buf, 0); },
         {0x3c, 0x02, 0xc4, 0xff, 0xff, 0xff, 0x00, 0x20, 0x00, 0x00}, SG_DXFER_FROM_DEV, 8192, 60000},
        {"WRITE BUFFER", [] { return om_scsi_write_buffer(kFd, 0x27, 0xc4, 0x123456, 32, g_out, 10); },
         {0x3b, 0x07, 0xc4, 0x12, 0x34, 0x56, 0x00, 0x00, 0x20, 0x00}, SG_DXFER_TO_DEV, 32, 10000},
        {"READ CAPACITY(10)", [] { return om_scsi_rcap10(kFd, 0, 0x11223344, 8, g_buf, 0); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, 8, 60000},
        {"READ CAPACITY(10) PMI", [] { return om_scsi_rcap10(kFd, 1, 0x11223344, 8, g_buf, 0); },
         {0x25, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x01, 0}, SG_DXFER_FROM_DEV, 8, 60000},
        {"READ CAPACITY(16) PMI",
         [] { return om_scsi_rcap16(kFd, 1, 0x0102030405060708ull, 32, g_buf, 0); },
         {0x9e, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0x20, 0x01, 0},
         SG_DXFER_FROM_DEV, 32, 60000},
        {"READ CAPACITY(16)", [] { return om_scsi_rcap16(kFd, 0, 0x0102030405060708ull, 32, g_buf, 0); },
         {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, SG_DXFER_FROM_DEV, 32, 60000},
        {"READ(6) 256 blocks", [] { return om_scsi_read6(kFd, 256, 0x12345, 512, g_buf, 0); },
         {0x08, 0x01, 0x23, 0x45, 0x00, 0x00}, SG_DXFER_FROM_DEV, 512, 60000},
        {"WRITE(6) last addressable block", [] { return om_scsi_write6(kFd, 1, 0x1fffff, 512, g_buf, 0); },
         {0x0a, 0x1f, 0xff, 0xff, 0x01, 0x00}, SG_DXFER_TO_DEV, 512, 60000},
        {"READ(10) DPO FUA 65535 blocks",
         [] { return om_scsi_read10(kFd, 1, 1, 65535, 0xaabbccdd, 512, g_buf, 0); },
         {0x28, 0x18, 0xaa, 0xbb, 0xcc, 0xdd, 0x00, 0xff, 0xff, 0x00}, SG_DXFER_FROM_DEV, 512, 60000},
        {"WRITE(10) FUA", [] { return om_scsi_write10(kFd, 0, 1, 8, 0x10, 4096, g_buf, 0); },
         {0x2a, 0x08, 0, 0, 0, 0x10, 0, 0, 0x08, 0}, SG_DXFER_TO_DEV, 4096, 60000},
        {"READ(12) DPO", [] { return om_scsi_read12(kFd, 1, 0, 0x00010000, 0x01020304, 512, g_buf, 0); },
         {0xa8, 0x10, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x00, 0, 0}, SG_DXFER_FROM_DEV, 512, 60000},
        {"WRITE(12)", [] { return om_scsi_write12(kFd, 0, 0, 1, 0xffffffff, 512, g_buf, 0); },
         {0xaa, 0x00, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0x01, 0, 0}, SG_DXFER_TO_DEV, 512, 60000},
        {"READ(16) 64-bit address",
         [] { return om_scsi_read16(kFd, 0, 0, 0x20, 0x0000000123456789ull, 512, g_buf, 0); },
         {0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0, 0, 0, 0x20, 0, 0},
         SG_DXFER_FROM_DEV, 512, 60000},
        {"WRITE(16) DPO FUA",
         [] { return om_scsi_write16(kFd, 1, 1, 0x01020304, 0xfedcba9876543210ull, 512, g_buf, 0); },
         {0x8a, 0x18, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0x01, 0x02, 0x03, 0x04, 0, 0},
         SG_DXFER_TO_DEV, 512, 60000},
        {"REQUEST SENSE", [] { return om_scsi_request_sense(kFd, 1, 252, g_buf, 0); },
         {0x03, 0x01, 0x00, 0x00, 0xfc, 0x00}, SG_DXFER_FROM_DEV, 252, 60000},
        {"LOG SENSE",
         [] { return om_scsi_log_sense(kFd, 1, 1, 1, 0x2f, 0xff, 0x0102, 0x0304, g_buf, 0); },
         {0x4d, 0x03, 0x6f, 0xff, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00}, SG_DXFER_FROM_DEV, 0x0304, 60000},
        {"LOG SENSE page control and page code keep their bits",
         [] { return om_scsi_log_sense(kFd, 0, 0, 7, 0xff, 0, 0, 64, g_buf, 0); },
         {0x4d, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00}, SG_DXFER_FROM_DEV, 64, 60000},
        {"MAINTENANCE IN", [] { return om_scsi_maintenance_in(kFd, 0x0c, 0x80, 0x1000, g_buf, 0); },
         {0xa3, 0x0c, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0, 0x80}, SG_DXFER_FROM_DEV, 0x1000, 60000},
        {"MAINTENANCE OUT", [] { return om_scsi_maintenance_out(kFd, 0x06, 0, 32, g_out, 0); },
         {0xa4, 0x06, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x20, 0, 0x00}, SG_DXFER_TO_DEV, 32, 60000},
        {"TEST UNIT READY", [] { return om_scsi_test_unit_ready(kFd, 0, 0); },
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, SG_DXFER_NONE, 0, 60000},
    };
    for (const CdbCase &c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        EXPECT_EQ(c.run(), 0);
        ASSERT_EQ(requests.size(), 1u);
        const Request &r = requests[0];
        EXPECT_EQ(r.fd, kFd);
        EXPECT_EQ(r.cdb, c.cdb);
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.dxfer_len, c.dxfer_len);
        EXPECT_EQ(r.timeout_ms, c.timeout_ms);
        EXPECT_EQ(r.mx_sb_len, 32);
        EXPECT_EQ(r.pack_id, 0);
    }
}

TEST_F(FakeSg, SendDiagnosticCarriesTheWholePage)
{
    const uint8_t page[20] = {0x02, 0x00, 0x00, 0x10, 0x80, 0, 0, 0, 0x80, 0x01};
    ASSERT_EQ(om_scsi_senddiag(kFd, 0, 1, 0, 0, 0, sizeof page, page, 0), 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data_out, Bytes(page, page + sizeof page));
}

TEST_F(FakeSg, TestUnitReadyCarriesItsPackIdAndNoData)
{
    ASSERT_EQ(om_scsi_test_unit_ready(kFd, 4711, 30), 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].pack_id, 4711);
    EXPECT_EQ(requests[0].dxfer_len, 0u);
    EXPECT_EQ(requests[0].direction, SG_DXFER_NONE);
    EXPECT_EQ(requests[0].timeout_ms, 30000u);

    replies.push_back(check(0x02, 0x04, 0x01));
    EXPECT_EQ(om_scsi_test_unit_ready(kFd, 1, 0), 0x01040202);
}

/* ---- refusals: nothing is sent ---- */

TEST_F(FakeSg, ValuesThatDoNotFitTheirFieldAreRefusedBeforeSending)
{
    const std::pair<const char *, std::function<om_scsi_result(uint32_t *)>> cases[] = {
        {"READ(6) 257 blocks", [](uint32_t *) { return om_scsi_read6(kFd, 257, 0, 512, g_buf, 0); }},
        {"READ(6) beyond 1FFFFFh", [](uint32_t *) { return om_scsi_read6(kFd, 2, 0x1fffff, 512, g_buf, 0); }},
        {"READ(6) address beyond 21 bits", [](uint32_t *) { return om_scsi_read6(kFd, 1, 0x200000, 512, g_buf, 0); }},
        {"WRITE(6) 0 blocks at 0", [](uint32_t *) { return om_scsi_write6(kFd, 0, 0, 512, g_buf, 0); }},
        {"READ(10) 65536 blocks", [](uint32_t *) { return om_scsi_read10(kFd, 0, 0, 65536, 0, 512, g_buf, 0); }},
        {"WRITE(10) 65536 blocks", [](uint32_t *) { return om_scsi_write10(kFd, 0, 0, 65536, 0, 512, g_buf, 0); }},
        {"INQUIRY 65536", [](uint32_t *x) { return om_scsi_std_inq_len(kFd, 0, 0, 65536, g_buf, 0, x); }},
        {"VPD INQUIRY 65536", [](uint32_t *x) { return om_scsi_inq_len(kFd, 1, 0x80, 65536, g_buf, 0, x); }},
        {"VPD INQUIRY 4 GiB", [](uint32_t *x) { return om_scsi_inq_len(kFd, 1, 0x80, 0xffffffff, g_buf, 0, x); }},
        {"RECEIVE DIAGNOSTIC 70000", [](uint32_t *x) { return om_scsi_rcvdiag_len(kFd, 1, 2, 70000, g_buf, 0, x); }},
        {"SEND DIAGNOSTIC 65536", [](uint32_t *) { return om_scsi_senddiag(kFd, 0, 1, 0, 0, 0, 65536, g_buf, 0); }},
        {"READ BUFFER offset", [](uint32_t *x) { return om_scsi_read_buffer_len(kFd, 1, 0xc4, 0x1000000, 16, g_buf, 0, x); }},
        {"READ BUFFER length", [](uint32_t *x) { return om_scsi_read_buffer_len(kFd, 1, 0xc4, 0, 0x1000000, g_buf, 0, x); }},
        {"WRITE BUFFER offset", [](uint32_t *) { return om_scsi_write_buffer(kFd, 7, 0, 0x1000000, 16, g_buf, 0); }},
        {"WRITE BUFFER length", [](uint32_t *) { return om_scsi_write_buffer(kFd, 7, 0, 0, 0x1000000, g_buf, 0); }},
        {"REQUEST SENSE 256", [](uint32_t *x) { return om_scsi_request_sense_len(kFd, 0, 256, g_buf, 0, x); }},
        {"LOG SENSE pointer", [](uint32_t *x) { return om_scsi_log_sense_len(kFd, 0, 0, 1, 0, 0, 0x10000, 16, g_buf, 0, x); }},
        {"LOG SENSE length", [](uint32_t *x) { return om_scsi_log_sense_len(kFd, 0, 0, 1, 0, 0, 0, 0x10000, g_buf, 0, x); }},
        {"data length without a buffer", [](uint32_t *x) { return om_scsi_rcvdiag_len(kFd, 1, 2, 16, nullptr, 0, x); }},
    };
    for (const auto &[what, run] : cases) {
        SCOPED_TRACE(what);
        uint32_t xfer = 1234;
        EXPECT_EQ(run(&xfer), -1);
        EXPECT_TRUE(requests.empty());
        if (xfer != 1234) {
            EXPECT_EQ(xfer, 0u);
        }
    }
}

TEST_F(FakeSg, SesfwupHasNoMaintenanceCommands)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    uint32_t xfer = 99;
    EXPECT_EQ(om_scsi_maintenance_in_len(kFd, 0x0c, 0, 64, g_buf, 0, &xfer), -1);
    EXPECT_EQ(xfer, 0u);
    EXPECT_EQ(om_scsi_maintenance_out(kFd, 0x06, 0, 32, g_out, 0), -1);
    EXPECT_TRUE(requests.empty());

    uint8_t cdb[OM_SCSI_MAX_CDB_LEN] = {0xa3};
    EXPECT_EQ(om_scsi_build_cdb(cdb, nullptr, 0), -1);
    cdb[0] = 0xa4;
    EXPECT_EQ(om_scsi_build_cdb(cdb, nullptr, 0), -1);
    /* The sixteen other rows stay. */
    for (uint8_t op : {0x12, 0x25, 0x9e, 0x08, 0x28, 0xa8, 0x88, 0x0a, 0x2a, 0xaa, 0x8a, 0x1d, 0x1c, 0x03, 0x4d, 0x3c}) {
        uint8_t c[OM_SCSI_MAX_CDB_LEN] = {op};
        const om_scsi_param one_block{OM_SCSI_RW6_COUNT, 1};
        EXPECT_EQ(om_scsi_build_cdb(c, &one_block, 1), 0) << std::hex << int(op);
    }
    EXPECT_EQ(om_scsi_rcvdiag(kFd, 1, 2, 16, g_buf, 0), 0);

    for (const kaSeaSettings *s : {&g_settings_sesdiag, &g_settings_sesshell}) {
        kaSeaSettingsSelect(s);
        requests.clear();
        EXPECT_EQ(om_scsi_maintenance_in(kFd, 0x0c, 0, 64, g_buf, 0), 0) << s->program;
        EXPECT_EQ(om_scsi_maintenance_out(kFd, 0x06, 0, 32, g_out, 0), 0) << s->program;
        EXPECT_EQ(requests.size(), 2u) << s->program;
    }
}

TEST(ScsiBuildCdb, ParametersAreReadInOrder)
{
    uint8_t cdb[OM_SCSI_MAX_CDB_LEN] = {0x12};
    const om_scsi_param params[] = {
        {OM_SCSI_INQ_PAGE, 0x83}, {77, 0xffffffff}, {OM_SCSI_INQ_PAGE, 0x80}, {OM_SCSI_INQ_ALLOC_LEN, 0x1234},
    };
    ASSERT_EQ(om_scsi_build_cdb(cdb, params, 4), 0);
    const uint8_t want[6] = {0x12, 0x00, 0x80, 0x12, 0x34, 0x00};
    EXPECT_EQ(0, std::memcmp(cdb, want, 6));
    EXPECT_EQ(cdb[6], 0); /* nothing written past the command's length */

    uint8_t bad[OM_SCSI_MAX_CDB_LEN] = {0x3b}; /* WRITE BUFFER has no row */
    EXPECT_EQ(om_scsi_build_cdb(bad, nullptr, 0), -1);
    bad[0] = 0x00;
    EXPECT_EQ(om_scsi_build_cdb(bad, nullptr, 0), -1);
    EXPECT_EQ(om_scsi_build_cdb(nullptr, params, 4), -1);
}

/* ---- results and transferred lengths ---- */

TEST_F(FakeSg, LengthVariantsReportWhatArrived)
{
    Reply r;
    r.data_in = Bytes(100, 0x5a);
    r.resid = 4096 - 100;
    replies.push_back(r);
    uint32_t xfer = 0;
    EXPECT_EQ(om_scsi_rcvdiag_len(kFd, 1, 0x02, 4096, g_buf, 0, &xfer), 0);
    EXPECT_EQ(xfer, 100u);

    r.resid = 0x7fffffff; /* residual beyond the request: nothing arrived */
    replies.push_back(r);
    EXPECT_EQ(om_scsi_read_buffer_len(kFd, 1, 0xc4, 0, 1024, g_buf, 0, &xfer), 0);
    EXPECT_EQ(xfer, 0u);

    Reply busy;
    busy.status = 0x08;
    busy.resid = 0;
    replies.push_back(busy);
    EXPECT_EQ(om_scsi_request_sense_len(kFd, 0, 18, g_buf, 0, &xfer), 8);
    EXPECT_EQ(xfer, 18u);

    Reply fail;
    fail.rc = -1;
    fail.err = EIO;
    replies.push_back(fail);
    xfer = 55;
    EXPECT_EQ(om_scsi_log_sense_len(kFd, 0, 0, 1, 0, 0, 0, 64, g_buf, 0, &xfer), -1);
    EXPECT_EQ(xfer, 0u);

    /* A null out-parameter is allowed everywhere. */
    replies.push_back(r);
    EXPECT_EQ(om_scsi_rcap16_len(kFd, 0, 0, 32, g_buf, 0, nullptr), 0);
    Reply cap;
    cap.data_in = Bytes(8, 0x11);
    replies.push_back(cap);
    EXPECT_EQ(om_scsi_rcap10_len(kFd, 0, 0, 8, g_buf, 0, &xfer), 0);
    EXPECT_EQ(xfer, 8u);
}

TEST_F(FakeSg, CommandsReturnTheProcessedResult)
{
    replies.push_back(check(0x05, 0x24, 0x00));
    EXPECT_EQ(om_scsi_rcvdiag(kFd, 1, 2, 16, g_buf, 0), 0x00240502);

    Reply host;
    host.host = 0x03;
    replies.push_back(host);
    EXPECT_EQ(om_scsi_write_buffer(kFd, 7, 0, 0, 32, g_out, 0), -1);

    Reply refused;
    refused.rc = -1;
    refused.err = EPERM;
    replies.push_back(refused);
    EXPECT_EQ(om_scsi_senddiag(kFd, 0, 1, 0, 0, 0, 20, g_out, 0), -1);
    EXPECT_EQ(requests.size(), 3u);
}

/* ---- INQUIRY with the supported-pages check ---- */

Reply vpd00(Bytes pages, int resid = -1)
{
    Reply r;
    r.data_in = {0x0d, 0x00, 0x00, static_cast<uint8_t>(pages.size())};
    r.data_in.insert(r.data_in.end(), pages.begin(), pages.end());
    r.resid = resid;
    return r;
}

TEST_F(FakeSg, VpdPageIsFetchedOnlyWhenListed)
{
    replies.push_back(vpd00({0x00, 0x80, 0x83}));
    Reply serial;
    serial.data_in = {0x0d, 0x80, 0x00, 0x04, 'A', 'B', 'C', 'D'};
    replies.push_back(serial);
    uint8_t buf[252];
    std::memset(buf, 0xcc, sizeof buf);
    uint32_t xfer = 0;
    ASSERT_EQ(om_scsi_inq_len(kFd, 1, 0x80, sizeof buf, buf, 0, &xfer), 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].cdb, (Bytes{0x12, 0x01, 0x00, 0x00, 0xfc, 0x00}));
    EXPECT_EQ(requests[1].cdb, (Bytes{0x12, 0x01, 0x80, 0x00, 0xfc, 0x00}));
    EXPECT_EQ(xfer, 8u);
    EXPECT_EQ(0, std::memcmp(buf, serial.data_in.data(), 8));
}

TEST_F(FakeSg, VpdInquiryRefusals)
{
    struct Case {
        const char *what;
        std::vector<Reply> script;
        uint32_t page;
        uint32_t alloc;
        om_scsi_result expect;
    };
    Reply busy;
    busy.status = 0x08;
    Reply fail;
    fail.rc = -1;
    fail.err = EIO;
    /* The list holds 80h only past the bytes that arrived. */
    Reply truncated = vpd00({0x00, 0x83, 0x80}, 252 - 6);
    const Case cases[] = {
        {"page not listed", {vpd00({0x00, 0x80})}, 0x83, 252, -1},
        {"page 00h itself", {vpd00({0x00, 0x80})}, 0x00, 252, -1},
        {"allocation length 4", {vpd00({})}, 0x80, 4, -1},
        {"illegal request", {check(0x05, 0x24, 0x00)}, 0x80, 252, 0x00240502},
        {"busy", {busy}, 0x80, 252, 0x08},
        {"transport failure", {fail}, 0x80, 252, -1},
        {"listed only beyond what arrived", {truncated}, 0x80, 252, -1},
        {"page count beyond the buffer", {vpd00(Bytes(200, 0x00))}, 0x80, 16, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        replies.assign(c.script.begin(), c.script.end());
        uint32_t xfer = 77;
        EXPECT_EQ(om_scsi_inq_len(kFd, 1, c.page, c.alloc, g_buf, 0, &xfer), c.expect);
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(xfer, 0u);
    }
}

TEST_F(FakeSg, VpdInquiryGoesOnAfterNoSenseOrRecoveredError)
{
    for (uint8_t key : {0x00, 0x01}) {
        requests.clear();
        Reply r = check(key, 0x00, 0x00);
        r.data_in = vpd00({0x00, 0x83}).data_in;
        replies.push_back(r);
        EXPECT_EQ(om_scsi_inq(kFd, 1, 0x83, 64, g_buf, 0), 0);
        EXPECT_EQ(requests.size(), 2u);
    }
}

TEST_F(FakeSg, StandardInquiryThroughInqIgnoresThePage)
{
    EXPECT_EQ(om_scsi_inq(kFd, 0, 0x80, 96, g_buf, 0), 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0x60, 0x00}));
}

/* ---- wrappers ---- */

TEST_F(FakeSg, WrappersReduceStatusesToTheStatusByte)
{
    struct Case {
        const char *what;
        std::vector<Reply> script;
        int expect;
    };
    Reply good;
    Reply busy;
    busy.status = 0x08;
    Reply fail;
    fail.rc = -1;
    fail.err = EIO;
    const Case cases[] = {
        {"good", {good}, 0},
        {"busy", {busy}, 0x08},
        {"check", {check(0x05, 0x24, 0x00)}, 0x02},
        {"check, qualifier 80h", {check(0x04, 0x40, 0x80)}, 0x02},
        {"check, qualifier FFh", {check(0x0b, 0x4d, 0xff)}, 0x02},
        {"transport", {fail}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto runs = std::vector<std::function<int()>>{
            [] { return scsi_wp_rcvdiag(kFd, 1, 2, 64, g_buf, 0); },
            [] { return scsi_wp_senddiag(kFd, 0, 1, 0, 0, 0, 4, g_out, 0); },
            [] { return scsi_wp_readcap_10(kFd, 0, 0, 8, g_buf); },
            [] { return scsi_wp_readcap_16(kFd, 0, 0, 32, g_buf); },
            [] { return scsi_wp_inq(kFd, 0, 0, 36, g_buf); },
        };
        for (auto &run : runs) {
            replies.assign(c.script.begin(), c.script.end());
            EXPECT_EQ(run(), c.expect);
        }
    }
}

TEST_F(FakeSg, WrappersFixTheirTimeouts)
{
    uint32_t xfer = 0;
    Reply page;
    page.data_in = Bytes(12, 1);
    replies.push_back(page);
    EXPECT_EQ(scsi_wp_rcvdiag_len(kFd, 1, 2, 64, g_buf, 7, &xfer), 0);
    EXPECT_EQ(xfer, 12u);
    EXPECT_EQ(scsi_wp_readcap_10(kFd, 1, 0x10, 8, g_buf), 0);
    EXPECT_EQ(scsi_wp_readcap_16(kFd, 1, 0x89abcdef, 32, g_buf), 0);
    replies.push_back(vpd00({0x00, 0x80}));
    EXPECT_EQ(scsi_wp_inq_len(kFd, 1, 0x80, 64, g_buf, &xfer), 0);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].timeout_ms, 7000u);
    for (size_t i = 1; i < 5; i++)
        EXPECT_EQ(requests[i].timeout_ms, 30000u) << i;
    EXPECT_EQ(requests[2].cdb,
              (Bytes{0x9e, 0x10, 0, 0, 0, 0, 0x89, 0xab, 0xcd, 0xef, 0, 0, 0, 0x20, 0x01, 0}));
    EXPECT_EQ(requests[4].cdb, (Bytes{0x12, 0x01, 0x80, 0x00, 0x40, 0x00}));
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(FakeSg, WrapperLogsTheSenseTextVerbatim)
{
    char tmpl[] = "/tmp/sesenc-scsi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    ASSERT_EQ(kaSeaLogInit(2), 0);

    replies.push_back(check(0x0b, 0x4d, 0x03));
    EXPECT_EQ(scsi_wp_rcvdiag(kFd, 1, 2, 64, g_buf, 0), 0x02);
    replies.push_back(check(0x05, 0x99, 0x99));
    EXPECT_EQ(scsi_wp_rcvdiag(kFd, 1, 2, 64, g_buf, 0), 0x02);

    std::string log;
    if (DIR *d = opendir("log")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                log = read_all(std::string("log/") + e->d_name);
        closedir(d);
    }
    EXPECT_EQ(kaSeaLogClear(), 0);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(std::system((std::string("rm -rf ") + tmpl).c_str()), 0);

    EXPECT_NE(log.find("]:[Line: "), std::string::npos) << log;
    EXPECT_NE(log.find("failed to process scsi cmdsense key: 0xb, additional sense code: "
                       "TAGGED OVERLAPPED COMMANDS (0x%x = TASK TAG)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("failed to process scsi cmdsense key: 0x5, additional sense code: \n"),
              std::string::npos)
        << log;
}

} // namespace
