/*
 * The emulated event log (page 13h) driven with raw CDBs and pages as an
 * initiator sends them: the three requests, both readings of the entries
 * request's second number, the page cap, clearing by operation 3 and by the
 * CLI, boot entries after a reboot, refused requests and the profile keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "testbed/model/venc_cli.h"
#include "testbed/model/tests/venc_cdb.h"
#include "testbed/model/venc_eventlog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using venc::EventLogConfig;

// Big-endian 16-bit field at offset at: bytes 0x02 0x58 read as 600. at() throws on a short
// answer, so a truncated page fails the test instead of being read past its end.
unsigned be16(const Bytes &b, size_t at)
{
    return static_cast<unsigned>(b.at(at) << 8 | b.at(at + 1));
}

// A request to the log takes two commands: SEND DIAGNOSTIC names what is wanted and RECEIVE
// DIAGNOSTIC RESULTS fetches the answer. info, misc and entries each do both. Time stands still
// unless a test advances now_ns_.
class EventLogTest : public ::testing::Test {
protected:
    // Replaces the enclosure and its log, so a test may call it once per case and start without
    // read marks or a pending answer from the case before. now_ns_ is not reset.
    void make(EventLogConfig cfg, bool with_cli = false)
    {
        std::string err;
        venc::Config c;
        c.model.subenclosures.push_back({});
        enc_ = venc::make_enclosure(c, &err);
        ASSERT_TRUE(enc_) << err;
        enc_->set_clock([this] { return now_ns_; });
        if (with_cli) {
            venc::CliConfig cli;
            cli.commands["log clear"] = {{'o', 'k'}, {}, {}};
            cli.commands["reset"] = {{}, {}, 30};
            cli_ = venc::install_cli(*enc_, cli);
        }
        log_ = venc::install_event_log(*enc_, cfg);
    }
    // a is the number of entries on board 0, b on board 1. count chooses how an entries request's
    // second number is read: as a count, or as the number of the last entry wanted.
    static EventLogConfig records(uint32_t a, uint32_t b, bool count = true)
    {
        EventLogConfig c;
        c.records = {a, b};
        c.second_is_count = count;
        return c;
    }
    venc::ScsiResponse run(Bytes cdb, venc::DataDir dir, Bytes out, uint32_t in_len)
    {
        return venc_test::run(*enc_, std::move(cdb), dir, std::move(out), in_len);
    }
    // The parameter list length in the CDB comes from the real size of page, so a wrong length
    // inside the page itself reaches the enclosure unaltered; RefusedRequests relies on this.
    venc::ScsiResponse send(const Bytes &page)
    {
        const auto n = page.size();
        return run({0x1D, 0x10, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
                   venc::DataDir::ToDevice, page, 0);
    }
    // The default allocation length is the largest that the 16-bit CDB field holds, enough for the
    // longest entries page (65532 bytes). A refusal is recorded as a failure, but the data is
    // still returned, so callers check the size before indexing.
    Bytes receive(uint32_t alloc = 0xFFFF)
    {
        auto r = run({0x1C, 0x01, 0x13, static_cast<uint8_t>(alloc >> 8), static_cast<uint8_t>(alloc), 0},
                     venc::DataDir::FromDevice, {}, alloc);
        EXPECT_EQ(r.status, 0) << "RECEIVE DIAGNOSTIC RESULTS refused";
        return r.data_in;
    }
    Bytes info(uint8_t board)
    {
        EXPECT_EQ(send({0x13, 0, 0, 3, 0x00, board, 0xFF}).status, 0);
        return receive();
    }
    // Operations used here: 1 marks all entries read, 2 makes them unread again, 3 clears the
    // board's log. Byte 7 of the answer carries the result.
    Bytes misc(uint8_t board, uint8_t op)
    {
        EXPECT_EQ(send({0x13, 0, 0, 3, 0x01, board, op}).status, 0);
        return receive();
    }
    // start and second go out big-endian in bytes 6-9. A start of 0xFFFF means the first unread
    // entry, and entries returned count as read afterwards.
    Bytes entries(uint8_t board, uint16_t start, uint16_t second)
    {
        EXPECT_EQ(send({0x13, 0, 0, 6, 0x02, board, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                        static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)})
                      .status,
                  0);
        return receive();
    }
    /* Entry numbers an entries answer carries. */
    static std::vector<unsigned> numbers(const Bytes &p)
    {
        std::vector<unsigned> n;
        // Counts the 16-byte entries really present after the 12-byte header and ignores the count
        // the header states, so a test can compare the two. An incomplete tail is skipped.
        for (size_t at = 12; at + 16 <= p.size(); at += 16)
            n.push_back(be16(p, at));
        return n;
    }
    // Both ends are included; first above last gives an empty list. The counter is wider than 16
    // bits, so a last of 65535 still ends the loop.
    static std::vector<unsigned> range(unsigned first, unsigned last)
    {
        std::vector<unsigned> v;
        for (unsigned k = first; k <= last; k++)
            v.push_back(k);
        return v;
    }

    // Declared before enc_, so it is destroyed after the enclosure whose clock reads it.
    uint64_t now_ns_ = 0;
    std::unique_ptr<venc::Enclosure> enc_;
    std::shared_ptr<venc::CliEmulator> cli_;
    std::shared_ptr<venc::EventLog> log_;
};

TEST_F(EventLogTest, InformationPerBoard)
{
    make(records(600, 250));
    const Bytes a = info(0);
    // A 4-byte header and 19 bytes of information, which is what the length field in bytes 2-3
    // must say.
    ASSERT_EQ(a.size(), 23u);
    EXPECT_EQ(be16(a, 2), 19u);
    EXPECT_EQ(a[0], 0x13);
    EXPECT_EQ(a[4], 0x00);
    EXPECT_EQ(a[5], 0);
    EXPECT_EQ(be16(a, 7), 600u);
    EXPECT_EQ(be16(a, 9), 65535u);
    EXPECT_EQ(be16(a, 11), 1u);
    EXPECT_EQ(be16(a, 13), 600u) << "nothing read yet";
    // Each entry is of one of the two types, so the two counters add up to the total.
    EXPECT_EQ(be16(a, 15) + be16(a, 17), 600u);
    EXPECT_GT(be16(a, 15), 0u) << "event-log entries";
    EXPECT_GT(be16(a, 17), 0u) << "system-operation entries";
    const Bytes b = info(1);
    EXPECT_EQ(b[5], 1);
    EXPECT_EQ(be16(b, 7), 250u);
}

TEST_F(EventLogTest, BothLogTypesAndNumbersWithoutGaps)
{
    make(records(40, 0));
    const auto all = log_->entries(0);
    ASSERT_EQ(all.size(), 40u);
    bool types[3] = {};
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i][0] << 8 | all[i][1], static_cast<int>(i + 1));
        // Must stop the test on any other value, because the byte indexes types on the next line.
        // Slot 0 of that array stays unused.
        ASSERT_TRUE(all[i][3] == 1 || all[i][3] == 2);
        types[all[i][3]] = true;
    }
    EXPECT_TRUE(types[1] && types[2]);
    EXPECT_TRUE(log_->entries(1).empty());
}

TEST_F(EventLogTest, SecondNumberAsCountOrLastEntry)
{
    struct Case {
        bool count;
        uint16_t start, second;
        std::vector<unsigned> expected;
    };
    // The pair 10,5 tells the readings apart: as a count it gives 10 to 14, as a last entry it
    // lies before the start and gives nothing. Ranges are cut at the log's end, so 601 entries
    // from 252 become 252 to 600. Start 0 is taken as entry 1.
    const Case cases[] = {
        {true, 1, 251, range(1, 251)},   {false, 1, 251, range(1, 251)},
        {true, 252, 601, range(252, 600)}, {false, 252, 601, range(252, 600)},
        {true, 10, 5, range(10, 14)},    {false, 10, 5, {}},
        {false, 10, 14, range(10, 14)},  {true, 252, 0, {}},
        {false, 252, 0, {}},             {true, 600, 1, {600}},
        {true, 601, 10, {}},             {true, 0, 2, {1, 2}},
    };
    for (const auto &c : cases) {
        make(records(600, 0, c.count));
        const Bytes p = entries(0, c.start, c.second);
        const std::string what = std::string(c.count ? "count" : "last") + " " + std::to_string(c.start) + "," +
                                 std::to_string(c.second);
        ASSERT_GE(p.size(), 12u) << what;
        EXPECT_EQ(be16(p, 2), p.size() - 4) << what;
        EXPECT_EQ(p[4], 0x02) << what;
        EXPECT_EQ(be16(p, 8), c.expected.size()) << what;
        EXPECT_EQ(numbers(p), c.expected) << what;
    }
}

TEST_F(EventLogTest, OnePageHoldsAtMost4095Entries)
{
    make(records(65535, 0));
    const Bytes p = entries(0, 1, 0xFFFF);
    // 4095 entries make 65532 bytes. One more would make 65548, beyond what the 16-bit page length
    // and allocation length can express.
    EXPECT_EQ(p.size(), 12u + 16u * 4095u);
    EXPECT_EQ(be16(p, 8), 4095u);
    EXPECT_EQ(be16(p, 10), 65535u - 4095u);
    EXPECT_EQ(numbers(p).back(), 4095u);
}

/* Pages of a full log asked for range by range: a count above what a page
 * carries gives the first 4095 of the range and bytes 10-11 the rest of
 * it; a range that reaches the end leaves nothing out. */
TEST_F(EventLogTest, RangesOfAFullLog)
{
    struct Case {
        bool count;
        uint16_t start, second;
        unsigned first, last, left;
    };
    // A count of 4346 from 252 asks for 252 to 4597; the page carries 4095 of them, up to 4346,
    // and 251 are left. As a last entry, 4346 asks for exactly 4095. From 61677 only 3859 entries
    // exist, so a count of 65535 leaves nothing over: entries that do not exist are not counted as
    // left.
    const Case cases[] = {
        {false, 252, 4346, 252, 4346, 0},     {true, 252, 4346, 252, 4346, 251},
        {false, 61677, 65535, 61677, 65535, 0}, {true, 61677, 65535, 61677, 65535, 0},
        {true, 61677, 3859, 61677, 65535, 0},
    };
    for (const auto &c : cases) {
        make(records(65535, 0, c.count));
        const std::string what = std::string(c.count ? "count" : "last") + " " + std::to_string(c.start) + "," +
                                 std::to_string(c.second);
        const Bytes p = entries(0, c.start, c.second);
        EXPECT_EQ(be16(p, 6), c.first) << what << ": the first entry returned";
        EXPECT_EQ(be16(p, 8), c.last - c.first + 1) << what;
        EXPECT_EQ(be16(p, 10), c.left) << what;
        EXPECT_EQ(numbers(p), range(c.first, c.last)) << what;
    }
}

TEST_F(EventLogTest, UnreadEntriesFirst)
{
    make(records(20, 0));
    EXPECT_EQ(numbers(entries(0, 1, 5)), range(1, 5));
    EXPECT_EQ(be16(info(0), 13), 15u);
    // Entries 1 to 5 were read above, so the first unread one is 6 and a count of 3 ends at 8.
    EXPECT_EQ(numbers(entries(0, 0xFFFF, 3)), range(6, 8));
    EXPECT_EQ(misc(0, 1)[7], 2) << "mark all read succeeds";
    EXPECT_EQ(be16(info(0), 13), 0u);
    EXPECT_TRUE(numbers(entries(0, 0xFFFF, 0xFFFF)).empty());
    misc(0, 2);
    EXPECT_EQ(numbers(entries(0, 0xFFFF, 0xFFFF)), range(1, 20));
}

TEST_F(EventLogTest, ClearByOperationAndByCli)
{
    make(records(30, 40), true);
    const Bytes m = misc(1, 3);
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(be16(m, 2), 5u);
    EXPECT_EQ(m[6], 3);
    EXPECT_EQ(m[7], 6) << "clear log succeeded";
    EXPECT_TRUE(log_->entries(1).empty());
    EXPECT_EQ(be16(info(1), 7), 0u);
    // Bytes 11-12 hold 1 for a log with entries and drop to 0 once it is empty.
    EXPECT_EQ(be16(info(1), 11), 0u);
    EXPECT_EQ(log_->entries(0).size(), 30u) << "the other board keeps its log";

    /* The CLI clears the local board's log. */
    Bytes req = {0x10, 0, 0, 0, 0, 1};
    // Two spaces on purpose: the command is registered as "log clear" with one, so this also
    // checks that the spacing does not matter.
    for (char ch : std::string("log  clear"))
        req.push_back(static_cast<uint8_t>(ch));
    req.push_back(0);
    // Filled in once the text and its closing zero are in place: 6 + 10 + 1 = 17 bytes, less the
    // 4-byte header, gives 13. One byte is enough for so short a page.
    req[3] = static_cast<uint8_t>(req.size() - 4);
    ASSERT_EQ(send(req).status, 0);
    EXPECT_TRUE(log_->entries(0).empty());
    EXPECT_EQ(be16(info(0), 7), 0u);
}

TEST_F(EventLogTest, BootEntryAfterEachReboot)
{
    make(records(5, 7), true);
    // Leaves an entries answer for board 1 behind, so that the read after the reboot can show it
    // was dropped.
    entries(1, 1, 7);
    enc_->schedule_reset(30, false);
    // One second past the 30-second reset, so the enclosure is back when the next command arrives.
    now_ns_ += 31ull * 1000000000ull;
    /* The comeback's unit attention. */
    run({0x00, 0, 0, 0, 0, 0}, venc::DataDir::None, {}, 0);
    /* The entries answer asked for before the reboot is gone: a read
     * without a request gives the local board's log information. */
    const Bytes unasked = receive();
    ASSERT_EQ(unasked.size(), 23u);
    EXPECT_EQ(unasked[5], 0);
    // The five original entries plus the boot entry.
    EXPECT_EQ(be16(unasked, 7), 6u);
    Bytes a = info(0);
    EXPECT_EQ(be16(a, 7), 6u);
    const auto e = log_->entries(0).back();
    EXPECT_EQ(e[0] << 8 | e[1], 6);
    EXPECT_EQ(e[3], 2);
    EXPECT_EQ(e[9], 7);
    EXPECT_EQ(e[11], 129);
    EXPECT_EQ(log_->entries(1).size(), 7u) << "only the local board boots";

    /* A cleared log after a reboot holds the boot entry alone, numbered 1. */
    misc(0, 3);
    // The log was emptied just before, so the second reboot also shows that numbering starts again
    // at 1 instead of going on from 6.
    enc_->schedule_reset(30, false);
    now_ns_ += 31ull * 1000000000ull;
    run({0x00, 0, 0, 0, 0, 0}, venc::DataDir::None, {}, 0);
    a = info(0);
    EXPECT_EQ(be16(a, 7), 1u);
    EXPECT_EQ(numbers(entries(0, 1, 2)), std::vector<unsigned>{1});
}

TEST_F(EventLogTest, CountAboveTheEntriesPresent)
{
    make(records(10, 0));
    log_->set_overcount(3);
    const Bytes p = entries(0, 1, 11);
    // Ten entries exist and the overcount adds 3 to the stated number, while the page still
    // carries only the ten.
    EXPECT_EQ(be16(p, 8), 13u);
    EXPECT_EQ(numbers(p), range(1, 10));
}

TEST_F(EventLogTest, RefusedRequests)
{
    make(records(10, 0));
    // Each page breaks one rule. "length field" announces 4 bytes where 3 follow; the 7-byte
    // entries request has a correct length but lacks its start and second numbers; the last one
    // ends before the board byte.
    struct Case {
        const char *what;
        Bytes page;
    } cases[] = {
        {"board 2", {0x13, 0, 0, 3, 0x00, 2, 0xFF}},
        {"operation 4", {0x13, 0, 0, 3, 0x01, 0, 4}},
        {"request 3", {0x13, 0, 0, 3, 0x03, 0, 0}},
        {"length field", {0x13, 0, 0, 4, 0x00, 0, 0xFF}},
        {"entries request of 7 bytes", {0x13, 0, 0, 3, 0x02, 0, 0}},
        {"too short", {0x13, 0, 0, 1, 0}},
    };
    for (const auto &c : cases) {
        const auto r = send(c.page);
        EXPECT_EQ(r.status, 2) << c.what;
    }
    EXPECT_EQ(log_->entries(0).size(), 10u);
}

TEST_F(EventLogTest, ProfileKeys)
{
    std::string err;
    // Takes both ends of the range for records, 0 and 65535, and sets the other keys to values
    // that the checks below can tell from those the fixture's tests run with.
    auto c = EventLogConfig::from_json(nlohmann::json::parse(R"({"records": [0, 65535], "second": "last",
        "local_board": 1, "boot_entries": false, "overcount": 2})"),
                                       &err);
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(c->records[0], 0u);
    EXPECT_EQ(c->records[1], 65535u);
    EXPECT_FALSE(c->second_is_count);
    EXPECT_EQ(c->local_board, 1);
    EXPECT_FALSE(c->boot_entries);
    EXPECT_EQ(c->overcount, 2u);
    // One past the 16-bit limit, a list with one board missing, an unknown reading, a board beyond
    // 1 and a string in place of numbers: each must make the parser return nothing.
    for (const char *bad : {R"({"records": 65536})", R"({"records": [1]})", R"({"second": "first"})",
                            R"({"local_board": 2})", R"({"records": "many"})"})
        EXPECT_FALSE(EventLogConfig::from_json(nlohmann::json::parse(bad), &err)) << bad;
}

} // namespace
