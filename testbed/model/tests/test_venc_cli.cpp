/*
 * The emulated expander CLI, driven with raw CDBs as an initiator sends
 * them: both CLI-page frames, the buffer CLI, segmentation, slow answers and
 * the CLI's own faults.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "testbed/model/venc_cli.h"

namespace {

using Bytes = std::vector<uint8_t>;
using venc::CliConfig;

// The bytes carry no terminator. Requests get their NUL from the frame builders, and answers are
// compared without one.
Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The alphabet repeats every 26 bytes, and no segment size used here (1000, 1018, 1024) is a
// multiple of 26. A segment that is lost, repeated or out of order therefore breaks the comparison
// with the joined answer.
std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// Reads a big-endian field of a CLI page: 01 05 gives 0105h. at() throws on a page too short to
// hold the field, so the test fails instead of reading past the end.
unsigned be16(const Bytes &b, size_t at)
{
    return static_cast<unsigned>(b.at(at) << 8 | b.at(at + 1));
}

// The segment headers of the buffer CLI are little-endian, unlike the page frames: FA 03 gives
// 03FAh, which is 1018.
unsigned le16(const Bytes &b, size_t at)
{
    return static_cast<unsigned>(b.at(at) | b.at(at + 1) << 8);
}

// Holds an enclosure with nothing but the CLI installed and builds raw requests for it. A test
// adjusts config(), passes it to make(), and only then sends, because run() needs enc_.
class Cli : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE may only be used in a function without a result. The
    // configuration is moved into the emulator, so delays and segment sizes must be set before
    // this call; faults can still be added through cli_ afterwards.
    void make(CliConfig cfg)
    {
        std::string err;
        venc::Config bare;
        enc_ = venc::make_enclosure(std::move(bare), &err);
        ASSERT_TRUE(enc_) << err;
        cli_ = venc::install_cli(*enc_, std::move(cfg));
    }
    // The 2500-byte answer is chosen to need three segments at each size used here: 1000 + 1000 +
    // 500, 1024 + 1024 + 452, or 1018 + 1018 + 464.
    CliConfig config()
    {
        CliConfig c;
        c.commands["about"] = {text("PMC expander\r\n"), {}, {}};
        c.commands["fru get"] = {text(pattern(2500)), {}, {}};
        c.unknown = text("Unknown command\r\n");
        return c;
    }

    // For data out the transfer length is the size of the data itself and in_len is ignored; for
    // data in it is the room offered to the answer.
    venc::ScsiResponse run(Bytes cdb, venc::DataDir dir, Bytes out, uint32_t in_len)
    {
        venc::ScsiRequest r;
        r.cdb = std::move(cdb);
        r.dir = dir;
        r.data_out = std::move(out);
        // The size has to come from r.data_out, since out was moved from on the line before.
        r.dxfer_len = dir == venc::DataDir::ToDevice ? static_cast<uint32_t>(r.data_out.size())
                                                     : in_len;
        return enc_->execute(r);
    }
    // SEND DIAGNOSTIC with the PF bit set and the parameter list length big-endian in bytes 3-4.
    // The length always matches the data sent, so a refusal comes from the contents of the page.
    venc::ScsiResponse send_page(const Bytes &page)
    {
        const auto n = page.size();
        return run({0x1D, 0x10, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
                   venc::DataDir::ToDevice, page, 0);
    }
    // RECEIVE DIAGNOSTIC RESULTS with PCV set and an allocation length of 1000h, the same 4096
    // bytes that are offered as the transfer length. Each call counts as one read for delays and
    // fault numbers, so an extra call shifts what later reads see.
    Bytes receive_page(uint8_t code)
    {
        auto r = run({0x1C, 0x01, code, 0x10, 0x00, 0}, venc::DataDir::FromDevice, {}, 4096);
        EXPECT_EQ(r.status, 0) << "RECEIVE DIAGNOSTIC RESULTS refused";
        return r.data_in;
    }
    // Sequenced frame: page code, a zero, page length, sequence number, then the command and its
    // NUL from byte 6. The length leaves out the first four bytes: "about" makes 6 + 5 + 1 = 12
    // bytes and a length of 8.
    static Bytes seq_request(uint16_t seq, const std::string &cmd, uint8_t code = 0x10)
    {
        // Sized at once: g++ 12 -O2 misreads a small vector grown by insert.
        Bytes p(6 + cmd.size() + 1, 0);
        p[0] = code;
        p[4] = static_cast<uint8_t>(seq >> 8);
        p[5] = static_cast<uint8_t>(seq);
        std::ranges::copy(cmd, p.begin() + 6);
        p[2] = static_cast<uint8_t>((p.size() - 4) >> 8);
        p[3] = static_cast<uint8_t>(p.size() - 4);
        return p;
    }
    // Offset frame: after the page length come the number of answer bytes wanted and the offset to
    // start from, so the command begins at byte 8 instead of 6. "about" makes 14 bytes and a page
    // length of 10.
    static Bytes off_request(uint16_t len, uint16_t offset, const std::string &cmd)
    {
        Bytes p(8 + cmd.size() + 1, 0);
        p[0] = 0x10;
        p[4] = static_cast<uint8_t>(len >> 8);
        p[5] = static_cast<uint8_t>(len);
        p[6] = static_cast<uint8_t>(offset >> 8);
        p[7] = static_cast<uint8_t>(offset);
        std::ranges::copy(cmd, p.begin() + 8);
        p[2] = static_cast<uint8_t>((p.size() - 4) >> 8);
        p[3] = static_cast<uint8_t>(p.size() - 4);
        return p;
    }
    // WRITE BUFFER to buffer C4h: four header bytes, left zero here, then the command and its NUL.
    // "about" makes 10 bytes. The mode is a parameter so that a test can send one the CLI refuses.
    venc::ScsiResponse write_cmd(const std::string &cmd, uint8_t mode = 0x01)
    {
        Bytes d = {0, 0, 0, 0};
        d.insert(d.end(), cmd.begin(), cmd.end());
        d.push_back(0);
        const auto n = d.size();
        return run({0x3B, mode, 0xC4, 0, 0, 0, 0, static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(n), 0},
                   venc::DataDir::ToDevice, d, 0);
    }
    // READ BUFFER of 1024 bytes from buffer C4h, with the offset big-endian in CDB bytes 3-5: 1030
    // goes out as 00 04 06.
    Bytes read_seg(uint32_t offset)
    {
        auto r = run({0x3C, 0x01, 0xC4, static_cast<uint8_t>(offset >> 16),
                      static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0, 0x04,
                      0x00, 0},
                     venc::DataDir::FromDevice, {}, 1024);
        EXPECT_EQ(r.status, 0) << "READ BUFFER refused";
        return r.data_in;
    }
    /* Pages of a sequenced answer until the last: the data joined. */
    std::string seq_answer(uint16_t seq, size_t *pages)
    {
        std::string got;
        *pages = 0;
        // The bound ends the loop if the last-page flag never comes; the joined text then fails
        // the caller's comparison.
        for (int i = 0; i < 50; i++) {
            Bytes p = receive_page(0x10);
            ++*pages;
            EXPECT_EQ(be16(p, 2) + 4, p.size());
            EXPECT_EQ(be16(p, 6), seq);
            const unsigned d = be16(p, 12);
            // Data starts at byte 14 and only d bytes of it count, since a page that is not the
            // last may be padded beyond them.
            got.append(p.begin() + 14, p.begin() + 14 + d);
            if (p[4] & 0x01)
                break;
        }
        return got;
    }

    std::unique_ptr<venc::Enclosure> enc_;
    // The emulator that answers for enc_, kept so that tests can read the requests it logged and
    // add faults while it runs.
    std::shared_ptr<venc::CliEmulator> cli_;
};

TEST_F(Cli, SequencedFrameAnswersOnePageWithTheRequestsSequence)
{
    make(config());
    ASSERT_EQ(send_page(seq_request(0x0105, "about")).status, 0);
    const Bytes p = receive_page(0x10);
    const std::string a = "PMC expander\r\n";
    // The answer is 14 bytes long, so the page length is 10 + 14 = 24 and the whole page 28 bytes.
    // Flag 01h marks it as the last page, 01 05 is the sequence number echoed, and the answer's
    // length stands both in bytes 8-11 and in bytes 12-13.
    Bytes want = {0x10, 0x00, 0x00, static_cast<uint8_t>(10 + a.size()), 0x01, 0x00, 0x01, 0x05,
                  0x00, 0x00, 0x00, static_cast<uint8_t>(a.size()), 0x00,
                  static_cast<uint8_t>(a.size())};
    want.insert(want.end(), a.begin(), a.end());
    EXPECT_EQ(p, want);
    ASSERT_EQ(cli_->requests().size(), 1u);
    EXPECT_EQ(cli_->requests()[0].text, "about");
    EXPECT_EQ(cli_->requests()[0].seq, 0x0105);
}

TEST_F(Cli, LongAnswerSpansPaddedSegments)
{
    CliConfig c = config();
    c.segment = 1000;
    // The pad is a value for the page length field, which leaves out four bytes, so padded pages
    // are 1104 bytes long. Header and data fill 14 + 1000 of them and the other 90 are padding.
    c.pad = 1100;
    make(c);
    ASSERT_EQ(send_page(seq_request(9, "fru get")).status, 0);
    std::vector<Bytes> pages;
    for (int i = 0; i < 3; i++)
        pages.push_back(receive_page(0x10));
    EXPECT_EQ(pages[0].size(), 1104u) << "pages that ask for more are padded";
    EXPECT_EQ(pages[0][4], 0x00);
    EXPECT_EQ(be16(pages[0], 12), 1000u);
    EXPECT_EQ(pages[1][4], 0x00);
    EXPECT_EQ(pages[2][4], 0x01);
    EXPECT_EQ(be16(pages[2], 12), 500u);
    EXPECT_EQ(pages[2].size(), 514u) << "the last page is as long as its data";
    std::string got;
    for (const Bytes &p : pages)
        got.append(p.begin() + 14, p.begin() + 14 + be16(p, 12));
    EXPECT_EQ(got, pattern(2500));
}

// A delay is counted in reads, not in time. A page without data does not end the answer; only the
// flag in byte 4 does, so an initiator has to keep reading.
TEST_F(Cli, SlowCommandSaysNoDataYetFirst)
{
    CliConfig c = config();
    c.commands["fru get"].delay_reads = 3;
    make(c);
    ASSERT_EQ(send_page(seq_request(1, "fru get")).status, 0);
    for (int i = 0; i < 3; i++) {
        Bytes p = receive_page(0x10);
        EXPECT_EQ(p[4], 0x00);
        EXPECT_EQ(be16(p, 12), 0u);
        EXPECT_GT(be16(p, 2), 1024u) << "an idle page still looks like one that asks for more";
    }
    size_t pages = 0;
    // The three idle reads are already spent, so the count covers pages with data alone.
    EXPECT_EQ(seq_answer(1, &pages), pattern(2500));
    EXPECT_EQ(pages, 3u);
}

// Outer white space is dropped and inner runs become one space, but letter case counts. A line
// with no command in it gets an empty answer, not the one for unknown commands.
TEST_F(Cli, CommandsMatchAsTheTokenizerReadsThem)
{
    make(config());
    EXPECT_EQ(venc::normalize_command("  vpd  get -m 0\t0   256\r\n"), "vpd get -m 0 0 256");
    struct Case {
        const char *sent;
        std::string want;
    } cases[] = {{"about\n", "PMC expander\r\n"},
                 {"  about  ", "PMC expander\r\n"},
                 {"fru   get", pattern(2500)},
                 {"ABOUT", "Unknown command\r\n"},
                 {"\n", ""}};
    // Every case gets its own sequence number, so a page left over from the previous answer would
    // fail the check in seq_answer(). The first case also shows that sequence 0 is accepted.
    uint16_t seq = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(send_page(seq_request(seq, c.sent)).status, 0) << c.sent;
        size_t pages = 0;
        EXPECT_EQ(seq_answer(seq, &pages), c.want) << c.sent;
        seq++;
    }
}

// With this frame the initiator asks for each piece by sending the command again with the next
// offset. Status 3 says that more remains and 0 that the answer is complete; the last piece is
// 2500 - 2048 = 452 bytes.
TEST_F(Cli, OffsetFramePagesByOffset)
{
    make(config());
    struct Step {
        uint16_t offset;
        unsigned seg;
        uint8_t status;
    } steps[] = {{0, 1024, 3}, {1024, 1024, 3}, {2048, 452, 0}};
    std::string got;
    for (const Step &s : steps) {
        ASSERT_EQ(send_page(off_request(1024, s.offset, "fru get")).status, 0);
        Bytes p = receive_page(0x10);
        ASSERT_EQ(p.size(), 11 + s.seg);
        // The header takes 11 bytes, 7 of which the page length counts: a full piece gives a
        // length of 1031 in a page of 1035 bytes.
        EXPECT_EQ(be16(p, 2), 7 + s.seg);
        EXPECT_EQ(be16(p, 4), 2500u);
        EXPECT_EQ(be16(p, 6), s.offset);
        EXPECT_EQ(be16(p, 8), s.seg);
        EXPECT_EQ(p[10], s.status);
        got.append(p.begin() + 11, p.end());
    }
    EXPECT_EQ(got, pattern(2500));
    const auto reqs = cli_->requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].via, venc::CliRequest::Via::Offset);
    EXPECT_EQ(reqs[1].req_offset, 1024);
    EXPECT_EQ(reqs[1].text, "fru get");
}

TEST_F(Cli, OffsetFrameStatusBytes)
{
    CliConfig c = config();
    c.commands["about"].delay_reads = 2;
    make(c);
    /* Slow: "more to read" with no data, the request sent again each time. */
    for (int i = 0; i < 2; i++) {
        // Repeating the request must not start the delay afresh, or the initiator would never get
        // an answer. With a delay of 2, the third request finds it.
        ASSERT_EQ(send_page(off_request(1024, 0, "about")).status, 0);
        Bytes p = receive_page(0x10);
        EXPECT_EQ(p[10], 3);
        EXPECT_EQ(be16(p, 8), 0u);
    }
    ASSERT_EQ(send_page(off_request(1024, 0, "about")).status, 0);
    EXPECT_EQ(receive_page(0x10)[10], 0);
    // Errors in length or offset are reported in the page's status byte. The SEND DIAGNOSTIC
    // itself still ends with GOOD, so the initiator learns of them only by reading.
    ASSERT_EQ(send_page(off_request(8192, 0, "fru get")).status, 0);
    EXPECT_EQ(receive_page(0x10)[10], 1) << "request length too big";
    ASSERT_EQ(send_page(off_request(1024, 3000, "fru get")).status, 0);
    EXPECT_EQ(receive_page(0x10)[10], 2) << "offset out of range";
}

TEST_F(Cli, BothFramesOnOnePageAreToldApart)
{
    make(config());
    ASSERT_EQ(send_page(off_request(1024, 0, "about")).status, 0);
    Bytes p = receive_page(0x10);
    EXPECT_EQ(be16(p, 8), 14u) << "offset frame";
    // Sequence 0400h puts the same bytes 04 00 at offset 4 as a wanted length of 1024 does. The
    // frames differ only in what follows: two offset bytes, here zero, against the first letters
    // of the command.
    ASSERT_EQ(send_page(seq_request(0x0400, "about")).status, 0);
    p = receive_page(0x10);
    EXPECT_EQ(be16(p, 6), 0x0400u) << "sequenced frame, sequence 0400h";
    EXPECT_EQ(p[4], 0x01);
    const auto reqs = cli_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].via, venc::CliRequest::Via::Offset);
    EXPECT_EQ(reqs[1].via, venc::CliRequest::Via::Sequenced);
}

TEST_F(Cli, MalformedRequestsAreRefused)
{
    make(config());
    Bytes no_nul = seq_request(1, "about");
    // Overwrites the terminating NUL and leaves every length right, so the missing terminator is
    // the only thing wrong.
    no_nul.back() = 'x';
    EXPECT_EQ(send_page(no_nul).status, 0x02);
    Bytes other_page = seq_request(1, "about", 0x83);
    EXPECT_EQ(send_page(other_page).status, 0x02) << "page 83h is not a CLI page here";
    EXPECT_EQ(write_cmd("about", 0x02).status, 0x02) << "buffer CLI takes mode 01h only";
    // A refused request must not reach the log, which holds only commands the CLI took.
    EXPECT_TRUE(cli_->requests().empty());
}

// Offsets in the buffer count headers as well as data. The reads go to 0, 6, 1030 and 2054: the
// first finds an empty segment because of the delay, and each full one takes 6 + 1018 bytes.
TEST_F(Cli, BufferCliLaysSegmentsOutAtTheirOffsets)
{
    CliConfig c = config();
    c.commands["fru get"].delay_reads = 1;
    make(c);
    ASSERT_EQ(write_cmd("fru get").status, 0);
    ASSERT_EQ(cli_->requests().size(), 1u);
    EXPECT_EQ(cli_->requests()[0].via, venc::CliRequest::Via::Buffer);
    EXPECT_EQ(cli_->requests()[0].seq, 0);

    std::string got;
    uint32_t offset = 0;
    std::vector<unsigned> lens;
    for (int i = 0; i < 10; i++) {
        Bytes s = read_seg(offset);
        ASSERT_EQ(s.size(), 1024u);
        const unsigned d = le16(s, 4);
        lens.push_back(d);
        got.append(s.begin() + 6, s.begin() + 6 + d);
        offset += d + 6;
        // Bit 3 of the first byte marks the last segment. A length of zero does not, as the
        // delayed first read shows.
        if (s[0] & 0x08)
            break;
    }
    EXPECT_EQ(lens, (std::vector<unsigned>{0, 1018, 1018, 464}));
    EXPECT_EQ(got, pattern(2500));
    // The offset is now 2054 + 6 + 464 = 2524, just behind the last segment.
    Bytes past = read_seg(offset);
    EXPECT_EQ(past, Bytes(1024, 0)) << "past the answer the buffer reads as zeros";
}

// Fault numbers count reads from 1, and a range includes both ends. Each command here takes one
// read, so read n is pages[n - 1].
TEST_F(Cli, FaultsApplyToTheNamedReads)
{
    make(config());
    std::string err;
    ASSERT_TRUE(cli_->add_fault("seq@2", &err)) << err;
    ASSERT_TRUE(cli_->add_fault("overrun@3", &err)) << err;
    ASSERT_TRUE(cli_->add_fault("datalen@4", &err)) << err;
    ASSERT_TRUE(cli_->add_fault("never-last@5-6", &err)) << err;
    std::vector<Bytes> pages;
    for (int i = 0; i < 7; i++) {
        ASSERT_EQ(send_page(seq_request(7, "about")).status, 0);
        pages.push_back(receive_page(0x10));
    }
    EXPECT_EQ(be16(pages[0], 6), 7u);
    EXPECT_EQ(pages[0][4], 0x01);
    EXPECT_EQ(be16(pages[1], 6), 8u) << "seq@2";
    EXPECT_EQ(pages[2][4], 0x03) << "overrun@3";
    EXPECT_GT(14 + be16(pages[3], 12), pages[3].size()) << "datalen@4 runs past the page";
    EXPECT_EQ(pages[4][4], 0x00) << "never-last@5";
    EXPECT_EQ(pages[5][4], 0x00) << "never-last@6";
    EXPECT_EQ(pages[6][4], 0x01) << "faults over";
}

// Reading offset 0 again returns the same segment, so one command serves all four reads. The last
// read has no fault and shows the plain last flag, 08h; the first has 10h added to it.
TEST_F(Cli, BufferFaults)
{
    make(config());
    std::string err;
    ASSERT_TRUE(cli_->add_fault("lsi-error@1", &err)) << err;
    ASSERT_TRUE(cli_->add_fault("datalen@2", &err)) << err;
    ASSERT_TRUE(cli_->add_fault("never-last@3", &err)) << err;
    ASSERT_EQ(write_cmd("about").status, 0);
    EXPECT_EQ(read_seg(0)[0], 0x18) << "error flag beside last";
    EXPECT_EQ(le16(read_seg(0), 4), 1019u) << "past the 1018-byte limit";
    EXPECT_EQ(read_seg(0)[0], 0x00);
    EXPECT_EQ(read_seg(0)[0], 0x08);
}

// One request serves all three reads, so the faults alone make the pages differ. The true answer
// starts at offset 0 and fits one page.
TEST_F(Cli, OffsetFaults)
{
    make(config());
    std::string err;
    ASSERT_TRUE(cli_->add_fault("offset@1", &err)) << err;
    ASSERT_TRUE(cli_->add_fault("datalen@2", &err)) << err;
    ASSERT_TRUE(cli_->add_fault("never-last@3", &err)) << err;
    ASSERT_EQ(send_page(off_request(1024, 0, "about")).status, 0);
    EXPECT_EQ(be16(receive_page(0x10), 6), 1u);
    Bytes p = receive_page(0x10);
    EXPECT_GT(11 + be16(p, 8), p.size());
    p = receive_page(0x10);
    EXPECT_EQ(p[10], 3);
    // Status and lengths have to tell the same story: offset plus piece must stay below the total,
    // or an initiator that checks only the lengths would stop here.
    EXPECT_LT(be16(p, 6) + be16(p, 8), be16(p, 4)) << "says more remains";
}

TEST_F(Cli, ResetCommandMakesTheEnclosureVanishAfterItsAnswer)
{
    CliConfig c = config();
    c.commands["reset"] = {{}, {}, 30};
    make(c);
    ASSERT_EQ(send_page(seq_request(1, "reset")).status, 0);
    // Taking the command must not start the reset, because the enclosure would be gone before its
    // answer could be read. Reading the last page starts it.
    EXPECT_FALSE(enc_->vanished());
    Bytes p = receive_page(0x10);
    EXPECT_EQ(p[4], 0x01);
    EXPECT_EQ(be16(p, 12), 0u);
    EXPECT_TRUE(enc_->vanished());
}

// Page codes are hex with or without 0x, a null buffer turns the buffer CLI off, and command names
// are stored normalized, so "fru  get" is found as "fru get". A fault range ending in + has no
// upper end.
TEST(CliConfigJson, ParsesTheProfileObject)
{
    const auto j = nlohmann::json::parse(R"({
        "name": "expander-cli", "pages": ["83", "0xB0"], "buffer": null,
        "frame": "offset", "segment": 512, "pad": 0, "delay": 1,
        "unknown": "?",
        "commands": {"about": "hi", "fru  get": {"text": "ab", "repeat": 3, "delay": 2},
                     "raw": {"hex": "0a 0b"}, "reset 0": {"text": "", "reset": 20}},
        "faults": ["seq@2-4", "lsi-error@3+", "datalen:5"]})");
    std::string err;
    auto c = CliConfig::from_json(j, &err);
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(c->pages, (Bytes{0x83, 0xB0}));
    EXPECT_FALSE(c->buffer_id);
    EXPECT_EQ(c->frame, venc::CliFrame::Offset);
    EXPECT_EQ(c->segment, 512);
    EXPECT_EQ(c->delay_reads, 1u);
    EXPECT_EQ(c->commands.at("fru get").bytes, text("ababab"));
    EXPECT_EQ(c->commands.at("fru get").delay_reads, 2u);
    EXPECT_EQ(c->commands.at("raw").bytes, (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(c->commands.at("reset 0").reset_after_s, 20u);
    ASSERT_EQ(c->faults.size(), 3u);
    EXPECT_EQ(c->faults[0].first, 2u);
    EXPECT_EQ(c->faults[0].last, 4u);
    EXPECT_EQ(c->faults[1].last, UINT32_MAX);
    EXPECT_EQ(c->faults[2].value, 5);

    // Each text breaks one rule: a page code over one byte, an unknown frame, a segment above the
    // 1018-byte limit, a read number of 0, an unknown fault, a command that is a number, and a bad
    // hex digit.
    for (const char *bad : {R"({"pages": ["1ff"]})", R"({"frame": "both"})",
                            R"({"lsi_segment": 1019})", R"({"faults": ["seq@0"]})",
                            R"({"faults": ["lost"]})", R"({"commands": {"x": 5}})",
                            R"({"commands": {"x": {"hex": "0g"}}})"}) {
        EXPECT_FALSE(CliConfig::from_json(nlohmann::json::parse(bad), &err)) << bad;
        EXPECT_FALSE(err.empty());
    }
}

TEST(CliPlugin, ProfilesNameIt)
{
    ASSERT_TRUE(venc::plugin_registered("expander-cli"));
    std::string err;
    auto enc = venc::load_profile_text(R"({"name": "t", "plugins": [
        {"name": "expander-cli", "commands": {"about": "hi"}}]})", &err);
    ASSERT_TRUE(enc) << err;
    ASSERT_TRUE(venc::find_cli(*enc));
    auto bad = venc::load_profile_text(R"({"name": "t", "plugins": [
        {"name": "expander-cli", "frame": "sideways"}]})", &err);
    EXPECT_FALSE(bad);
    // A bad plugin setting makes the whole profile fail to load, and the message has to name the
    // key at fault.
    EXPECT_NE(err.find("frame"), std::string::npos) << err;
}

} // namespace
