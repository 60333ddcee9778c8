// How the sg driver model judges SG_IO requests and completes them.
#include "testbed/kernel/venc_sg_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>

namespace {

using venc::DataDir;
using venc::ScsiRequest;
using venc::ScsiResponse;
using venc::UserBuffer;

/* The requester's memory: the header's own pointers, some made unreachable. */
class PlainMemory : public venc::UserMemory {
public:
    // Keeps a reference to the header, not copies of its pointers. A test may therefore change
    // cmdp, dxferp or sbp after building this object, but the header has to outlive it.
    explicit PlainMemory(sg_io_hdr_t &hdr) : hdr_(hdr) {}
    std::set<UserBuffer> unreachable;
    // An unreachable buffer is reported as nullopt. Otherwise len is taken at its word and never
    // compared with the real array, so a request that claims more than it owns must be refused
    // before the span is touched.
    std::optional<std::span<uint8_t>> map(UserBuffer which, size_t len) override
    {
        if (unreachable.count(which))
            return std::nullopt;
        void *p = which == UserBuffer::Cdb ? hdr_.cmdp : which == UserBuffer::Data ? hdr_.dxferp : hdr_.sbp;
        return std::span<uint8_t>(static_cast<uint8_t *>(p), len);
    }

private:
    sg_io_hdr_t &hdr_;
};

// Records each request, then gives the same reply until the test changes it. An empty seen list is
// the proof that a request was stopped before the device.
class ScriptedTarget : public venc::Target {
public:
    ScsiResponse reply;
    std::vector<ScsiRequest> seen;
    ScsiResponse execute(const ScsiRequest &req) override
    {
        seen.push_back(req);
        return reply;
    }
};

// A valid 64-byte data-in request that each test bends in one or two places. The header points
// into the object's own arrays, so a copied Request would still refer to the original's buffers.
struct Request {
    uint8_t cdb[16] = {0x1C, 0x01, 0x02, 0x10, 0x00, 0x00};
    uint8_t data[64];
    uint8_t sense[32];
    sg_io_hdr_t hdr{};
    Request()
    {
        // 0xEE marks bytes nobody has written. The tests rely on it to tell untouched memory from
        // zeros or data copied back by the driver.
        std::fill(std::begin(data), std::end(data), 0xEE);
        std::fill(std::begin(sense), std::end(sense), 0xEE);
        hdr.interface_id = 'S';
        hdr.cmdp = cdb;
        hdr.cmd_len = 6;
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
        hdr.dxferp = data;
        hdr.dxfer_len = sizeof data;
        hdr.sbp = sense;
        hdr.mx_sb_len = sizeof sense;
        hdr.timeout = 30000;
    }
};

// mutate receives both objects because a request can be spoiled through its header or through its
// memory. err is the positive errno that sg_io returns directly.
struct RefusalCase {
    const char *name;
    std::function<void(Request &, PlainMemory &)> mutate;
    int err;
};

TEST(SgDriverJudging, RefusesMalformedRequestsBeforeTheDevice)
{
    // The two size rows depend on the order of the checks: 8 MiB + 1 exceeds both limits, yet must
    // give ENOMEM, while 1 MiB + 1 exceeds only the lower one and gives EINVAL. Neither has that
    // much memory behind it, as data is 64 bytes long.
    const RefusalCase cases[] = {
        {"v4 header", [](Request &r, PlainMemory &) { r.hdr.interface_id = 'Q'; }, ENOSYS},
        {"no cdb", [](Request &r, PlainMemory &) { r.hdr.cmdp = nullptr; }, EMSGSIZE},
        {"cdb of 5", [](Request &r, PlainMemory &) { r.hdr.cmd_len = 5; }, EMSGSIZE},
        {"cdb of 17", [](Request &r, PlainMemory &) { r.hdr.cmd_len = 17; }, EMSGSIZE},
        {"cdb unreachable", [](Request &, PlainMemory &m) { m.unreachable.insert(UserBuffer::Cdb); }, EFAULT},
        {"data over 8 MiB", [](Request &r, PlainMemory &) { r.hdr.dxfer_len = (8u << 20) + 1; }, ENOMEM},
        {"data over 1 MiB", [](Request &r, PlainMemory &) { r.hdr.dxfer_len = (1u << 20) + 1; }, EINVAL},
        {"data unreachable", [](Request &, PlainMemory &m) { m.unreachable.insert(UserBuffer::Data); }, EFAULT},
    };
    for (const auto &c : cases) {
        Request r;
        PlainMemory mem(r.hdr);
        ScriptedTarget t;
        // Runs after mem was built, which works because mem reads the header's pointers at the
        // time of mapping.
        c.mutate(r, mem);
        EXPECT_EQ(venc::sg_io(r.hdr, mem, t, {}), c.err) << c.name;
        EXPECT_TRUE(t.seen.empty()) << c.name << ": the device must not see it";
        EXPECT_EQ(r.hdr.info, 0u) << c.name;
    }
}

TEST(SgDriverJudging, PassesBoundaryLengthsToTheDevice)
{
    // 6 and 16 are the shortest and longest accepted lengths, next to the refused 5 and 17. The
    // device must see cmd_len bytes, not the whole 16-byte array.
    for (uint8_t len : {6, 10, 16}) {
        Request r;
        r.hdr.cmd_len = len;
        PlainMemory mem(r.hdr);
        ScriptedTarget t;
        ASSERT_EQ(venc::sg_io(r.hdr, mem, t, {}), 0) << int(len);
        ASSERT_EQ(t.seen.size(), 1u);
        EXPECT_EQ(t.seen[0].cdb.size(), len);
        EXPECT_EQ(t.seen[0].cdb[0], 0x1C);
    }
    // A transfer of exactly the queue limit is not refused; no-data commands
    // never look at the data pointer.
    std::vector<uint8_t> big(1u << 20);
    Request r;
    // The memory has to be a real 1 MiB: the reply is empty, but the driver still copies the full
    // transfer length back.
    r.hdr.dxferp = big.data();
    r.hdr.dxfer_len = static_cast<unsigned>(big.size());
    PlainMemory mem(r.hdr);
    ScriptedTarget t;
    EXPECT_EQ(venc::sg_io(r.hdr, mem, t, {}), 0);

    Request none;
    none.hdr.dxfer_direction = SG_DXFER_NONE;
    none.hdr.dxferp = nullptr;
    PlainMemory mem2(none.hdr);
    // With the data marked unreachable, any attempt to map it would end in EFAULT, so success
    // shows that it was never tried.
    mem2.unreachable.insert(UserBuffer::Data);
    ScriptedTarget t2;
    EXPECT_EQ(venc::sg_io(none.hdr, mem2, t2, {}), 0);
    ASSERT_EQ(t2.seen.size(), 1u);
    EXPECT_EQ(t2.seen[0].dir, DataDir::None);
    // The header still says 64 bytes. The direction alone makes the device see a length of zero.
    EXPECT_EQ(t2.seen[0].dxfer_len, 0u);
}

TEST(SgDriverFilter, ReadOnlyDescriptorWithoutRawIoRefusesWritingCommands)
{
    // A command passes if the descriptor is writable, if the caller has raw I/O rights, or if its
    // opcode is on the filter's list. SEND DIAGNOSTIC appears in all three settings: refused as
    // read-only without rights, allowed once either condition changes.
    struct Case {
        uint8_t opcode;
        bool read_only, rawio, allowed;
    } cases[] = {
        {0x1D, true, false, false}, // SEND DIAGNOSTIC
        {0x3B, true, false, false}, // WRITE BUFFER
        {0x1D, true, true, true},   {0x3B, true, true, true},
        {0x1D, false, false, true}, // O_RDWR: the filter is not consulted
        {0x3B, false, false, true},
        {0x1C, true, false, true},  // RECEIVE DIAGNOSTIC RESULTS
        {0x12, true, false, true},  // INQUIRY
        {0x3C, true, false, true},  // READ BUFFER
        {0x00, true, false, true},  // TEST UNIT READY
        {0xA4, true, false, true},  // REPORT KEY to the kernel, MAINTENANCE OUT to us
        {0x46, true, false, true},  // GET CONFIGURATION: disc reading passes on any device
        {0x95, true, false, true},  // ZBC IN
        {0x15, true, false, false}, // MODE SELECT(6): a writing command
        {0x4C, true, false, false}, // LOG SELECT
        {0xA2, true, false, false}, // SEND EVENT
        {0x94, true, false, false}, // ZBC OUT
        {0xC4, true, false, false}, // vendor specific
    };
    for (const auto &c : cases) {
        Request r;
        // Only the opcode varies. The direction remains data-in even for writing commands, so the
        // verdict cannot come from the transfer direction.
        r.cdb[0] = c.opcode;
        PlainMemory mem(r.hdr);
        ScriptedTarget t;
        const int err = venc::sg_io(r.hdr, mem, t, {c.read_only, c.rawio});
        EXPECT_EQ(err, c.allowed ? 0 : EPERM) << std::hex << int(c.opcode) << " ro=" << c.read_only;
        EXPECT_EQ(t.seen.size(), c.allowed ? 1u : 0u);
    }
}

TEST(SgDriverTransfer, DataOutReachesTheDeviceAndTimeoutZeroTakesTheDefault)
{
    Request r;
    r.cdb[0] = 0x1D;
    r.hdr.dxfer_direction = SG_DXFER_TO_DEV;
    r.hdr.dxfer_len = 5;
    r.hdr.timeout = 0;
    // The count is explicit because the literal contains zero bytes, at which a string copy would
    // stop.
    std::copy_n("\x02\x00\x00\x01\x7f", 5, r.data);
    PlainMemory mem(r.hdr);
    ScriptedTarget t;
    ASSERT_EQ(venc::sg_io(r.hdr, mem, t, {}), 0);
    ASSERT_EQ(t.seen.size(), 1u);
    EXPECT_EQ(t.seen[0].dir, DataDir::ToDevice);
    EXPECT_EQ(t.seen[0].data_out, (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x01, 0x7f}));
    // The header asked for 0, so the 30000 ms can only have come from the driver.
    EXPECT_EQ(t.seen[0].timeout_ms, 30000u);
}

TEST(SgDriverTransfer, DataInNeverExceedsTheBufferAndTheRestReadsZero)
{
    Request r;
    r.hdr.dxfer_len = 8;
    ScriptedTarget t;
    // Ten bytes offered against a dxfer_len of 8: the last two must be dropped, not written to the
    // caller's array, which has room for them.
    t.reply.data_in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    PlainMemory mem(r.hdr);
    ASSERT_EQ(venc::sg_io(r.hdr, mem, t, {}), 0);
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(r.data[8], 0xEE) << "past dxfer_len the caller's bytes are untouched";

    Request s;
    ScriptedTarget t2;
    t2.reply.data_in = {0xAA, 0xBB};
    // Two of 64 bytes arrive, hence 62. The driver is expected to hand both this and the duration
    // on in the header.
    t2.reply.resid = 62;
    t2.reply.duration_ms = 7;
    PlainMemory mem2(s.hdr);
    ASSERT_EQ(venc::sg_io(s.hdr, mem2, t2, {}), 0);
    EXPECT_EQ(s.data[0], 0xAA);
    EXPECT_EQ(s.data[1], 0xBB);
    // The whole 64-byte kernel buffer is copied back, not just the two bytes received. Without a
    // reserve buffer it starts out zeroed, so the 0xEE filler disappears.
    EXPECT_EQ(s.data[2], 0x00);
    EXPECT_EQ(s.data[63], 0x00);
    EXPECT_EQ(s.hdr.resid, 62);
    EXPECT_EQ(s.hdr.duration, 7u);
    EXPECT_EQ(s.hdr.info, 0u);
    EXPECT_EQ(s.hdr.sb_len_wr, 0);
    EXPECT_EQ(s.sense[0], 0xEE) << "no sense written for GOOD";
}

TEST(SgDriverTransfer, BytesPastTheTransferAreWhatTheReserveBufferHeld)
{
    // One descriptor's reserve buffer across its requests: a long answer,
    // then a short one into a buffer of the same size.
    std::vector<uint8_t> reserve(64, 0);
    Request first;
    ScriptedTarget t;
    // Fills the reserve buffer to its last byte, so any position the next answer leaves alone will
    // read 0x11.
    t.reply.data_in.assign(64, 0x11);
    PlainMemory mem(first.hdr);
    ASSERT_EQ(venc::sg_io(first.hdr, mem, t, {}, {}, &reserve), 0);

    Request second;
    t.reply.data_in = {0xAA, 0xBB};
    t.reply.resid = 62;
    PlainMemory mem2(second.hdr);
    ASSERT_EQ(venc::sg_io(second.hdr, mem2, t, {}, {}, &reserve), 0);
    EXPECT_EQ(second.data[0], 0xAA);
    EXPECT_EQ(second.data[1], 0xBB);
    EXPECT_EQ(second.data[2], 0x11) << "the first answer shows past the second";
    EXPECT_EQ(second.data[63], 0x11);
    EXPECT_EQ(second.hdr.resid, 62);

    // A CHECK CONDITION sends no data, yet the buffer still comes back.
    Request check;
    // Resetting the reply drops the earlier data_in. The 0xAA and 0x11 seen below are therefore
    // leftovers of the two previous requests.
    t.reply = {};
    t.reply.status = 0x02;
    t.reply.resid = 64;
    PlainMemory mem3(check.hdr);
    ASSERT_EQ(venc::sg_io(check.hdr, mem3, t, {}, {}, &reserve), 0);
    EXPECT_EQ(check.data[0], 0xAA);
    EXPECT_EQ(check.data[2], 0x11);

    // Data out goes through the reserve buffer too.
    Request out;
    out.cdb[0] = 0x1D;
    out.hdr.dxfer_direction = SG_DXFER_TO_DEV;
    std::fill(std::begin(out.data), std::end(out.data), 0x5A);
    t.reply = {};
    PlainMemory mem4(out.hdr);
    ASSERT_EQ(venc::sg_io(out.hdr, mem4, t, {}, {}, &reserve), 0);
    // This request receives no data from the device, so 0x5A in its buffer must have been left in
    // the reserve buffer by the data-out command before it.
    Request after;
    PlainMemory mem5(after.hdr);
    ASSERT_EQ(venc::sg_io(after.hdr, mem5, t, {}, {}, &reserve), 0);
    EXPECT_EQ(after.data[0], 0x5A);

    // A transfer larger than the reserve buffer gets zeroed pages.
    std::vector<uint8_t> small(32, 0x77);
    Request big;
    t.reply.data_in = {0x01};
    PlainMemory mem6(big.hdr);
    // 64 bytes do not fit into 32, so the driver falls back to fresh pages. Neither the 0x77
    // filler may show up in the answer nor the answer in the reserve buffer.
    ASSERT_EQ(venc::sg_io(big.hdr, mem6, t, {}, {}, &small), 0);
    EXPECT_EQ(big.data[0], 0x01);
    EXPECT_EQ(big.data[1], 0x00);
    EXPECT_EQ(big.data[63], 0x00);
    EXPECT_EQ(small[0], 0x77) << "the reserve buffer was not used";
}

TEST(SgDriverTransfer, NullDataPointerRunsOnTheKernelBufferAlone)
{
    // Not refused: data out sends what the reserve buffer holds, data in
    // stays in the kernel.
    std::vector<uint8_t> reserve(64, 0x5A);
    Request out;
    out.cdb[0] = 0x1D;
    out.hdr.dxfer_direction = SG_DXFER_TO_DEV;
    out.hdr.dxfer_len = 8;
    out.hdr.dxferp = nullptr;
    PlainMemory mem(out.hdr);
    // Makes a mapping attempt fail visibly. Success then means the null pointer was recognised
    // before any lookup.
    mem.unreachable.insert(UserBuffer::Data);
    ScriptedTarget t;
    ASSERT_EQ(venc::sg_io(out.hdr, mem, t, {}, {}, &reserve), 0);
    ASSERT_EQ(t.seen.size(), 1u);
    EXPECT_EQ(t.seen[0].dir, DataDir::ToDevice);
    // Eight bytes, as dxfer_len says, and not the 64 that the reserve buffer holds.
    EXPECT_EQ(t.seen[0].data_out, std::vector<uint8_t>(8, 0x5A));

    Request in;
    in.hdr.dxferp = nullptr;
    PlainMemory mem2(in.hdr);
    mem2.unreachable.insert(UserBuffer::Data);
    t.reply.data_in = {1, 2, 3};
    ASSERT_EQ(venc::sg_io(in.hdr, mem2, t, {}, {}, &reserve), 0);
    ASSERT_EQ(t.seen.size(), 2u);
    EXPECT_EQ(t.seen[1].dir, DataDir::FromDevice);
    EXPECT_EQ(in.data[0], 0xEE) << "nothing reaches the requester";
    // The 0x5A that stood here was replaced, so the transfer did take place even though the caller
    // got nothing.
    EXPECT_EQ(reserve[0], 1) << "the answer stays in the kernel buffer";
}

TEST(SgDriverTransfer, ToFromDevKeepsTheCallersBytesPastTheTransfer)
{
    std::vector<uint8_t> reserve(64, 0x33);
    // Runs once without a reserve buffer and once with one filled with 0x33, a value that would
    // show if old contents leaked through. The cast gives both list elements the same type, which
    // the loop needs to deduce the list.
    for (std::vector<uint8_t> *res : {static_cast<std::vector<uint8_t> *>(nullptr), &reserve}) {
        Request r;
        // For this direction the caller's bytes are copied into the kernel buffer first. The
        // device still sees a plain read, and when the buffer comes back, bytes 2 to 63 are the
        // caller's own 0xEE again.
        r.hdr.dxfer_direction = SG_DXFER_TO_FROM_DEV;
        ScriptedTarget t;
        t.reply.data_in = {0xAA, 0xBB};
        PlainMemory mem(r.hdr);
        ASSERT_EQ(venc::sg_io(r.hdr, mem, t, {}, {}, res), 0);
        ASSERT_EQ(t.seen.size(), 1u);
        EXPECT_EQ(t.seen[0].dir, DataDir::FromDevice);
        EXPECT_EQ(r.data[1], 0xBB);
        EXPECT_EQ(r.data[2], 0xEE) << (res ? "reserve" : "fresh pages");
        EXPECT_EQ(r.data[63], 0xEE) << (res ? "reserve" : "fresh pages");
    }
}

// Builds the shortest sense that carries key, ASC and ASCQ in fixed format. Byte 7 counts the
// bytes that follow it, so 8 + 10 gives the 18 allocated.
std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

TEST(SgDriverCompletion, StatusAndSenseAsTheDriverReportsThem)
{
    // masked is the status shifted right by one: 0x02 gives 0x01, 0x08 gives 0x04, 0x18 gives
    // 0x0C. driver is 0x08 when sense was written, even with a GOOD status. The check flag is
    // expected as soon as any of the masked, host or driver values is nonzero, which holds for
    // every row.
    struct Case {
        const char *name;
        uint8_t status, host;
        std::vector<uint8_t> sense;
        uint8_t mx_sb_len;
        uint8_t masked, driver, sb_len_wr;
        bool info_check;
    } cases[] = {
        {"check condition", 0x02, 0, fixed_sense(5, 0x24, 0), 32, 0x01, 0x08, 18, true},
        {"sense cut to mx_sb_len", 0x02, 0, fixed_sense(5, 0x24, 0), 8, 0x01, 0x08, 8, true},
        {"no room for sense", 0x02, 0, fixed_sense(5, 0x24, 0), 0, 0x01, 0x00, 0, true},
        {"good with sense", 0x00, 0, fixed_sense(1, 0x5D, 0), 32, 0x00, 0x08, 18, true},
        {"busy", 0x08, 0, {}, 32, 0x04, 0x00, 0, true},
        {"reservation conflict", 0x18, 0, {}, 32, 0x0C, 0x00, 0, true},
        {"host time-out", 0x00, 0x03, {}, 32, 0x00, 0x00, 0, true},
        {"check without sense", 0x02, 0, {}, 32, 0x01, 0x08, 8, true},
    };
    for (const auto &c : cases) {
        Request r;
        r.hdr.mx_sb_len = c.mx_sb_len;
        ScriptedTarget t;
        t.reply.status = c.status;
        t.reply.host_status = c.host;
        t.reply.sense = c.sense;
        PlainMemory mem(r.hdr);
        ASSERT_EQ(venc::sg_io(r.hdr, mem, t, {}), 0) << c.name;
        EXPECT_EQ(r.hdr.status, c.status) << c.name;
        EXPECT_EQ(r.hdr.masked_status, c.masked) << c.name;
        EXPECT_EQ(r.hdr.host_status, c.host) << c.name;
        EXPECT_EQ(r.hdr.driver_status, c.driver) << c.name;
        EXPECT_EQ(r.hdr.sb_len_wr, c.sb_len_wr) << c.name;
        EXPECT_EQ((r.hdr.info & SG_INFO_CHECK) != 0, c.info_check) << c.name;
        // Positions beyond the scripted sense must read zero. That applies to the check without
        // sense, where eight bytes are reported although the device supplied none.
        for (size_t i = 0; i < c.sb_len_wr; ++i)
            EXPECT_EQ(r.sense[i], i < c.sense.size() ? c.sense[i] : 0) << c.name << " byte " << i;
        // At most 18 bytes are written into the 32-byte array, so this index stays inside it.
        EXPECT_EQ(r.sense[c.sb_len_wr], 0xEE) << c.name << ": nothing past sb_len_wr";
    }
}

TEST(SgDriverCompletion, LongSenseIsCutToTheDriverBuffer)
{
    Request r;
    // Request's own sense array has 32 bytes, too few to show the driver's limit. 255 is the most
    // that the one-byte mx_sb_len can express, so the caller's room is not what cuts the sense.
    uint8_t big[255];
    std::fill(std::begin(big), std::end(big), 0xEE);
    r.hdr.sbp = big;
    r.hdr.mx_sb_len = 255;
    ScriptedTarget t;
    t.reply.status = 0x02;
    t.reply.sense.assign(200, 0x11);
    t.reply.sense[0] = 0x72;
    // Keeps the descriptor-format header consistent with its size: 8 + 192 = 200 bytes.
    t.reply.sense[7] = 192;
    PlainMemory mem(r.hdr);
    ASSERT_EQ(venc::sg_io(r.hdr, mem, t, {}), 0);
    EXPECT_EQ(r.hdr.sb_len_wr, venc::kSgSenseBufferSize);
    EXPECT_EQ(big[venc::kSgSenseBufferSize], 0xEE);
}

TEST(SgDriverCompletion, ErrorsAfterTheDeviceRan)
{
    // The device's own errno fails the ioctl and leaves the header alone.
    Request r;
    ScriptedTarget t;
    t.reply.ioctl_errno = ENODEV;
    // A status is scripted beside the errno to show that the errno wins: none of the completion
    // fields may reach the header.
    t.reply.status = 0x02;
    PlainMemory mem(r.hdr);
    EXPECT_EQ(venc::sg_io(r.hdr, mem, t, {}), ENODEV);
    EXPECT_EQ(r.hdr.status, 0);
    EXPECT_EQ(r.hdr.info, 0u);

    // Sense that cannot be written back: the command ran, the ioctl fails.
    Request s;
    ScriptedTarget t2;
    t2.reply.status = 0x02;
    t2.reply.sense = fixed_sense(6, 0x29, 0);
    PlainMemory mem2(s.hdr);
    mem2.unreachable.insert(UserBuffer::Sense);
    EXPECT_EQ(venc::sg_io(s.hdr, mem2, t2, {}), EFAULT);
    // Unlike the EFAULT for an unreachable CDB or data buffer, this one comes after execution. A
    // caller that simply repeats the request would run the command twice.
    EXPECT_EQ(t2.seen.size(), 1u);
}

} // namespace
