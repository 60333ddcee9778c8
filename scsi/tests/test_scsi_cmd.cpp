/*
 * Runs the SCSI operations through real SG_IO calls and checks both ends: what the caller gets
 * back and what reached the device. ScsiOnEnclosure supplies the command log and the request as
 * the driver handed it over, while ScsiHeaderProbe captures the raw header for fields a device
 * cannot see. The tests are mostly tables of small lambdas run in a loop, each with its own trace
 * label. Tests that loop over commands which do get sent call reset first, because the log checks
 * count entries.
 */
#include "scsi/om_scsi_cmd.h"

#include "scsi/tests/scsi_on_enclosure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using scsi_test::Bytes;
using scsi_test::ScsiHeaderProbe;
using scsi_test::ScsiOnEnclosure;
using venc::DataDir;

/* ILLEGAL REQUEST: INVALID COMMAND OPERATION CODE, INVALID FIELD IN CDB */
constexpr om_scsi_result kInvalidOpcode = 0x00200502;
// A packed result reads from the low byte up: status 02h, sense key 05h, ASC 24h, ASCQ 00h. The
// constant above differs only in its ASC, 20h.
constexpr om_scsi_result kInvalidField = 0x00240502;

// Shared by all cases as source and destination. It covers the largest transfer really sent, FFFFh
// bytes; the refusal cases name larger lengths, but those never get as far as using the buffer.
uint8_t g_buf[65536];
// Exactly the 32 bytes that WRITE BUFFER and MAINTENANCE OUT send; the bytes not listed are zero.
const uint8_t g_out[32] = {0x02, 0x00, 0x00, 0x1c};

/* The direction the driver moves data in; a command without data moves none
 * whatever its header says. */
DataDir moved(int direction, uint32_t len)
{
    // SEND DIAGNOSTIC without a parameter list is the case that needs the length test: its header
    // says to-device, yet the enclosure is handed None.
    if (len == 0 || direction == SG_DXFER_NONE)
        return DataDir::None;
    return direction == SG_DXFER_TO_DEV ? DataDir::ToDevice : DataDir::FromDevice;
}

/* ---- exact CDB bytes, direction, length and timeout per command ---- */

struct CdbCase {
    const char *what;
    // Takes the descriptor as an argument, since the lambdas capture nothing from the fixture.
    std::function<om_scsi_result(int fd)> run;
    // The full command length, trailing zeros included, because the vectors are compared by size
    // as well as content.
    Bytes cdb;
    // The direction set in the header; moved() turns it into what the enclosure should see.
    int direction;
    uint32_t dxfer_len;
    // In milliseconds, while the operations take seconds: 5 becomes 5000 and 0 becomes 60000.
    unsigned timeout_ms;
    // An error here still proves delivery: a command refused locally would give -1 instead of a
    // sense code.
    om_scsi_result result; /* what the enclosure answers */
};

// The enclosure rejects many of these commands, which does not matter here: it logs the CDB before
// the answer counts, so the encoding can be checked for commands it does not implement.
TEST_F(ScsiOnEnclosure, EveryCommandSendsItsExactCdb)
{
    // Many values are wider than their field to show which bits survive. In the first SEND
    // DIAGNOSTIC, code 7 gives E0h, PF 3 keeps its low bit as 10h, self-test 5 gives 04h and the
    // two offline flags 03h, together F7h. EVPD differs: 40h has a clear low bit and still sets
    // the flag. READ(6) encodes 256 blocks as 0, and READ CAPACITY drops the address unless PMI is
    // set. In the last LOG SENSE, page control 7 keeps two bits (C0h) and page FFh keeps six
    // (3Fh), giving FFh.
    const CdbCase cases[] = {
        {"INQUIRY standard, any EVPD value sets the bit",
         [](int fd) { return om_scsi_std_inq(fd, 0x40, 0, 36, g_buf, 5); },
         {0x12, 0x01, 0x00, 0x00, 0x24, 0x00}, SG_DXFER_FROM_DEV, 36, 5000, 0},
        {"SEND DIAGNOSTIC all bits, flags take the lowest bit",
         [](int fd) { return om_scsi_senddiag(fd, 7, 3, 5, 1, 1, 0, nullptr, 0); },
         {0x1d, 0xf7, 0x00, 0x00, 0x00, 0x00}, SG_DXFER_TO_DEV, 0, 60000, kInvalidField},
        {"SEND DIAGNOSTIC code beyond three bits falls out",
         [](int fd) { return om_scsi_senddiag(fd, 9, 0, 2, 0, 0, 0, nullptr, 0); },
         {0x1d, 0x20, 0x00, 0x00, 0x00, 0x00}, SG_DXFER_TO_DEV, 0, 60000, 0},
        {"RECEIVE DIAGNOSTIC RESULTS PCV 5",
         [](int fd) { return om_scsi_rcvdiag(fd, 5, 0x0a, 0xffff, g_buf, 0); },
         {0x1c, 0x01, 0x0a, 0xff, 0xff, 0x00}, SG_DXFER_FROM_DEV, 0xffff, 60000, 0},
        {"READ BUFFER mode and id take their low bits",
         [](int fd) { return om_scsi_read_buffer(fd, 0x3e2, 0x1c4, 0xffffff, 8192, g_buf, 0); },
         {0x3c, 0x02, 0xc4, 0xff, 0xff, 0xff, 0x00, 0x20, 0x00, 0x00}, SG_DXFER_FROM_DEV, 8192, 60000, kInvalidField},
        {"WRITE BUFFER", [](int fd) { return om_scsi_write_buffer(fd, 0x27, 0xc4, 0x123456, 32, g_out, 10); },
         {0x3b, 0x07, 0xc4, 0x12, 0x34, 0x56, 0x00, 0x00, 0x20, 0x00}, SG_DXFER_TO_DEV, 32, 10000, kInvalidField},
        {"READ CAPACITY(10)", [](int fd) { return om_scsi_rcap10(fd, 0, 0x11223344, 8, g_buf, 0); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, 8, 60000, kInvalidOpcode},
        {"READ CAPACITY(10) PMI", [](int fd) { return om_scsi_rcap10(fd, 1, 0x11223344, 8, g_buf, 0); },
         {0x25, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x01, 0}, SG_DXFER_FROM_DEV, 8, 60000, kInvalidOpcode},
        {"READ CAPACITY(16) PMI",
         [](int fd) { return om_scsi_rcap16(fd, 1, 0x0102030405060708ull, 32, g_buf, 0); },
         {0x9e, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0x20, 0x01, 0},
         SG_DXFER_FROM_DEV, 32, 60000, kInvalidOpcode},
        {"READ CAPACITY(16)", [](int fd) { return om_scsi_rcap16(fd, 0, 0x0102030405060708ull, 32, g_buf, 0); },
         {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, SG_DXFER_FROM_DEV, 32, 60000, kInvalidOpcode},
        {"READ(6) 256 blocks", [](int fd) { return om_scsi_read6(fd, 256, 0x12345, 512, g_buf, 0); },
         {0x08, 0x01, 0x23, 0x45, 0x00, 0x00}, SG_DXFER_FROM_DEV, 512, 60000, kInvalidOpcode},
        {"WRITE(6) last addressable block", [](int fd) { return om_scsi_write6(fd, 1, 0x1fffff, 512, g_buf, 0); },
         {0x0a, 0x1f, 0xff, 0xff, 0x01, 0x00}, SG_DXFER_TO_DEV, 512, 60000, kInvalidOpcode},
        {"READ(10) DPO FUA 65535 blocks",
         [](int fd) { return om_scsi_read10(fd, 1, 1, 65535, 0xaabbccdd, 512, g_buf, 0); },
         {0x28, 0x18, 0xaa, 0xbb, 0xcc, 0xdd, 0x00, 0xff, 0xff, 0x00}, SG_DXFER_FROM_DEV, 512, 60000, kInvalidOpcode},
        {"WRITE(10) FUA", [](int fd) { return om_scsi_write10(fd, 0, 1, 8, 0x10, 4096, g_buf, 0); },
         {0x2a, 0x08, 0, 0, 0, 0x10, 0, 0, 0x08, 0}, SG_DXFER_TO_DEV, 4096, 60000, kInvalidOpcode},
        {"READ(12) DPO", [](int fd) { return om_scsi_read12(fd, 1, 0, 0x00010000, 0x01020304, 512, g_buf, 0); },
         {0xa8, 0x10, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x00, 0, 0}, SG_DXFER_FROM_DEV, 512, 60000,
         kInvalidOpcode},
        {"WRITE(12)", [](int fd) { return om_scsi_write12(fd, 0, 0, 1, 0xffffffff, 512, g_buf, 0); },
         {0xaa, 0x00, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0x01, 0, 0}, SG_DXFER_TO_DEV, 512, 60000, kInvalidOpcode},
        {"READ(16) 64-bit address",
         [](int fd) { return om_scsi_read16(fd, 0, 0, 0x20, 0x0000000123456789ull, 512, g_buf, 0); },
         {0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0, 0, 0, 0x20, 0, 0},
         SG_DXFER_FROM_DEV, 512, 60000, kInvalidOpcode},
        {"WRITE(16) DPO FUA",
         [](int fd) { return om_scsi_write16(fd, 1, 1, 0x01020304, 0xfedcba9876543210ull, 512, g_buf, 0); },
         {0x8a, 0x18, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0x01, 0x02, 0x03, 0x04, 0, 0},
         SG_DXFER_TO_DEV, 512, 60000, kInvalidOpcode},
        {"REQUEST SENSE descriptor format", [](int fd) { return om_scsi_request_sense(fd, 9, 252, g_buf, 0); },
         {0x03, 0x01, 0x00, 0x00, 0xfc, 0x00}, SG_DXFER_FROM_DEV, 252, 60000, 0},
        {"LOG SENSE all fields",
         [](int fd) { return om_scsi_log_sense(fd, 1, 1, 1, 0x0d, 0x02, 0x0304, 0x0506, g_buf, 0); },
         {0x4d, 0x03, 0x4d, 0x02, 0x00, 0x03, 0x04, 0x05, 0x06, 0x00}, SG_DXFER_FROM_DEV, 0x0506, 60000,
         kInvalidOpcode},
        {"LOG SENSE page control and page code keep their bits",
         [](int fd) { return om_scsi_log_sense(fd, 0, 0, 7, 0xff, 0, 0, 64, g_buf, 0); },
         {0x4d, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00}, SG_DXFER_FROM_DEV, 64, 60000, kInvalidOpcode},
        {"MAINTENANCE IN", [](int fd) { return om_scsi_maintenance_in(fd, 0x0c, 0x80, 0x1000, g_buf, 0); },
         {0xa3, 0x0c, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0, 0x80}, SG_DXFER_FROM_DEV, 0x1000, 60000, kInvalidOpcode},
        {"MAINTENANCE OUT", [](int fd) { return om_scsi_maintenance_out(fd, 0x06, 0, 32, g_out, 0); },
         {0xa4, 0x06, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x20, 0, 0x00}, SG_DXFER_TO_DEV, 32, 60000, kInvalidOpcode},
        {"TEST UNIT READY", [](int fd) { return om_scsi_test_unit_ready(fd, 0, 0); },
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, SG_DXFER_NONE, 0, 60000, 0},
    };
    for (const CdbCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Empties both records, so the counts below belong to this case alone.
        reset();
        EXPECT_EQ(c.run(fd_), c.result);
        // Two records of the same request: the log has the CDB and data, the handed list the
        // direction and timeout.
        const auto sent = log();
        const auto got = handed();
        // Exactly one entry also rules out a retry or a helper command. These are assertions
        // because the lines below index element 0.
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(sent[0].cdb, c.cdb);
        EXPECT_EQ(sent[0].dxfer_len, c.dxfer_len);
        EXPECT_EQ(got[0].dir, moved(c.direction, c.dxfer_len));
        EXPECT_EQ(got[0].timeout_ms, c.timeout_ms);
        // The enclosure must have received the whole parameter list, even for a command it then
        // rejects; for SEND DIAGNOSTIC without a list that is 0 bytes.
        if (c.direction == SG_DXFER_TO_DEV) {
            EXPECT_EQ(sent[0].data_out.size(), c.dxfer_len);
        }
    }
}

/* ---- the pack id and data-less headers, which no device sees ---- */

TEST_F(ScsiHeaderProbe, TestUnitReadyCarriesItsPackIdAndNoData)
{
    // A nonzero pack id tells a forwarded value from the default 0. The probe completes everything
    // as GOOD, so both calls return 0.
    ASSERT_EQ(om_scsi_test_unit_ready(fd_, 4711, 30), 0);
    ASSERT_EQ(om_scsi_senddiag(fd_, 0, 0, 1, 0, 0, 0, nullptr, 0), 0);
    // Both headers are present by now: the handler stores each one before it completes the ioctl
    // that the caller waits for.
    const auto hdrs = headers();
    ASSERT_EQ(hdrs.size(), 2u);
    EXPECT_EQ(hdrs[0].pack_id, 4711);
    EXPECT_EQ(hdrs[0].dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(hdrs[0].dxfer_len, 0u);
    EXPECT_EQ(hdrs[0].dxferp, nullptr);
    // The 30 seconds passed above, in milliseconds.
    EXPECT_EQ(hdrs[0].timeout, 30000u);
    /* Every other command leaves the pack id 0; SEND DIAGNOSTIC keeps its
     * direction even without a parameter list. */
    EXPECT_EQ(hdrs[1].pack_id, 0);
    EXPECT_EQ(hdrs[1].dxfer_direction, SG_DXFER_TO_DEV);
    for (const sg_io_hdr_t &h : hdrs) {
        EXPECT_EQ(h.interface_id, 'S');
        // The driver may store at most this many sense bytes, so it must match the size of the
        // sense buffer.
        EXPECT_EQ(h.mx_sb_len, OM_SCSI_SENSE_LEN);
        EXPECT_EQ(h.flags, 0u);
        // Zero means dxferp is one plain buffer and not a scatter list.
        EXPECT_EQ(h.iovec_count, 0);
        EXPECT_EQ(h.usr_ptr, nullptr);
    }
}

/* ---- refusals: nothing is sent ---- */

TEST_F(ScsiOnEnclosure, ValuesThatDoNotFitTheirFieldAreRefusedBeforeSending)
{
    // Most cases sit just past a limit: 256 for an 8-bit length, 65536 for 16 bits, 1000000h for
    // 24 bits. READ(6) is also bounded by its end: 2 blocks from 1FFFFFh would reach 200000h, past
    // the 21-bit address. Zero blocks are refused there because a 0 in that CDB field means 256.
    // Operations without a transfer count ignore the second argument.
    const std::pair<const char *, std::function<om_scsi_result(int, uint32_t *)>> cases[] = {
        {"READ(6) 257 blocks", [](int fd, uint32_t *) { return om_scsi_read6(fd, 257, 0, 512, g_buf, 0); }},
        {"READ(6) beyond 1FFFFFh", [](int fd, uint32_t *) { return om_scsi_read6(fd, 2, 0x1fffff, 512, g_buf, 0); }},
        {"READ(6) address beyond 21 bits",
         [](int fd, uint32_t *) { return om_scsi_read6(fd, 1, 0x200000, 512, g_buf, 0); }},
        {"WRITE(6) 0 blocks at 0", [](int fd, uint32_t *) { return om_scsi_write6(fd, 0, 0, 512, g_buf, 0); }},
        {"READ(10) 65536 blocks", [](int fd, uint32_t *) { return om_scsi_read10(fd, 0, 0, 65536, 0, 512, g_buf, 0); }},
        {"WRITE(10) 65536 blocks",
         [](int fd, uint32_t *) { return om_scsi_write10(fd, 0, 0, 65536, 0, 512, g_buf, 0); }},
        {"INQUIRY 65536", [](int fd, uint32_t *x) { return om_scsi_std_inq_len(fd, 0, 0, 65536, g_buf, 0, x); }},
        {"VPD INQUIRY 65536", [](int fd, uint32_t *x) { return om_scsi_inq_len(fd, 1, 0x80, 65536, g_buf, 0, x); }},
        {"VPD INQUIRY 4 GiB",
         [](int fd, uint32_t *x) { return om_scsi_inq_len(fd, 1, 0x80, 0xffffffff, g_buf, 0, x); }},
        {"RECEIVE DIAGNOSTIC 70000",
         [](int fd, uint32_t *x) { return om_scsi_rcvdiag_len(fd, 1, 2, 70000, g_buf, 0, x); }},
        {"SEND DIAGNOSTIC 65536",
         [](int fd, uint32_t *) { return om_scsi_senddiag(fd, 0, 1, 0, 0, 0, 65536, g_buf, 0); }},
        {"READ BUFFER offset",
         [](int fd, uint32_t *x) { return om_scsi_read_buffer_len(fd, 1, 0xc4, 0x1000000, 16, g_buf, 0, x); }},
        {"READ BUFFER length",
         [](int fd, uint32_t *x) { return om_scsi_read_buffer_len(fd, 1, 0xc4, 0, 0x1000000, g_buf, 0, x); }},
        {"WRITE BUFFER offset",
         [](int fd, uint32_t *) { return om_scsi_write_buffer(fd, 7, 0, 0x1000000, 16, g_buf, 0); }},
        {"WRITE BUFFER length",
         [](int fd, uint32_t *) { return om_scsi_write_buffer(fd, 7, 0, 0, 0x1000000, g_buf, 0); }},
        {"REQUEST SENSE 256",
         [](int fd, uint32_t *x) { return om_scsi_request_sense_len(fd, 0, 256, g_buf, 0, x); }},
        {"LOG SENSE pointer",
         [](int fd, uint32_t *x) { return om_scsi_log_sense_len(fd, 0, 0, 1, 0, 0, 0x10000, 16, g_buf, 0, x); }},
        {"LOG SENSE length",
         [](int fd, uint32_t *x) { return om_scsi_log_sense_len(fd, 0, 0, 1, 0, 0, 0, 0x10000, g_buf, 0, x); }},
        {"data length without a buffer",
         [](int fd, uint32_t *x) { return om_scsi_rcvdiag_len(fd, 1, 2, 16, nullptr, 0, x); }},
        {"execution without a CDB",
         [](int fd, uint32_t *) {
             // Calls the executor directly, bypassing the builders, to reach its own check for a
             // null CDB.
             sg_io_hdr_t hdr{};
             uint8_t sense[OM_SCSI_SENSE_LEN];
             return om_scsi_excecute_cmd(fd, &hdr, nullptr, 6, sense, sizeof sense, nullptr, 0, 0, SG_DXFER_NONE);
         }},
    };
    for (const auto &[what, run] : cases) {
        SCOPED_TRACE(what);
        // A marker that no operation reports, which shows whether the count was written.
        uint32_t xfer = 1234;
        EXPECT_EQ(run(fd_, &xfer), -1);
        // Matters most for the VPD cases: the length has to be refused before the supported-pages
        // request goes out, not only before the page itself is fetched.
        EXPECT_TRUE(log().empty());
        // The plain operations never see the pointer and leave 1234 in place; a count that was
        // written must be 0.
        if (xfer != 1234) {
            EXPECT_EQ(xfer, 0u);
        }
    }
}

// Separates a local refusal, -1 with an empty log, from a rejection by the enclosure, which
// returns a sense code and leaves a log entry.
TEST_F(ScsiOnEnclosure, SesfwupHasNoMaintenanceCommands)
{
    // The selection is global; the fixture's TearDown restores the default, even if an assertion
    // ends the test early.
    kaSeaSettingsSelect(&g_settings_sesfwup);
    uint32_t xfer = 99;
    EXPECT_EQ(om_scsi_maintenance_in_len(fd_, 0x0c, 0, 64, g_buf, 0, &xfer), -1);
    EXPECT_EQ(xfer, 0u);
    EXPECT_EQ(om_scsi_maintenance_out(fd_, 0x06, 0, 32, g_out, 0), -1);
    EXPECT_TRUE(log().empty());
    // RECEIVE DIAGNOSTIC still works under the same settings, so the refusals above come from the
    // missing rows and not from the descriptor.
    EXPECT_EQ(om_scsi_rcvdiag(fd_, 1, 2, 16, g_buf, 0), 0);
    EXPECT_EQ(log().size(), 1u);

    for (const kaSeaSettings *s : {&g_settings_sesdiag, &g_settings_sesshell}) {
        kaSeaSettingsSelect(s);
        // Drops the entry left by the previous command or program, so that exactly two remain to
        // be counted.
        reset();
        // The enclosure does not know the command either, but its sense code shows that the CDB
        // was built and sent.
        EXPECT_EQ(om_scsi_maintenance_in(fd_, 0x0c, 0, 64, g_buf, 0), kInvalidOpcode) << s->program;
        EXPECT_EQ(om_scsi_maintenance_out(fd_, 0x06, 0, 32, g_out, 0), kInvalidOpcode) << s->program;
        EXPECT_EQ(log().size(), 2u) << s->program;
    }
}

/* ---- the bytes that arrived ---- */

TEST_F(ScsiOnEnclosure, LengthVariantsReportWhatArrived)
{
    struct Case {
        const char *what;
        // A fault in the enclosure's own notation; an empty string injects none.
        const char *fault;
        std::function<om_scsi_result(int, uint32_t *)> run;
        // The expected count, both as reported to the caller and as logged by the enclosure.
        uint32_t xfer;
    };
    // The page length comes from the enclosure itself, so the expectation follows the loaded
    // profile.
    const auto page02 = enclosure().page(0x02);
    ASSERT_TRUE(page02);
    const uint32_t page02_len = static_cast<uint32_t>(page02->size());
    // The count is the data length minus the residual: a reply cut to 5 bytes of 4096 leaves 4091
    // over, and 18 sense bytes of 252 leave 234. With an allocation of 8 the page fills the buffer
    // and the residual is 0. The time-out also has residual 0, where plain subtraction would
    // report 4096, so the count must be forced to 0.
    const Case cases[] = {
        {"whole page in a larger buffer", "",
         [](int fd, uint32_t *x) { return om_scsi_rcvdiag_len(fd, 1, 2, 4096, g_buf, 0, x); }, page02_len},
        {"page cut to the allocation length", "",
         [](int fd, uint32_t *x) { return om_scsi_rcvdiag_len(fd, 1, 2, 8, g_buf, 0, x); }, 8},
        {"short RECEIVE DIAGNOSTIC", "rdr/02=short:5",
         [](int fd, uint32_t *x) { return om_scsi_rcvdiag_len(fd, 1, 2, 4096, g_buf, 0, x); }, 5},
        {"short INQUIRY", "inq/std=short:7",
         [](int fd, uint32_t *x) { return om_scsi_std_inq_len(fd, 0, 0, 96, g_buf, 0, x); }, 7},
        {"short VPD INQUIRY through the check", "inq/83=short:9",
         [](int fd, uint32_t *x) { return om_scsi_inq_len(fd, 1, 0x83, 252, g_buf, 0, x); }, 9},
        {"REQUEST SENSE", "", [](int fd, uint32_t *x) { return om_scsi_request_sense_len(fd, 0, 252, g_buf, 0, x); },
         18},
        {"nothing arrives with a CHECK CONDITION", "rdr/02=check:5/24/00",
         [](int fd, uint32_t *x) { return om_scsi_rcvdiag_len(fd, 1, 2, 4096, g_buf, 0, x); }, 0},
        {"nothing arrives with BUSY", "rb=busy",
         [](int fd, uint32_t *x) { return om_scsi_read_buffer_len(fd, 1, 0xc4, 0, 1024, g_buf, 0, x); }, 0},
        /* A stalled command comes back with no residual: nothing is valid. */
        {"nothing arrives after a host time-out", "rdr/02=timeout",
         [](int fd, uint32_t *x) { return om_scsi_rcvdiag_len(fd, 1, 2, 4096, g_buf, 0, x); }, 0},
        {"nothing arrives through a failed ioctl", "any=errno:EIO",
         [](int fd, uint32_t *x) { return om_scsi_rcap16_len(fd, 0, 0, 32, g_buf, 0, x); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's fault before setting this one, so faults do not add up.
        reset(c.fault);
        uint32_t xfer = 1234;
        // The result is not compared, since these cases range from GOOD to a failed ioctl; the
        // count has to be right in all of them.
        c.run(fd_, &xfer);
        EXPECT_EQ(xfer, c.xfer);
        ASSERT_FALSE(log().empty());
        // The last entry is the command under test: the checked VPD INQUIRY first sends a request
        // for the supported pages, which is logged ahead of it.
        EXPECT_EQ(log().back().data_in_len, c.xfer);
    }
}

} // namespace
