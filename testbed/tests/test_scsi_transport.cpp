// The library's SCSI transport end to end: om_scsi_* through SG_IO, the sg
// driver model and the virtual enclosure, judged by what the enclosure logged.
#include "scsi/om_scsi.h"
#include "scsi/om_scsi_cmd.h"
#include "testbed/host/venc_host_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds one read-only descriptor on the enclosure's node for the length of a test. It is opened
// after the base fixture has brought the host up and closed before the base takes it down, so the
// close still runs against a live host.
class ScsiTransport : public venc::HostTest {
protected:
    int fd = -1;
    void SetUp() override
    {
        HostTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the open would go ahead with no host behind it.
        if (HasFatalFailure())
            return;
        fd = om_scsi_open_device(node().c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        // googletest runs TearDown even after SetUp failed, in which case fd is still -1 and there
        // is nothing to close.
        if (fd >= 0)
            om_scsi_close_device(fd);
        HostTest::TearDown();
    }
};

TEST_F(ScsiTransport, EveryCommandReachesTheEnclosureWithItsExactCdb)
{
    Bytes buf(4096);
    // A 4-byte header plus the 16 bytes announced in byte 3 gives the 20 bytes sent.
    Bytes page(20, 0);
    page[0] = 0x02;
    page[3] = 16;
    const Bytes wb = {'a', 'b', 'o', 'u', 't', '\r', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Each row pairs a library call with the bytes it must put on the wire. Multi-byte fields are
    // big-endian: length 4096 becomes 10 00, and READ BUFFER's offset and length of 1024 become 00
    // 04 00 each. data_out stays empty for commands that send nothing.
    struct Case {
        const char *name;
        std::function<om_scsi_result()> call;
        Bytes cdb;
        uint32_t dxfer_len;
        Bytes data_out;
    } cases[] = {
        {"INQUIRY VPD 80h", [&] { return om_scsi_std_inq(fd, 1, 0x80, 4096, buf.data(), 30); },
         {0x12, 0x01, 0x80, 0x10, 0x00, 0x00}, 4096, {}},
        {"RECEIVE DIAGNOSTIC RESULTS 02h", [&] { return om_scsi_rcvdiag(fd, 1, 0x02, 4096, buf.data(), 30); },
         {0x1C, 0x01, 0x02, 0x10, 0x00, 0x00}, 4096, {}},
        {"SEND DIAGNOSTIC 20 bytes", [&] { return om_scsi_senddiag(fd, 0, 1, 0, 0, 0, 20, page.data(), 30); },
         {0x1D, 0x10, 0x00, 0x00, 0x14, 0x00}, 20, page},
        {"READ BUFFER C4h", [&] { return om_scsi_read_buffer(fd, 1, 0xC4, 1024, 1024, buf.data(), 30); },
         {0x3C, 0x01, 0xC4, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00}, 1024, {}},
        {"WRITE BUFFER C4h", [&] { return om_scsi_write_buffer(fd, 1, 0xC4, 0, 16, wb.data(), 30); },
         {0x3B, 0x01, 0xC4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}, 16, wb},
        {"TEST UNIT READY", [&] { return om_scsi_test_unit_ready(fd, 7, 30); }, {0, 0, 0, 0, 0, 0}, 0, {}},
    };
    for (const auto &c : cases) {
        // The log accumulates, so it is emptied for the count of one below to speak for this call
        // alone.
        host().clear_log();
        const om_scsi_result r = c.call();
        // Only -1 is ruled out. A packed nonzero status would pass, because this test is about
        // what was sent and not whether the enclosure liked it.
        EXPECT_NE(r, -1) << c.name << ": the enclosure answers every one of them";
        const auto lg = log();
        ASSERT_EQ(lg.size(), 1u) << c.name;
        EXPECT_EQ(lg[0].cdb, c.cdb) << c.name;
        EXPECT_EQ(lg[0].dxfer_len, c.dxfer_len) << c.name;
        EXPECT_EQ(lg[0].data_out, c.data_out) << c.name;
    }
}

TEST_F(ScsiTransport, InquiryAllocationLengthAndResidual)
{
    // The 0xEE filler shows which bytes were overwritten, including those after the end of the
    // reply.
    Bytes buf(255, 0xEE);
    uint32_t got = 0;
    ASSERT_EQ(om_scsi_std_inq_len(fd, 0, 0, 255, buf.data(), 30, &got), 0);
    const auto lg = log();
    ASSERT_EQ(lg.size(), 1u);
    EXPECT_EQ((Bytes{lg[0].cdb[3], lg[0].cdb[4]}), (Bytes{0x00, 0xFF}));
    // The device sends its standard data (additional length + 5 bytes).
    const uint32_t length = buf[4] + 5u;
    EXPECT_EQ(got, length);
    EXPECT_EQ(lg[0].data_in_len, length);
    // If byte 4 were 91, the reply would be 96 bytes and the residual 255 - 96 = 159.
    EXPECT_EQ(lg[0].resid, static_cast<int32_t>(255 - length));
    EXPECT_EQ(buf[length], 0x00) << "past the transfer the buffer reads as the driver left it";

    // A short allocation length cuts the data; nothing is left over.
    Bytes small(36, 0xEE);
    ASSERT_EQ(om_scsi_std_inq_len(fd, 0, 0, 36, small.data(), 30, &got), 0);
    EXPECT_EQ(got, 36u);
    // The log was not cleared after the first INQUIRY, so this command's entry is the last one.
    EXPECT_EQ(log().back().resid, 0);
    EXPECT_EQ(Bytes(small.begin() + 8, small.begin() + 16), Bytes(buf.begin() + 8, buf.begin() + 16));
}

TEST_F(ScsiTransport, CheckConditionIsPackedFromTheEnclosuresOwnSense)
{
    // A page the enclosure does not have: it refuses with its own sense.
    Bytes buf(4096);
    const om_scsi_result r = om_scsi_rcvdiag(fd, 1, 0x33, 4096, buf.data(), 30);
    const auto lg = log();
    ASSERT_EQ(lg.size(), 1u);
    ASSERT_EQ(lg[0].status, 0x02);
    ASSERT_GE(lg[0].sense.size(), 14u);
    ASSERT_EQ(lg[0].sense[0] & 0x7f, 0x70) << "fixed format";
    // Packs ASCQ, ASC, sense key and status from the top byte down, so 5/24/00 with status 02
    // gives 0x00240502. The cast on byte 13 matters: shifting a promoted int by 24 would reach the
    // sign bit for an ASCQ of 0x80 or more.
    const uint32_t expected = static_cast<uint32_t>(lg[0].sense[13]) << 24 | lg[0].sense[12] << 16 |
                              (lg[0].sense[2] & 0x0f) << 8 | 0x02;
    EXPECT_EQ(static_cast<uint32_t>(r), expected);
    EXPECT_EQ(om_scsi_result_key(r), 0x05) << "ILLEGAL REQUEST";
}

/* One host per fault: what om_scsi_rcvdiag makes of the enclosure's answer
 * to a RECEIVE DIAGNOSTIC RESULTS of page 02h. */
TEST(ScsiTransportResults, StatusSenseAndTransportFailuresAsPackedResults)
{
    // Fixed and descriptor sense must pack alike. A status without sense stands alone in the low
    // byte, and -1 covers unreadable sense and failures that yield no status. The 4/40/85 row
    // needs its cast because 0x85 in the top byte makes the result negative.
    struct Case {
        const char *fault;
        om_scsi_result expected;
    } cases[] = {
        {"rdr/02=check:5/24/00", 0x00240502},
        {"rdr/02=check:6/29/00:desc", 0x00290602},
        {"rdr/02=notready", 0x01040202},
        {"rdr/02=check:4/40/85", static_cast<om_scsi_result>(0x85400402u)},
        {"rdr/02=sense:00000000000000000000000000000000", -1},   // sense of no known format
        {"rdr/02=busy", 0x08},
        {"rdr/02=status:18", 0x18},
        {"rdr/02=timeout", -1},
        {"rdr/02=errno:EIO", -1},
        {"rdr/02=gone", -1},
    };
    for (const auto &c : cases) {
        venc::HostOptions opts;
        opts.faults = {c.fault};
        // A new host for each row keeps one fault, or a device that has gone, from leaking into
        // the next.
        venc::Host host(opts);
        ASSERT_TRUE(host.ok()) << c.fault << ": " << host.error();
        int fd = om_scsi_open_device("/dev/sg0", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << c.fault;
        Bytes buf(4096);
        EXPECT_EQ(om_scsi_rcvdiag(fd, 1, 0x02, 4096, buf.data(), 30), c.expected) << c.fault;
        const auto lg = host.log();
        ASSERT_EQ(lg.size(), 1u) << c.fault;
        EXPECT_EQ(lg[0].fault, c.fault) << "the fault that answered";
        // Without the fault the same command is good again.
        if (std::string(c.fault) != "rdr/02=gone") {
            EXPECT_EQ(om_scsi_rcvdiag(fd, 1, 0x02, 4096, buf.data(), 30), 0) << c.fault;
        }
        om_scsi_close_device(fd);
    }
}

// Changes a single option on top of the parent's, so any difference from ScsiTransport comes from
// the missing privilege.
class ScsiTransportUnprivileged : public ScsiTransport {
    venc::HostOptions options() const override
    {
        auto o = ScsiTransport::options();
        o.unprivileged = true;
        return o;
    }
};

TEST_F(ScsiTransportUnprivileged, CommandFilterRefusesWritingCommandsOnTheReadOnlyDescriptor)
{
    Bytes page(8, 0);
    page[0] = 0x02;
    page[3] = 4;
    EXPECT_EQ(om_scsi_senddiag(fd, 0, 1, 0, 0, 0, 8, page.data(), 30), -1);
    EXPECT_EQ(om_scsi_write_buffer(fd, 1, 0xC4, 0, 8, page.data(), 30), -1);
    EXPECT_TRUE(log().empty()) << "refused by the kernel, never seen by the enclosure";
    Bytes buf(4096);
    // The same descriptor still carries a reading command, so the refusal depends on the command.
    // The single log entry also shows that the empty log above was no logging failure.
    EXPECT_EQ(om_scsi_rcvdiag(fd, 1, 0x02, 4096, buf.data(), 30), 0);
    EXPECT_EQ(log().size(), 1u);
}

} // namespace
