/*
 * The event-log page client against the virtual enclosure: the control
 * pages as the enclosure receives them, the dump of logs from 0 to 65535
 * entries under both readings of the entries request, the local canister,
 * the pause before each answer, answers cut short or lying, failed
 * requests, clearing, and the menu.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_log_page.h"
#include "ses_enc/enc_mgr/ka_log_print.h"
#include "ses_enc/enc_mgr/tests/log_capture.h"
#include "ses_enc/enc_mgr/tests/sleep_probe.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_eventlog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using log_test::Capture;

// The expected page for an information request: code 13h, a length of 3, operation 0, the board,
// and FFh as the last byte.
Bytes info_req(uint8_t board)
{
    return {0x13, 0, 0, 3, 0x00, board, 0xFF};
}
Bytes misc_req(uint8_t board, uint8_t op)
{
    return {0x13, 0, 0, 3, 0x01, board, op};
}
Bytes entries_req(uint8_t board, uint16_t start, uint16_t number)
{
    // Start and number are sent high byte first; 601, for example, becomes 02h 59h. Whether the
    // second field means a count or the last entry depends on how the enclosure's log is
    // configured.
    return {0x13, 0, 0, 6, 0x02, board, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
            static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
}

/* The lines a page of these entries prints: title, header, one line each. */
std::string listing(const std::vector<venc::EventLogEntry> &all, size_t first, size_t last)
{
    Capture cap;
    st_log_get_title_print();
    kaSeaLogAssemble log{};
    for (size_t k = first; k <= last && k <= all.size(); k++) {
        kaSeaLogEntry e;
        // The raw bytes are copied into the structure, which avoids reading them through a pointer
        // of another type or alignment.
        std::memcpy(&e, all[k - 1].data(), sizeof e);
        const uint8_t flag = st_decode_nv_log(&e, &log) ? 1 : 0;
        st_log_info_print(flag, log);
    }
    return cap.text();
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search resumes one character on, so overlapping matches would count as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Holds one client handle and the event log installed behind page 13h. A test calls start() first,
// then compares the pages sent, the number of reads and the printed text.
class LogPage : public venc::HostTest {
protected:
    void TearDown() override
    {
        // The handle goes before the host it talks to. It may be null when a test destroyed it
        // itself or failed before creating it.
        if (enc_)
            kaSeaEncDestroy(enc_);
        // A dump leaves its stream set in this global, and that stream belongs to a Capture that
        // is gone by now.
        g_output_file = nullptr;
        HostTest::TearDown();
    }
    /* The enclosure's log as configured, a handle through the basic
     * initialisation, and an empty command log. */
    void start(venc::EventLogConfig cfg, bool with_log = true, uint8_t rel_es_id = 1)
    {
        // The model and the page handler are put in place before the handle is created, because
        // the basic initialisation reads from the enclosure. Doing it later would leave the handle
        // with the old canister number or page support.
        enclosure().with_model([rel_es_id](venc::Model &m) { m.subenclosures[0].rel_es_process_id = rel_es_id; });
        if (with_log)
            log_ = venc::install_event_log(enclosure(), cfg);
        else
            enclosure().set_page_handler(0x13, nullptr);
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
        ASSERT_EQ(kaSeaEncBasicInit(enc_), 0);
        host().clear_log();
    }
    static venc::EventLogConfig records(uint32_t n, bool count = true, uint32_t other = 7)
    {
        // The two record counts belong to boards 0 and 1. The flag says how the enclosure reads
        // the second field of an entries request: as a count, or as the number of the last entry.
        venc::EventLogConfig c;
        c.records = {n, other};
        c.second_is_count = count;
        return c;
    }
    /* The control pages page 13h received, in order. */
    std::vector<Bytes> sent() const
    {
        std::vector<Bytes> pages;
        for (const auto &e : venc::filter_log(log(), "sd/13"))
            pages.push_back(e.data_out);
        return pages;
    }
    // Counts RECEIVE DIAGNOSTIC commands for page 13h, so an answer that is fetched twice counts
    // twice.
    size_t reads() const { return venc::filter_log(log(), "rdr/13").size(); }
    void fault(const std::string &spec)
    {
        std::string err;
        ASSERT_TRUE(enclosure().add_fault(spec, &err)) << err;
    }

    kaSeaEnc *enc_ = nullptr;
    std::shared_ptr<venc::EventLog> log_;
};

/* The dump's requests for a log of n entries, and the entry ranges the
 * answers print (one title each): the two requests of old while they reach,
 * then pages of 4095 entries from 252, and never an entry number of 0. */
struct Plan {
    std::vector<Bytes> requests;
    std::vector<std::pair<size_t, size_t>> batches;
};

Plan full_log_plan()
{
    Plan p{{info_req(0), entries_req(0, 1, 251)}, {{1, 251}}};
    uint32_t s = 252;
    for (; s + 4094 < 65535; s += 4095) {
        p.requests.push_back(entries_req(0, static_cast<uint16_t>(s), static_cast<uint16_t>(s + 4094)));
        p.batches.push_back({s, s + 4094});
    }
    p.requests.push_back(entries_req(0, static_cast<uint16_t>(s), 65535));
    p.batches.push_back({s, 65535});
    return p;
}

TEST_F(LogPage, DumpPlans)
{
    struct Case {
        uint32_t n;
        Plan plan;
    };
    const Case cases[] = {
        {0, {{info_req(0)}, {}}},
        {1, {{info_req(0), entries_req(0, 1, 2)}, {{1, 1}}}},
        {250, {{info_req(0), entries_req(0, 1, 251)}, {{1, 250}}}},
        /* The second request finds nothing: its title and header alone. */
        {251, {{info_req(0), entries_req(0, 1, 251), entries_req(0, 252, 252)}, {{1, 251}, {1, 0}}}},
        {252, {{info_req(0), entries_req(0, 1, 251), entries_req(0, 252, 253)}, {{1, 251}, {252, 252}}}},
        {600, {{info_req(0), entries_req(0, 1, 251), entries_req(0, 252, 601)}, {{1, 251}, {252, 600}}}},
        {4095, {{info_req(0), entries_req(0, 1, 251), entries_req(0, 252, 4096)}, {{1, 251}, {252, 4095}}}},
        /* 251 + 4095: the last log the two requests of old hold. */
        {4346, {{info_req(0), entries_req(0, 1, 251), entries_req(0, 252, 4347)}, {{1, 251}, {252, 4346}}}},
        {4347,
         {{info_req(0), entries_req(0, 1, 251), entries_req(0, 252, 4346), entries_req(0, 4347, 4348)},
          {{1, 251}, {252, 4346}, {4347, 4347}}}},
        {5000,
         {{info_req(0), entries_req(0, 1, 251), entries_req(0, 252, 4346), entries_req(0, 4347, 5001)},
          {{1, 251}, {252, 4346}, {4347, 5000}}}},
        {65535, full_log_plan()},
    };
    for (const auto &c : cases) {
        for (const bool count : {true, false}) {
            const std::string what = std::to_string(c.n) + (count ? " count" : " last");
            if (!enc_)
                start(records(c.n, count));
            else
                log_ = venc::install_event_log(enclosure(), records(c.n, count));
            host().clear_log();
            std::string expected;
            size_t big = 0;
            for (const auto &[first, last] : c.plan.batches) {
                expected += listing(log_->entries(0), first, last);
                big += 12 + 16 * (last + 1 - first) > 4096 ? 1 : 0;
            }
            Capture cap;
            kaSeaLogDump d{};
            EXPECT_EQ(ses_dump_log_page_whole(enc_, cap.stream(), &d), 0u) << what;
            EXPECT_EQ(g_curr_entry_num, c.n) << what;
            EXPECT_EQ(d.announced, c.n) << what;
            EXPECT_EQ(d.saved, c.n) << what;
            EXPECT_TRUE(d.whole) << what;
            EXPECT_EQ(sent(), c.plan.requests) << what;
            EXPECT_EQ(reads(), c.plan.requests.size() + big) << what << ": an answer above 4096 bytes is read twice";
            EXPECT_EQ(cap.text(), expected) << what;
            EXPECT_EQ(g_output_file, cap.stream()) << what << ": the stream stays set";
        }
    }
}

TEST_F(LogPage, DumpReadsTheLocalCanister)
{
    // A relative process id of 2 makes the local canister board 1. Its log has 12 entries, so the
    // request asks for 13, and the 3 entries of board 0 must not appear.
    start(records(3, true, 12), true, 2);
    Capture cap;
    ASSERT_EQ(ses_dump_log_page_to_file(enc_, cap.stream()), 0u);
    EXPECT_EQ(sent(), (std::vector<Bytes>{info_req(1), entries_req(1, 1, 13)}));
    EXPECT_EQ(cap.text(), listing(log_->entries(1), 1, 12));
}

TEST_F(LogPage, HalfASecondBeforeEachAnswer)
{
    start(records(4));
    Capture cap;
    // The probe notes the length of the command log at each sleep. That mark splits the log: the
    // entry before it was sent before the pause, the entry at it afterwards.
    sleep_probe::start([this] { return log().size(); });
    ASSERT_EQ(ses_dump_log_page_to_file(enc_, cap.stream()), 0u);
    const auto sleeps = sleep_probe::stop();
    const auto all = log();
    // One pause belongs to the information request and one to the single entries request that 4
    // entries need.
    ASSERT_EQ(sleeps.size(), 2u);
    for (const auto &s : sleeps) {
        EXPECT_EQ(s.ms, 500u);
        ASSERT_LT(s.mark, all.size());
        ASSERT_GT(s.mark, 0u);
        EXPECT_EQ(all[s.mark - 1].cdb[0], 0x1D) << "after the control page";
        EXPECT_EQ(all[s.mark].cdb[0], 0x1C) << "before the status page";
    }
}

TEST_F(LogPage, PageNotSupportedOrNoStream)
{
    start(records(5), false);
    Capture cap;
    // The missing page was noticed during the initialisation, so both calls give 17 without a
    // command, and the menu does not even ask for input.
    EXPECT_EQ(ses_dump_log_page_to_file(enc_, cap.stream()), 17u);
    EXPECT_EQ(ses_log_page_op(enc_), 17);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(cap.text(), "");
    kaSeaEncDestroy(enc_);
    // start() overwrites the pointer, and TearDown() would destroy the old handle a second time if
    // an assertion failed before that.
    enc_ = nullptr;

    start(records(5));
    EXPECT_EQ(ses_dump_log_page_to_file(enc_, nullptr), 17u);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(ses_dump_log_page_to_file(nullptr, cap.stream()), 2u);
}

TEST_F(LogPage, FailedRequests)
{
    start(records(600));
    struct Case {
        const char *what;
        const char *fault;
        std::optional<uint32_t> rc; /* none: the transport's code, not 0 */
        size_t sends, batches;
    };
    const Case cases[] = {
        {"refused information request", "sd/13=check:5/26/00", {}, 1, 0},
        {"failed information answer", "rdr/13=errno:EIO", {}, 1, 0},
        {"information answer cut short", "rdr/13=short:12", 10u, 1, 0},
        /* A failed entries request ends the dump there. */
        {"first entries request busy", "sd/13@2=busy", {}, 2, 0},
        {"second entries answer failed", "rdr/13@3+=errno:EIO", {}, 3, 1},
        {"second entries answer cut short", "rdr/13@3+=short:100", 10u, 3, 1},
        /* A consistent answer of one entry less than its range. */
        {"second entries answer one entry short", "rdr/13@3+=lie:-16", 17u, 3, 2},
        /* Bytes 10-11 of the last answer: entries beyond those announced. */
        {"last answer leaves an entry out", "rdr/13@3+=change:11:01", 17u, 3, 2},
    };
    for (const auto &c : cases) {
        enclosure().clear_faults();
        fault(c.fault);
        host().clear_log();
        g_curr_entry_num = 0;
        Capture cap;
        const uint32_t rc = ses_dump_log_page_to_file(enc_, cap.stream());
        if (c.rc) {
            EXPECT_EQ(rc, *c.rc) << c.what;
        } else {
            EXPECT_NE(rc, 0u) << c.what;
        }
        EXPECT_EQ(sent().size(), c.sends) << c.what;
        EXPECT_EQ(count_of(cap.text(), "Local Event Log"), c.batches) << c.what;
    }
}

TEST_F(LogPage, ShortInformationKeepsTheEntryNumber)
{
    start(records(600));
    ASSERT_EQ(ses_get_log_info(enc_, 0), 0);
    ASSERT_EQ(g_curr_entry_num, 600);
    /* A consistent answer of 8 bytes: no entry number in it. */
    fault("rdr/13=lie:=4");
    // The length check comes before the global is written: the call gives 10 and the 600 stays. A
    // caller has to go by the result, because the number may be an old one.
    EXPECT_EQ(ses_get_log_info(enc_, 0), 10);
    EXPECT_EQ(g_curr_entry_num, 600);
    /* After a clear the next answer says 0. */
    enclosure().clear_faults();
    EXPECT_EQ(ses_log_misc_ctrl(enc_, 0, CLEAR_LOG_ENTRIES), 0);
    EXPECT_TRUE(log_->entries(0).empty());
    EXPECT_EQ(ses_get_log_info(enc_, 0), 0);
    EXPECT_EQ(g_curr_entry_num, 0);
}

TEST_F(LogPage, EntriesThatDoNotFitAreNotPrinted)
{
    start(records(20));
    /* The count claims 3 more entries than the page carries. */
    log_->set_overcount(3);
    {
        Capture cap;
        // The page carries 10 entries while its count says 13; the printing stops where the page
        // ends.
        EXPECT_EQ(ses_get_log_entries(enc_, 0, 1, 10), 0);
        EXPECT_EQ(cap.text(), listing(log_->entries(0), 1, 10));
    }
    log_->set_overcount(0);
    /* An answer cut short of its length field: refused, nothing printed. */
    {
        fault("rdr/13=short:44");
        Capture cap;
        // Three entries need 12 + 3 * 16 = 60 bytes. The 44 received hold two whole entries, yet
        // nothing is printed, because the length field promises more than arrived.
        EXPECT_NE(ses_get_log_entries(enc_, 0, 1, 3), 0);
        EXPECT_EQ(cap.text(), "");
    }
    /* A page whose length field was lowered by one entry: what it holds
     * is printed, the count notwithstanding. */
    {
        enclosure().clear_faults();
        fault("rdr/13=lie:-16");
        Capture cap;
        EXPECT_EQ(ses_get_log_entries(enc_, 0, 1, 3), 0);
        // Here the length field itself was lowered by 16, from three entries to two, so the answer
        // is consistent and both are listed although the count still says 3.
        EXPECT_EQ(cap.text(), listing(log_->entries(0), 1, 2));
    }
    /* Under 12 bytes: nothing printed, 17. */
    {
        enclosure().clear_faults();
        fault("rdr/13=lie:=4");
        Capture cap;
        EXPECT_EQ(ses_get_log_entries(enc_, 0, 1, 3), 17);
        EXPECT_EQ(cap.text(), "");
    }
}

TEST_F(LogPage, MiscControlPages)
{
    start(records(9));
    // Runs through the four operations in order, clearing last. Each must cost one page and one
    // answer, and clearing board 1 must leave the 9 entries of board 0 alone.
    for (uint8_t op = 0; op < 4; op++) {
        host().clear_log();
        EXPECT_EQ(ses_log_misc_ctrl(enc_, 1, op), 0);
        EXPECT_EQ(sent(), std::vector<Bytes>{misc_req(1, op)});
        EXPECT_EQ(reads(), 1u);
    }
    EXPECT_TRUE(log_->entries(1).empty());
    EXPECT_EQ(log_->entries(0).size(), 9u);
}

// Compares the texts to the letter, including the fallback for a code just past the known ones.
TEST_F(LogPage, CompletionTexts)
{
    EXPECT_STREQ(ses_page_op_comp_code2str(0), "Get log info successfully");
    EXPECT_STREQ(ses_page_op_comp_code2str(5), "Get Log Entry failed");
    EXPECT_STREQ(ses_page_op_comp_code2str(6), "unknow page operation complete code");
    EXPECT_STREQ(ses_page_misc_op_comp_code2str(3), "Set all log entry to be read faield");
    EXPECT_STREQ(ses_page_misc_op_comp_code2str(6), "Clear log successfully");
    EXPECT_STREQ(ses_page_misc_op_comp_code2str(7), "Clear log failed");
    EXPECT_STREQ(ses_page_misc_op_comp_code2str(8), "unknow page operation complete code");
}

/* ------------------------------------------------------------------ menu */

class LogMenu : public LogPage {
protected:
    /* One menu call with this standard input; its result and what it
     * printed. */
    int menu(const std::string &input, std::string *out = nullptr)
    {
        // mkstemp() writes the final name into this array, so it has to be a fresh, writable copy
        // for each call.
        char path[] = "/tmp/sesenc-log-menu-XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fd);
        // Standard input now comes from the file and ends with it, so a prompt without an answer
        // meets the end of input instead of waiting. The file can be unlinked straight away
        // because the stream keeps it open.
        EXPECT_TRUE(std::freopen(path, "r", stdin));
        unlink(path);
        testing::internal::CaptureStdout();
        const int rc = ses_log_page_op(enc_);
        const std::string shown = testing::internal::GetCapturedStdout();
        if (out)
            *out = shown;
        return rc;
    }
};

// Printed at the start of each menu call in these tests, before the choice is acted on, so every
// expected output begins with it.
const char kUsage[] = "Log Options Usage:\n    1 | GET_LOG_INFO.\n    2 | CHECK_NEW_LOG_AVAIL.\n"
                      "    3 | SET_ALL_LOG_ENTRY_TO_BE_READ.\n    4 | SET_ALL_LOG_ENTRY_TO_BE_UNREAD.\n"
                      "    5 | CLEAR_LOG_ENTRIES.\n    6 | GET_LOG_ENTRY_BY_INCREASING.\n"
                      "    7 | GET_LOG_ENTRY_BY_SPECIFIED_RANGE.\n    q | exit!\n";

TEST_F(LogMenu, ChoicesAndTheirPages)
{
    start(records(30));
    struct Case {
        const char *input;
        std::vector<Bytes> pages;
        const char *prompts; /* printed after the usage */
    };
    // Choices 2 to 5 send operations 0 to 3, one less than two steps below the choice being
    // impossible. Input that ends early sends nothing: choice 5 without an answer does not clear,
    // and choice 7 needs both numbers, on one line or two. The confirmed clear stands last because
    // it empties the log.
    const Case cases[] = {
        {"q\n", {}, ""},
        {"Q", {}, ""},
        {"h\n", {}, ""},
        {"\n", {}, ""},
        {"", {}, ""},
        {"8\n", {}, ""},
        {"0\n", {}, ""},
        {"1\n", {info_req(0)}, ""},
        {"2\n", {misc_req(0, 0)}, ""},
        {"3\n", {misc_req(0, 1)}, ""},
        {"4\n", {misc_req(0, 2)}, ""},
        {"5\nn\n", {}, "\n Are you sure want to clear all log, Y(Yes) or N(NO)?\n"},
        {"5\n", {}, "\n Are you sure want to clear all log, Y(Yes) or N(NO)?\n"},
        {"7\n3\n", {}, "please input start entry\nyou input start entry is 3\nplease input  entry number\n"},
        {"7\nx\n", {}, "please input start entry\n"},
        {"7\n3 5\n", {entries_req(0, 3, 5)},
         "please input start entry\nyou input start entry is 3\nplease input  entry number\n"
         "you input  entry number is 5\n"},
        {"6\n", {entries_req(0, 0xFFFF, 0xFFFF)}, ""},
        {"5\nyes\n", {misc_req(0, 3)}, "\n Are you sure want to clear all log, Y(Yes) or N(NO)?\n"},
    };
    for (const auto &c : cases) {
        host().clear_log();
        std::string out;
        EXPECT_EQ(menu(c.input, &out), 0) << c.input;
        EXPECT_EQ(sent(), c.pages) << c.input;
        /* Entry listings (choice 6 and 7) follow on standard output. */
        const std::string expected = std::string(kUsage) + c.prompts;
        // Byte 4 of the page is the operation, and 2 asks for entries. In that case a listing
        // follows the prompts, so just the beginning of the output is compared.
        const bool listed = !c.pages.empty() && c.pages[0][4] == 0x02;
        EXPECT_EQ(listed ? out.substr(0, expected.size()) : out, expected) << c.input;
    }
    EXPECT_TRUE(log_->entries(0).empty()) << "the last choice cleared the log";
}

TEST_F(LogMenu, ListingWithoutAStreamGoesToStandardOutput)
{
    start(records(4));
    std::string out;
    ASSERT_EQ(menu("7\n1\n4\n", &out), 0);
    const std::string prompts = "please input start entry\nyou input start entry is 1\nplease input  entry number\n"
                                "you input  entry number is 4\n";
    // With no stream set the listing goes to standard output, directly after the prompts. The
    // whole text is compared here, unlike in the table of choices.
    EXPECT_EQ(out, std::string(kUsage) + prompts + listing(log_->entries(0), 1, 4));
}

} // namespace
