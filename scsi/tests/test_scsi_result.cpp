#include "scsi/om_scsi.h"
#include "scsi/om_scsi_asc_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

/* ---- execution: header filling ---- */

class ExecuteOnNonSgNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // /dev/null opens like a device but does not know the SG_IO request, so the ioctl fails
        // with ENOTTY and leaves the prepared header behind for inspection.
        fd_ = om_scsi_open_device("/dev/null", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { EXPECT_EQ(om_scsi_close_device(fd_), 0); }
    int fd_ = -1;
};

// Seconds become milliseconds, and 0 selects the default of 60 s. The largest input does not fit
// in 32 bits once multiplied: 4294967 s is the most that does, hence 4294967000, while a wrapped
// product would read 4294966296.
TEST_F(ExecuteOnNonSgNode, FillsTheHeaderAndReportsTheRefusal)
{
    struct Case {
        uint32_t timeout_s;
        unsigned expect_ms;
        int direction;
    };
    const Case cases[] = {
        {0, 60000, SG_DXFER_FROM_DEV},
        {30, 30000, SG_DXFER_TO_DEV},
        {1, 1000, SG_DXFER_NONE},
        {0xffffffffu, 4294967000u, SG_DXFER_FROM_DEV}, /* clamped, not wrapped */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout_s);
        sg_io_hdr_t hdr{};
        uint8_t cdb[6] = {0x12, 0x01, 0x80, 0x10, 0x00, 0x00};
        uint8_t sense[32];
        // The nonzero fill makes the loop at the end meaningful: each of the 32 bytes must have
        // been cleared by the call.
        std::memset(sense, 0xa5, sizeof sense);
        std::vector<uint8_t> data(4096);

        // Cleared first so that ENOTTY can only stem from this call, not from an earlier one.
        errno = 0;
        EXPECT_EQ(om_scsi_excecute_cmd(fd_, &hdr, cdb, sizeof cdb, sense, sizeof sense, data.data(),
                                       static_cast<uint32_t>(data.size()), c.timeout_s, c.direction),
                  -1);
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_EQ(hdr.interface_id, 'S');
        EXPECT_EQ(hdr.dxfer_direction, c.direction);
        EXPECT_EQ(hdr.cmd_len, 6);
        EXPECT_EQ(hdr.cmdp, cdb);
        EXPECT_EQ(hdr.mx_sb_len, 32);
        EXPECT_EQ(hdr.sbp, sense);
        EXPECT_EQ(hdr.dxfer_len, 4096u);
        EXPECT_EQ(hdr.dxferp, data.data());
        EXPECT_EQ(hdr.timeout, c.expect_ms);
        EXPECT_EQ(hdr.flags, 0u);
        EXPECT_EQ(hdr.iovec_count, 0);
        EXPECT_EQ(hdr.pack_id, 0);
        EXPECT_EQ(hdr.usr_ptr, nullptr);
        for (uint8_t b : sense)
            ASSERT_EQ(b, 0);
    }
}

TEST_F(ExecuteOnNonSgNode, PreparesTheHeaderEvenWhenNothingIsIssued)
{
    /* Refused for want of a CDB: the header and sense buffer are still set. */
    sg_io_hdr_t hdr{};
    uint8_t sense[32];
    std::memset(sense, 0xa5, sizeof sense);
    EXPECT_EQ(om_scsi_excecute_cmd(fd_, &hdr, nullptr, 6, sense, sizeof sense, nullptr, 0, 0, SG_DXFER_NONE), -1);
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.timeout, 60000u);
    EXPECT_EQ(sense[31], 0);
    EXPECT_EQ(om_scsi_last_failure().issued, 0) << "nothing issued";
    EXPECT_EQ(om_scsi_excecute_cmd(fd_, nullptr, nullptr, 6, sense, sizeof sense, nullptr, 0, 0, SG_DXFER_NONE), -1);

    /* A sense length without a sense buffer is not handed to the driver, and
     * a pack id the caller put into the header stays there. */
    uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    sg_io_hdr_t h2{};
    h2.pack_id = 4711;
    EXPECT_EQ(om_scsi_excecute_cmd(fd_, &h2, cdb, 6, nullptr, 32, nullptr, 0, 30, SG_DXFER_NONE), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(om_scsi_last_failure().issued, 1);
    EXPECT_EQ(om_scsi_last_failure().err, ENOTTY) << "kept for the caller";
    EXPECT_EQ(h2.sbp, nullptr);
    EXPECT_EQ(h2.mx_sb_len, 0);
    EXPECT_EQ(h2.pack_id, 4711);
    EXPECT_EQ(h2.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(h2.timeout, 30000u);
}

TEST(ScsiDevice, OpenAndCloseReportNegatedErrno)
{
    // Failures come back as a negative errno value, so a caller can test for a result below 0 and
    // still learn the reason. A null path is reported as -EINVAL.
    EXPECT_EQ(om_scsi_open_device("/nonexistent/sg99", O_RDONLY), -ENOENT);
    EXPECT_EQ(om_scsi_open_device(nullptr, O_RDONLY), -EINVAL);
    EXPECT_EQ(om_scsi_close_device(-1), -EBADF);
}

TEST(ScsiDevice, ProgramsStartedLaterInheritNoDescriptor)
{
    const int fd = om_scsi_open_device("/dev/null", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // O_CLOEXEC is not among the flags passed in, so the open function has to add it by itself.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(om_scsi_close_device(fd), 0);
}

/* ---- result processing ---- */

struct Completed {
    uint8_t status = 0;
    // Any nonzero value here means the command failed below the SCSI level; the result is then -1,
    // whatever status and sense say.
    uint16_t host = 0;
    // The low four bits carry the code: 8 announces sense data, while 4 and 6 in the cases below
    // make the result -1.
    uint16_t driver = 0;
    std::vector<uint8_t> sense; /* the bytes the driver wrote */
    uint8_t sb_len_wr = 0xff;   /* 0xff: the length of sense */
};

om_scsi_result process(const Completed &c)
{
    uint8_t buf[32];
    std::memset(buf, 0, sizeof buf);
    // The copy is cut at the buffer size, and shorter sense data is followed by zeros.
    if (!c.sense.empty())
        std::memcpy(buf, c.sense.data(), std::min(c.sense.size(), sizeof buf));
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.sbp = buf;
    hdr.mx_sb_len = sizeof buf;
    hdr.status = c.status;
    // Mirrors the sg driver, which also supplies the status shifted right by one: 0x02 becomes
    // 0x01.
    hdr.masked_status = static_cast<uint8_t>((c.status >> 1) & 0x7f);
    hdr.host_status = c.host;
    hdr.driver_status = c.driver;
    hdr.sb_len_wr = c.sb_len_wr == 0xff ? static_cast<uint8_t>(c.sense.size()) : c.sb_len_wr;
    return om_scsi_process_result(&hdr);
}

// Fixed format keeps the key in byte 2 and the code and qualifier in bytes 12 and 13. Byte 7
// counts the bytes after it, 10 of the 18. Response code 70h means a current error, 71h a deferred
// one.
std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t code = 0x70)
{
    std::vector<uint8_t> s(18, 0);
    s[0] = code;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Descriptor format puts key, code and qualifier into bytes 1 to 3, so the 8-byte header suffices
// and byte 7 announces no descriptors. 72h is current, 73h deferred.
std::vector<uint8_t> desc_sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t code = 0x72)
{
    return {code, key, asc, ascq, 0, 0, 0, 0};
}

// Status 02h with sense 3/11/02 packs to 0x02110302. A nonzero host status or a driver error gives
// -1 even beside valid sense. Higher driver bits do not count, so 0x28 acts like 0x08, and bit 0
// of the status is dropped, turning 0x09 into 0x08. Available sense makes the low byte 02h even
// when the status was GOOD. Sense with an unknown response code gives -1, whereas a check without
// any sense gives plain 0x02.
TEST(ScsiResult, PacksStatusAndSense)
{
    struct Case {
        const char *what;
        Completed c;
        uint32_t expect;
    };
    const Case cases[] = {
        {"good", {}, 0},
        {"good, sense available", {0x00, 0, 0x08, fixed_sense(0x06, 0x29, 0x00)}, 0x00290602u},
        {"check, fixed", {0x02, 0, 0x08, fixed_sense(0x05, 0x24, 0x00)}, 0x00240502u},
        {"check, fixed deferred", {0x02, 0, 0x08, fixed_sense(0x03, 0x11, 0x02, 0x71)}, 0x02110302u},
        {"check, descriptor", {0x02, 0, 0x08, desc_sense(0x05, 0x24, 0x00)}, 0x00240502u},
        {"check, descriptor deferred", {0x02, 0, 0x08, desc_sense(0x0b, 0x47, 0x7f, 0x73)}, 0x7f470b02u},
        {"check, key upper bits dropped", {0x02, 0, 0x08, fixed_sense(0xf4, 0x44, 0x00)}, 0x00440402u},
        {"check, qualifier 80h or more", {0x02, 0, 0x08, fixed_sense(0x04, 0x40, 0x85)}, 0x85400402u},
        {"check, qualifier FFh", {0x02, 0, 0x08, desc_sense(0x01, 0x5d, 0xff)}, 0xff5d0102u},
        {"check, no sense written", {0x02, 0, 0, {}}, 0x02u},
        {"check with reserved status bits", {0x03, 0, 0x08, fixed_sense(0x02, 0x04, 0x01)}, 0x01040202u},
        {"driver code 8 among other driver bits", {0x02, 0, 0x28, fixed_sense(0x06, 0x29, 0x01)}, 0x01290602u},
        {"busy", {0x08, 0, 0, {}}, 0x08u},
        {"reservation conflict", {0x18, 0, 0, {}}, 0x18u},
        {"task set full", {0x28, 0, 0, {}}, 0x28u},
        {"busy with the low bit set", {0x09, 0, 0, {}}, 0x08u},
        {"host status", {0x00, 0x01, 0, {}}, 0xffffffffu},
        {"host status beats check", {0x02, 0x07, 0x08, fixed_sense(0x05, 0x24, 0x00)}, 0xffffffffu},
        {"host status beats busy", {0x08, 0x03, 0, {}}, 0xffffffffu},
        {"driver timeout", {0x00, 0, 0x06, {}}, 0xffffffffu},
        {"driver error", {0x02, 0, 0x04, fixed_sense(0x05, 0x24, 0x00)}, 0xffffffffu},
        {"response code 00h", {0x02, 0, 0x08, fixed_sense(0x05, 0x24, 0x00, 0x00)}, 0xffffffffu},
        {"response code 0Fh", {0x00, 0, 0x08, fixed_sense(0x05, 0x24, 0x00, 0x0f)}, 0xffffffffu},
        {"vendor response code 7Fh", {0x02, 0, 0x08, desc_sense(0x05, 0x26, 0x01, 0x7f)}, 0x01260502u},
    };
    for (const Case &t : cases) {
        const om_scsi_result r = process(t.c);
        EXPECT_EQ(static_cast<uint32_t>(r), t.expect) << t.what;
        // Qualifiers of 80h and above set bit 31, as in 0xff5d0102. Callers must therefore compare
        // with exactly -1 to detect a failure and not test the top bit.
        if (t.expect != 0xffffffffu) {
            EXPECT_NE(r, -1) << t.what;
        }
    }
}

/* A -1 keeps why: whether the device may have carried the command out
 * (a lost command, whose effect may follow) or cannot have (refused before
 * it ran, or answered with a status). */
TEST(ScsiResult, AFailureTellsWhetherTheCommandMayHaveRun)
{
    struct Case {
        const char *what;
        Completed c;
        int may_have_run;
    };
    const Case cases[] = {
        {"host time-out", {0x00, 0x03, 0, {}}, 1},
        {"no connection", {0x00, 0x01, 0, {}}, 1},
        {"driver time-out", {0x00, 0, 0x06, {}}, 1},
        {"malformed sense after GOOD", {0x00, 0, 0x08, fixed_sense(0x05, 0x24, 0x00, 0x0f)}, 1},
        {"check condition without sense", {0x02, 0, 0x08, fixed_sense(0, 0, 0, 0x00)}, 0},
    };
    for (const Case &t : cases) {
        ASSERT_EQ(process(t.c), -1) << t.what;
        const om_scsi_failure f = om_scsi_last_failure();
        EXPECT_EQ(f.issued, 1) << t.what;
        EXPECT_EQ(f.err, 0) << t.what;
        EXPECT_EQ(om_scsi_failure_may_have_run(&f), t.may_have_run) << t.what;
    }
    for (const auto &[err, ran] : std::vector<std::pair<int, int>>{
             {EIO, 1}, {ENODEV, 1}, {ENXIO, 1}, {EINTR, 1}, {ETIMEDOUT, 1}, {EPERM, 0}, {EACCES, 0}, {EINVAL, 0},
             {ENOMEM, 0}, {EFAULT, 0}, {ENOTTY, 0}, {EAGAIN, 0}}) {
        const om_scsi_failure f = {1, err, 0, 0, 0};
        EXPECT_EQ(om_scsi_failure_may_have_run(&f), ran) << std::strerror(err);
    }
    om_scsi_note_not_issued();
    const om_scsi_failure none = om_scsi_last_failure();
    EXPECT_EQ(none.issued, 0);
    EXPECT_EQ(om_scsi_failure_may_have_run(&none), 0);
}

/* The last answer belongs to a code only when the code is that answer or
 * the status byte a wrapper folded it to. */
TEST(ScsiResult, TheLastAnswerBelongsOnlyToTheCodeThatCarriesIt)
{
    const om_scsi_result check = process({0x02, 0, 0x08, fixed_sense(0x05, 0x24, 0x00)});
    ASSERT_EQ(check, 0x00240502);
    EXPECT_EQ(om_scsi_last_result_for(check), check);
    EXPECT_EQ(om_scsi_last_result_for(0x02), check) << "folded to its status byte";
    EXPECT_EQ(om_scsi_last_result_for(1), 0) << "a step's own code";
    EXPECT_EQ(om_scsi_last_result_for(0), 0);
    ASSERT_EQ(process({0x00, 0x03, 0, {}}), -1);
    EXPECT_EQ(om_scsi_last_result_for(-1), -1);
    EXPECT_EQ(om_scsi_last_result_for(0x02), 0);
    ASSERT_EQ(process({}), 0);
    EXPECT_EQ(om_scsi_last_result_for(-1), 0) << "another page after GOOD";
}

/* What a result says to the user; a -1 tells the thread's last failure. */
TEST(ScsiResult, InWords)
{
    char buf[160];
    const std::pair<om_scsi_result, const char *> packed[] = {
        {0, "GOOD"},
        {0x01040202, "CHECK CONDITION, NOT READY, 04h/01h (LOGICAL UNIT IS IN PROCESS OF BECOMING READY)"},
        {0x00240502, "CHECK CONDITION, ILLEGAL REQUEST, 24h/00h (INVALID FIELD IN CDB)"},
        {static_cast<om_scsi_result>(0xfe800602u), "CHECK CONDITION, UNIT ATTENTION, 80h/FEh"},
        {0x02, "CHECK CONDITION, NO SENSE, 00h/00h (NO ADDITIONAL SENSE INFORMATION)"},
        {0x08, "BUSY"},
        {0x18, "RESERVATION CONFLICT"},
        {0x22, "status 22h"},
    };
    for (const auto &[r, text] : packed)
        EXPECT_STREQ(om_scsi_result_str(r, buf, sizeof buf), text) << r;
    /* The driver sets DRIVER_SENSE (08h) whenever it wrote sense: beside
     * malformed sense it is no driver failure of its own. */
    const std::pair<Completed, const char *> failed[] = {
        {{0x00, 0x03, 0, {}}, "host status 03h (time-out)"},
        {{0x00, 0, 0x06, {}}, "driver status 06h"},
        {{0x02, 0, 0x24, fixed_sense(0x05, 0x24, 0x00)}, "driver status 24h"},
        {{0x02, 0, 0x08, fixed_sense(0x05, 0x24, 0x00, 0x00)}, "malformed sense data"},
        {{0x00, 0, 0x28, fixed_sense(0x05, 0x24, 0x00, 0x0f)}, "malformed sense data"},
    };
    for (const auto &[c, text] : failed) {
        ASSERT_EQ(process(c), -1) << text;
        EXPECT_STREQ(om_scsi_result_str(-1, buf, sizeof buf), text);
    }
    om_scsi_note_not_issued();
    EXPECT_STREQ(om_scsi_result_str(-1, buf, sizeof buf), "not issued");
    EXPECT_STREQ(om_scsi_result_str(0x08, buf, 4), "BUS") << "cut to the buffer";
}

TEST(ScsiResult, ReadsOnlySenseBytesThatWereWritten)
{
    /* Only 4 bytes of a fixed-format sense were written: the key comes from
     * byte 2, ASC and ASCQ (bytes 12, 13) were never written and read 0
     * even though the buffer holds older bytes there. */
    uint8_t buf[32];
    // Stale bytes are made visible: if bytes 12 and 13 were read despite the written length of 4,
    // the result would be 0xeeee0602 instead of 0x0602.
    std::memset(buf, 0xee, sizeof buf);
    buf[0] = 0x70;
    buf[2] = 0x06;
    sg_io_hdr_t hdr{};
    hdr.sbp = buf;
    hdr.mx_sb_len = sizeof buf;
    hdr.sb_len_wr = 4;
    hdr.status = 0x02;
    hdr.driver_status = 0x08;
    EXPECT_EQ(om_scsi_process_result(&hdr), 0x0602);

    /* A written length beyond the sense buffer is bound by the buffer: a
     * heap block of exactly 8 bytes is never read past its end. */
    std::vector<uint8_t> small = {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0};
    hdr.sbp = small.data();
    hdr.mx_sb_len = static_cast<uint8_t>(small.size());
    hdr.sb_len_wr = 252;
    EXPECT_EQ(om_scsi_process_result(&hdr), 0x00200502);
    // The same 8 bytes are now read by the other layout. The key comes from byte 2, where 0x20 has
    // its low four bits clear, so key, code and qualifier are all 0 and just the status 02h
    // remains.
    small[0] = 0x70; /* fixed format: ASC and ASCQ lie outside the buffer */
    EXPECT_EQ(om_scsi_process_result(&hdr), 0x0002);

    /* No sense buffer at all: nothing is read. */
    hdr.sbp = nullptr;
    // The lengths still claim sense data, so the null pointer itself must be checked; the status
    // alone is reported.
    EXPECT_EQ(om_scsi_process_result(&hdr), 0x02);
    EXPECT_EQ(om_scsi_process_result(nullptr), -1);
}

// The residual is what was not transferred, so 4096 requested with 4000 left over gives 96. A
// residual above the request gives 0 rather than wrapping, and a negative one cannot push the
// count past the 4096 bytes the buffer holds.
TEST(ScsiResult, TransferLengthIsClampedToTheRequest)
{
    struct Case {
        uint32_t dxfer_len;
        int resid;
        uint32_t expect;
    };
    const Case cases[] = {
        {4096, 0, 4096}, {4096, 4000, 96}, {4096, 4096, 0}, {4096, 5000, 0}, {4096, -10, 4096}, {0, 0, 0},
    };
    for (const Case &c : cases) {
        sg_io_hdr_t hdr{};
        hdr.dxfer_len = c.dxfer_len;
        hdr.resid = c.resid;
        EXPECT_EQ(om_scsi_xfer_len(&hdr), c.expect) << c.dxfer_len << " " << c.resid;
    }
    EXPECT_EQ(om_scsi_xfer_len(nullptr), 0u);
}

/* ---- sense-code texts ---- */

TEST(ScsiAscText, FoldsVariableQualifiersOntoTheirRangeRows)
{
    // Codes 41h, 42h, 4Dh and 70h take any qualifier and share one row, stored under FFh. Code 40h
    // has two: qualifiers up to 7Fh use row 7Fh and the others row FFh, so 40h/12h finds the RAM
    // text and 40h/85h the component text. The placeholder is returned as it stands; filling in
    // the qualifier is left to the caller.
    struct Case {
        uint8_t asc, ascq;
        const char *text;
    };
    const Case cases[] = {
        {0x40, 0x00, "RAM FAILURE (0x%x)"},
        {0x40, 0x12, "RAM FAILURE (0x%x)"},
        {0x40, 0x7f, "RAM FAILURE (0x%x)"},
        {0x40, 0x80, "DIAGNOSTIC FAILURE ON COMPONENT  0x%x"},
        {0x40, 0x85, "DIAGNOSTIC FAILURE ON COMPONENT  0x%x"},
        {0x40, 0xff, "DIAGNOSTIC FAILURE ON COMPONENT  0x%x"},
        {0x41, 0x00, "DATA PATH FAILURE (0x%x)"},
        {0x41, 0x9a, "DATA PATH FAILURE (0x%x)"},
        {0x42, 0x01, "POWER-ON OR SELF-TEST FAILURE (0x%x)"},
        {0x4d, 0x03, "TAGGED OVERLAPPED COMMANDS (0x%x = TASK TAG)"},
        {0x4d, 0xff, "TAGGED OVERLAPPED COMMANDS (0x%x = TASK TAG)"},
        {0x70, 0x05, "DECOMPRESSION EXCEPTION SHORT ALGORITHM ID OF 0x%x"},
        {0x24, 0x00, "INVALID FIELD IN CDB"},
        {0x29, 0x00, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
        {0x35, 0x01, "UNSUPPORTED ENCLOSURE FUNCTION"},
        {0x5d, 0xff, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
        {0x47, 0x7f, "SOME COMMANDS CLEARED BY ISCSI PROTOCOL EVENT"},
        {0x20, 0x05, "Obsolete"},
        {0x24, 0x02, "Obsolete"},
        {0x24, 0x03, "Obsolete"},
    };
    for (const Case &c : cases) {
        const om_scsi_asc pair{c.asc, c.ascq};
        const char *got = om_scsi_asc_ascq(&pair);
        ASSERT_NE(got, nullptr) << std::hex << int(c.asc) << "/" << int(c.ascq);
        EXPECT_STREQ(got, c.text) << std::hex << int(c.asc) << "/" << int(c.ascq);
    }
}

// A qualifier of FFh is no general fallback: 24h/FFh finds nothing although 24h has rows, and
// 5Dh/7Fh does not slide to the existing 5Dh/FFh. Callers must be ready for a null text.
TEST(ScsiAscText, PairsTheListDoesNotAssignHaveNoText)
{
    const std::pair<uint8_t, uint8_t> unassigned[] = {
        {0x0f, 0x00}, {0x00, 0x08}, {0x24, 0xff}, {0x5d, 0x7f}, {0x47, 0x80}, {0x80, 0x00}, {0xff, 0xff},
    };
    for (auto [asc, ascq] : unassigned) {
        const om_scsi_asc pair{asc, ascq};
        EXPECT_EQ(om_scsi_asc_ascq(&pair), nullptr) << std::hex << int(asc) << "/" << int(ascq);
    }
    EXPECT_EQ(om_scsi_asc_ascq(nullptr), nullptr);
}

TEST(ScsiAscText, TableHoldsEachPairOnceAndOnlyRangeRowsCarryPlaceholders)
{
    const auto rows = om_scsi_asc_table();
    ASSERT_GT(rows.size(), 616u);
    std::set<std::pair<int, int>> seen;
    int placeholders = 0;
    for (const auto &row : rows) {
        ASSERT_NE(row.text, nullptr);
        EXPECT_GT(std::strlen(row.text), 0u);
        // emplace() reports false for a pair already in the set, so a duplicate row fails here
        // with its codes printed.
        EXPECT_TRUE(seen.emplace(row.asc, row.ascq).second) << std::hex << int(row.asc) << "/" << int(row.ascq);
        if (std::strstr(row.text, "0x%x")) {
            placeholders++;
            EXPECT_TRUE(row.ascq == 0xff || (row.asc == 0x40 && row.ascq == 0x7f));
        }
        /* Codes that fold their qualifier have nothing but range rows. */
        if (row.asc == 0x41 || row.asc == 0x42 || row.asc == 0x4d || row.asc == 0x70) {
            EXPECT_EQ(row.ascq, 0xff);
        }
        if (row.asc == 0x40) {
            EXPECT_TRUE(row.ascq == 0x7f || row.ascq == 0xff);
        }
    }
    // Two range rows for 40h and one each for 41h, 42h, 4Dh and 70h make six.
    EXPECT_EQ(placeholders, 6);
}

/* ---- name tables ---- */

TEST(ScsiNames, ProtocolAndDeviceTypeTexts)
{
    // Protocol identifiers run from 0 to 15. Values on either side, negative ones included, must
    // give the fixed "bad tpi" text instead of indexing outside the names.
    EXPECT_STREQ(om_scsi_get_trans_proto_str(0), "Fibre Channel (FCP-2)");
    EXPECT_STREQ(om_scsi_get_trans_proto_str(6), "Serial Attached SCSI (SAS)");
    EXPECT_STREQ(om_scsi_get_trans_proto_str(9), "Ox9");
    EXPECT_STREQ(om_scsi_get_trans_proto_str(14), "Oxe");
    EXPECT_STREQ(om_scsi_get_trans_proto_str(15), "No specific protocol");
    EXPECT_STREQ(om_scsi_get_trans_proto_str(16), "bad tpi");
    EXPECT_STREQ(om_scsi_get_trans_proto_str(-1), "bad tpi");

    EXPECT_STREQ(om_scsi_get_pdt_str(0), "disk");
    EXPECT_STREQ(om_scsi_get_pdt_str(10), "graphics [0xa]");
    EXPECT_STREQ(om_scsi_get_pdt_str(13), "enclosure services device");
    EXPECT_STREQ(om_scsi_get_pdt_str(19), "security manager device");
    // Types 20 to 29 have no name and are shown as their number in hexadecimal, from 0x14 to 0x1d.
    for (int t = 20; t <= 29; t++) {
        char want[8];
        std::snprintf(want, sizeof want, "0x%x", t);
        EXPECT_STREQ(om_scsi_get_pdt_str(t), want);
    }
    EXPECT_STREQ(om_scsi_get_pdt_str(30), "well known logical unit");
    EXPECT_STREQ(om_scsi_get_pdt_str(31), "no physical device on this lu");
    EXPECT_STREQ(om_scsi_get_pdt_str(32), "bad pdt");
    EXPECT_STREQ(om_scsi_get_pdt_str(-1), "bad pdt");
}

} // namespace
