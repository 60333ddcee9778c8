/*
 * Runs INQUIRY and the scsi_wp_* wrappers against the enclosure supplied by the ScsiOnEnclosure
 * fixture and checks both what was sent and what came back. A test may plant a fault with reset()
 * or inject(), issues calls on fd_, then compares the results with the commands log() recorded.
 * Fetching a vital product data page takes two commands, first the list of supported pages and
 * then the page itself, so the number of logged commands tells how far a call got.
 */
#include "scsi/om_scsi_cmd.h"
#include "scsi/scsi_wp.h"

#include "base/om_log.h"
#include "scsi/tests/scsi_on_enclosure.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using scsi_test::Bytes;
using scsi_test::ScsiOnEnclosure;

uint8_t g_buf[8192];

/* ---- INQUIRY with the supported-pages check ---- */

TEST_F(ScsiOnEnclosure, VpdPageIsFetchedOnlyWhenListed)
{
    uint8_t buf[252];
    std::memset(buf, 0xcc, sizeof buf);
    uint32_t xfer = 0;
    ASSERT_EQ(om_scsi_inq_len(fd_, 1, 0x80, sizeof buf, buf, 0, &xfer), 0);
    const auto sent = log();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cdb, (Bytes{0x12, 0x01, 0x00, 0x00, 0xfc, 0x00}));
    EXPECT_EQ(sent[1].cdb, (Bytes{0x12, 0x01, 0x80, 0x00, 0xfc, 0x00}));
    /* The caller's buffer holds the serial number page, not the list. */
    const std::string serial = enclosure().identity().unit_serial;
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(xfer, sent[1].data_in_len);
    EXPECT_EQ(xfer, 4 + serial.size());
    EXPECT_EQ(buf[1], 0x80);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf + 4), serial.size()), serial);
}

TEST_F(ScsiOnEnclosure, VpdInquiryStopsAfterTheListWhenThePageCannotBeFetched)
{
    struct Case {
        const char *what;
        const char *fault; /* on the INQUIRY of page 00h */
        uint32_t page;
        uint32_t alloc;
        om_scsi_result expect;
    };
    // The list has a 4-byte header followed by one page code per byte. With 4 bytes allocated no
    // code fits; with 6 only two do, and 83h is not among them; with short:5 a single code
    // arrives, and it is not 80h.
    const Case cases[] = {
        {"page not listed", "", 0xb0, 252, -1},
        {"page 00h itself", "", 0x00, 252, -1},
        {"allocation length 4", "", 0x80, 4, -1},
        {"listed only past the allocation length", "", 0x83, 6, -1},
        {"listed only past the bytes that arrived", "inq/00=short:5", 0x80, 252, -1},
        {"illegal request", "inq/00=check:5/24/00", 0x80, 252, 0x00240502},
        {"not ready, descriptor sense", "inq/00=check:2/04/01:desc", 0x80, 252, 0x01040202},
        /* NO SENSE and RECOVERED ERROR go on to the list, here an empty one. */
        {"recovered error without a list", "inq/00=check:1/17/01", 0x80, 252, -1},
        {"no sense without a list", "inq/00=check:0/00/00:desc", 0x80, 252, -1},
        {"busy", "inq/00=busy", 0x80, 252, 0x08},
        {"host time-out", "inq/00=timeout", 0x80, 252, -1},
        {"transport failure", "inq/00=errno:EIO", 0x80, 252, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset(c.fault);
        // Starts at a value no case expects, so the check for 0 proves that a failing call clears
        // the count.
        uint32_t xfer = 77;
        EXPECT_EQ(om_scsi_inq_len(fd_, 1, c.page, c.alloc, g_buf, 0, &xfer), c.expect);
        EXPECT_EQ(xfer, 0u);
        const auto sent = log();
        // A single command, for page 00h, shows that the wanted page was not requested and the
        // list was not fetched again.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cdb[2], 0x00);
    }
}

TEST_F(ScsiOnEnclosure, StandardInquiryThroughInqIgnoresThePage)
{
    uint32_t xfer = 0;
    // Without the vital product data flag there is no list to consult: one command goes out, and
    // the 80h given as page is sent as 0.
    EXPECT_EQ(om_scsi_inq_len(fd_, 0, 0x80, 96, g_buf, 0, &xfer), 0);
    const auto sent = log();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0x60, 0x00}));
    EXPECT_EQ(xfer, sent[0].data_in_len);
    EXPECT_EQ(g_buf[0] & 0x1f, 0x0d);
}

/* ---- wrappers ---- */

/* An enclosure control page that selects nothing: one the enclosure takes. */
Bytes idle_control_page(venc::Enclosure &enc)
{
    // Starting from the enclosure's own page keeps the page code, length and generation code of
    // the 8-byte header as the enclosure reported them. Zeroing the rest clears the select bit of
    // each element. A page shorter than the header gives an empty result, which callers must check
    // before sending.
    Bytes page = enc.page(0x02).value_or(Bytes{});
    if (page.size() < 8)
        return {};
    std::fill(page.begin() + 8, page.end(), uint8_t{0});
    page[1] = 0;
    return page;
}

// The full result packs sense data above the status byte, and the wrappers drop it: check:5/24/00,
// which om_scsi_inq_len reports as 0x00240502, becomes 0x02. The -1 of a time-out or transport
// failure has to survive the reduction, since masking it would give 0xff.
TEST_F(ScsiOnEnclosure, WrappersReduceStatusesToTheStatusByte)
{
    const Bytes ctl = idle_control_page(enclosure());
    ASSERT_FALSE(ctl.empty());
    const std::vector<std::function<int(int)>> wrappers = {
        [](int fd) { return scsi_wp_rcvdiag(fd, 1, 2, 64, g_buf, 0); },
        [&ctl](int fd) {
            return scsi_wp_senddiag(fd, 0, 1, 0, 0, 0, static_cast<uint32_t>(ctl.size()), ctl.data(), 0);
        },
        [](int fd) { return scsi_wp_readcap_10(fd, 0, 0, 8, g_buf); },
        [](int fd) { return scsi_wp_readcap_16(fd, 0, 0, 32, g_buf); },
        [](int fd) { return scsi_wp_inq(fd, 0, 0, 36, g_buf); },
    };
    struct Case {
        const char *fault; /* on every command */
        int expect;
    };
    const Case cases[] = {
        {"busy", 0x08},
        {"status:18", 0x18},
        {"check:5/24/00", 0x02},
        {"check:4/40/80", 0x02},
        {"check:b/4d/ff:desc", 0x02},
        {"timeout", -1},
        {"errno:EIO", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        reset(std::string("any@*=") + c.fault);
        for (size_t i = 0; i < wrappers.size(); i++)
            EXPECT_EQ(wrappers[i](fd_), c.expect) << "wrapper " << i;
        EXPECT_EQ(log().size(), wrappers.size());
    }

    /* Unfaulted: GOOD passes as 0; READ CAPACITY, which an enclosure does
     * not implement, is refused with a CHECK CONDITION. */
    reset();
    const int unfaulted[] = {0, 0, 0x02, 0x02, 0};
    for (size_t i = 0; i < wrappers.size(); i++)
        EXPECT_EQ(wrappers[i](fd_), unfaulted[i]) << "wrapper " << i;
}

TEST_F(ScsiOnEnclosure, WrappersFixTheirTimeouts)
{
    uint32_t xfer = 0;
    EXPECT_EQ(scsi_wp_rcvdiag_len(fd_, 1, 2, 64, g_buf, 7, &xfer), 0);
    EXPECT_EQ(xfer, log().back().data_in_len);
    const Bytes ctl = idle_control_page(enclosure());
    ASSERT_FALSE(ctl.empty());
    EXPECT_EQ(scsi_wp_senddiag(fd_, 0, 1, 0, 0, 0, static_cast<uint32_t>(ctl.size()), ctl.data(), 9), 0);
    EXPECT_EQ(scsi_wp_readcap_10(fd_, 1, 0x10, 8, g_buf), 0x02);
    EXPECT_EQ(scsi_wp_readcap_16(fd_, 1, 0x89abcdef, 32, g_buf), 0x02);
    EXPECT_EQ(scsi_wp_inq_len(fd_, 1, 0x80, 64, g_buf, &xfer), 0);
    const auto sent = log();
    const auto got = handed();
    ASSERT_EQ(sent.size(), 6u);
    ASSERT_EQ(got.size(), 6u);
    // The 7 and 9 come from the caller in seconds; the other calls take no timeout and get 30 s.
    // Five calls make six commands because the page INQUIRY fetches the list first, under the same
    // 30 s.
    const unsigned want_ms[] = {7000, 9000, 30000, 30000, 30000, 30000};
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(got[i].timeout_ms, want_ms[i]) << i;
    EXPECT_EQ(sent[2].cdb, (Bytes{0x25, 0, 0, 0, 0, 0x10, 0, 0, 0x01, 0}));
    // A block address with its top bit set must not be sign-extended: the upper four address bytes
    // stay 0 before 89 ab cd ef.
    EXPECT_EQ(sent[3].cdb, (Bytes{0x9e, 0x10, 0, 0, 0, 0, 0x89, 0xab, 0xcd, 0xef, 0, 0, 0, 0x20, 0x01, 0}));
    EXPECT_EQ(sent[4].cdb, (Bytes{0x12, 0x01, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(sent[5].cdb, (Bytes{0x12, 0x01, 0x80, 0x00, 0x40, 0x00}));
}

std::string read_all(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(ScsiOnEnclosure, WrapperLogsTheSenseTextVerbatim)
{
    char tmpl[] = "/tmp/sesenc-scsi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The log files are read back from log/ below the working directory, so the move to a fresh
    // directory has to precede kaSeaLogInit().
    std::filesystem::current_path(dir);
    ASSERT_EQ(kaSeaLogInit(2), 0);

    inject("rdr/02=check:b/4d/03");
    EXPECT_EQ(scsi_wp_rcvdiag(fd_, 1, 2, 64, g_buf, 0), 0x02);
    reset("rdr/02=check:5/99/99:desc");
    EXPECT_EQ(scsi_wp_rcvdiag(fd_, 1, 2, 64, g_buf, 0), 0x02);

    std::string log;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir / "log", ec))
        log += read_all(e.path());
    EXPECT_EQ(kaSeaLogClear(), 0);
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir, ec);

    EXPECT_NE(log.find("]:[Line: "), std::string::npos) << log;
    // The 0x%x of the table text must arrive unexpanded, which shows that the text is logged as
    // data, not used as a format.
    EXPECT_NE(log.find("failed to process scsi cmdsense key: 0xb, additional sense code: "
                       "TAGGED OVERLAPPED COMMANDS (0x%x = TASK TAG)\n"),
              std::string::npos)
        << log;
    // The pair 99h/99h yields no text, so the line ends right after the label.
    EXPECT_NE(log.find("failed to process scsi cmdsense key: 0x5, additional sense code: \n"), std::string::npos)
        << log;
}

} // namespace
