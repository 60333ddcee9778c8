/*
 * Checks where log lines go and how they look: standard output, the trace file of a registered
 * thread and the watch buffer. Tests that register run in a directory of their own, since trace
 * files are made under ./log of the current directory. Registration takes one of 20 shared slots,
 * so these tests also count slots after success and failure, and the fixture hands back what a
 * test leaves behind. The last test runs several registered threads at once.
 */
#include "base/om_log.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Runs each test in a fresh working directory, so "./log" is its own. */
class LogDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sesenc-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The old directory is saved before the change, as TearDown needs it to get back.
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // Clears until -1 comes back, so a test that stopped early does not leave slots taken for
        // the next one.
        while (kaSeaLogClear() == 0) {
        }
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    /* Names of the files in ./log, as numbers, ascending. */
    static std::vector<unsigned long> trace_numbers()
    {
        std::vector<unsigned long> out;
        DIR *d = opendir("./log");
        if (!d)
            return out;
        while (dirent *e = readdir(d)) {
            // This skips the "." and ".." entries, which strtoul would turn into 0.
            if (e->d_name[0] != '.')
                out.push_back(std::strtoul(e->d_name, nullptr, 10));
        }
        closedir(d);
        // readdir gives no particular order, and sorting as numbers puts 9 before 10, which
        // sorting names would not.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string only_trace_file()
    {
        auto n = trace_numbers();
        // The result is an empty string unless there is exactly one file, so callers check it
        // before use.
        return n.size() == 1 ? "./log/" + std::to_string(n[0]) : std::string();
    }

    std::string dir_;
    char old_cwd_[4096] = {};
};

TEST(LogOutput, WithoutRegistrationOnlyTheDisplayLineIsWritten)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(kaSeaLogInfo("info %d", 1), 0);
    EXPECT_EQ(kaSeaLogWarn("warn %s", "x"), 0);
    EXPECT_EQ(kaSeaLogCrit("crit"), 0);
    KA_LOG_CRIT("at the place %d", 2);
    EXPECT_EQ(kaSeaLogDisply("shown %d%%", 42), 0);
    EXPECT_EQ(kaSeaLogClear(), -1);
    // The info, warning and critical calls return 0 as well, yet nothing of theirs reaches
    // standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] shown 42%\n");
    EXPECT_EQ(kaSeaRetrieveOutputFile(), nullptr);
    for (uint32_t sev : {KA_SEA_LOG_CRIT, KA_SEA_LOG_WARN, KA_SEA_LOG_INFO})
        EXPECT_EQ(kaSeaIsOutputTermEnabled(sev), 0u);
    EXPECT_EQ(om_debug_severity_get(), 3);
}

TEST(LogOutput, OverlongMessageIsCutToTheFormattingBuffer)
{
    const std::string big(10000, 'a');
    testing::internal::CaptureStdout();
    kaSeaLogDisply("%s", big.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // 8191 characters and a terminator make 8192 bytes. The prefix and the newline are not part of
    // that limit.
    EXPECT_EQ(out, "[INFO] " + std::string(8191, 'a') + "\n");
}

TEST(LogOutput, ScreenHexDumpLaysOutSixteenBytesPerLine)
{
    uint8_t data[17];
    for (int i = 0; i < 16; i++)
        data[i] = static_cast<uint8_t>(0x41 + i); /* "A".."P" */
    // This replaces the "P", so the text column must show a dot in the last place of the first
    // line.
    data[15] = 0x7f;                              /* not printable */
    data[16] = 0x20;

    testing::internal::CaptureStdout();
    kaSeaLogScreenHexDump("page", data, 17);
    kaSeaLogScreenHexDump(nullptr, data, 0);
    kaSeaLogScreenHexDump("neg", data, -5);
    const std::string out = testing::internal::GetCapturedStdout();

    // 16 groups of 3 characters, 2 spaces, 16 text characters and a newline make 67.
    const std::string line1 = "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 7F " + std::string(2, ' ') +
                              "ABCDEFGHIJKLMNO.\n";
    // The one byte takes 3 characters. The padding of 47 covers 15 missing groups and the 2
    // separating spaces, then come the byte itself, a space, and the newline: 52.
    const std::string line2 = "20 " + std::string(47, ' ') + " \n";
    ASSERT_EQ(line1.size(), 67u);
    ASSERT_EQ(line2.size(), 52u);
    // The null name with length 0 adds nothing, while the negative length still gets its heading
    // but no data lines.
    EXPECT_EQ(out, "page, len = 17 :\n" + line1 + line2 + "neg, len = -5 :\n");
}

TEST(LogWatchBuffer, KeepsAtMostEightKilobytesAndZeroesTheRest)
{
    std::vector<uint8_t> big(10000);
    // Multiplying by 7 makes neighbouring bytes differ, so content copied from a slightly shifted
    // place would not match.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(kaSeaCopy2WatchBuf(big.data(), static_cast<uint32_t>(big.size())), 0);
    std::vector<uint8_t> got(8192);
    // The request is larger than got, so the read has to stop at 8192 by itself.
    ASSERT_EQ(om_watch_buf_read(got.data(), 10000), 8192u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));

    const uint8_t small[3] = {9, 8, 7};
    EXPECT_EQ(kaSeaCopy2WatchBuf(small, 3), 0);
    ASSERT_EQ(om_watch_buf_read(got.data(), 8192), 8192u);
    EXPECT_EQ(got[0], 9);
    EXPECT_EQ(got[2], 7);
    // Bytes 3 to 8191 held the earlier pattern, so zeros here show that the short copy cleared
    // what was left of it.
    EXPECT_TRUE(std::all_of(got.begin() + 3, got.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(LogDir, TraceFileReceivesBothLineFormats)
{
    ASSERT_EQ(kaSeaLogInit(2), 0);
    ASSERT_NE(kaSeaRetrieveOutputFile(), nullptr);
    const std::string path = only_trace_file();
    ASSERT_FALSE(path.empty());

    testing::internal::CaptureStdout();
    // KA_LOG_WARN must stay on the line directly after this one, because the expected text
    // contains its line number.
    const unsigned line = __LINE__ + 1;
    KA_LOG_WARN("slot %d of %s", 3, "x");
    kaSeaLogCrit("[%s] tagged by caller", "fn");
    kaSeaLogDisply("shown");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] shown\n");

    /* Flushed after every line: the file holds them before deregistration. */
    EXPECT_EQ(read_file(path), "[WARN] [TestBody]:[Line: " + std::to_string(line) +
                                   "] slot 3 of x\n"
                                   "[CRIT] [fn] tagged by caller\n"
                                   "[INFO] shown\n");

    ASSERT_EQ(kaSeaLogClear(), 0);
    EXPECT_EQ(kaSeaRetrieveOutputFile(), nullptr);
    // Deregistering writes one last line with the thread id before the file is given up, so it is
    // looked for at the end.
    const std::string tail = "[INFO] om_log_thread_deregister for thread id:" +
                             std::to_string(static_cast<unsigned long>(pthread_self())) + "\n";
    const std::string all = read_file(path);
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);

    KA_LOG_INFO("after");
    // The file is the same as before, so a line logged after deregistration no longer reaches it.
    EXPECT_EQ(read_file(path), all);
    EXPECT_EQ(kaSeaLogClear(), -1);
}

TEST_F(LogDir, RegistrationWithoutTraceFlagTakesASlotButNoFile)
{
    // Flag 2 asks for the trace file and is left out here, so neither a stream nor the ./log
    // directory may appear.
    ASSERT_EQ(kaSeaLogInit(1 | 4), 0);
    /* The mutex was released: this would block otherwise. */
    EXPECT_EQ(kaSeaLogInfo("still works"), 0);
    EXPECT_EQ(kaSeaRetrieveOutputFile(), nullptr);
    struct stat st {};
    EXPECT_NE(stat("./log", &st), 0);
    EXPECT_EQ(kaSeaLogClear(), 0);
    EXPECT_EQ(kaSeaLogClear(), -1);
}

TEST_F(LogDir, TwentySlotsThenRefusal)
{
    // One thread makes all 20 registrations, so slots are counted per registration and not per
    // thread.
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(kaSeaLogInit(0), 0) << i;
    EXPECT_EQ(kaSeaLogInit(0), -1);
    EXPECT_EQ(kaSeaLogInit(2), -1);
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(kaSeaLogClear(), 0) << i;
    EXPECT_EQ(kaSeaLogClear(), -1);
    EXPECT_EQ(kaSeaLogInit(0), 0);
}

TEST_F(LogDir, TraceFilesOfOneSecondAreNumberedConsecutively)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        // The time is taken on both sides of the two registrations, because their numbers are
        // comparable only if both fell into the same second.
        const time_t before = std::time(nullptr);
        ASSERT_EQ(kaSeaLogInit(2), 0);
        ASSERT_EQ(kaSeaLogInit(2), 0);
        const time_t after = std::time(nullptr);
        auto nums = trace_numbers();
        ASSERT_EQ(nums.size(), 2u);
        ASSERT_EQ(kaSeaLogClear(), 0);
        ASSERT_EQ(kaSeaLogClear(), 0);
        // The directory is removed before another attempt, which would otherwise find four files
        // instead of two.
        ASSERT_EQ(std::system("rm -rf ./log"), 0);
        if (before != after)
            continue; /* crossed a second boundary; try again */
        EXPECT_EQ(nums[1] - nums[0], 1u);
        // The low 22 bits of the seconds are multiplied by 10, so neighbouring seconds have bases
        // 10 apart: low bits of 5 give 50, and 6 give 60.
        const unsigned long base = 10ul * (static_cast<unsigned long>(before) & 0x3FFFFFul);
        EXPECT_GT(nums[0], base);
        return;
    }
    FAIL() << "could not register twice within one second";
}

TEST_F(LogDir, FailedRegistrationGivesItsSlotBack)
{
    /* "./log" exists but is no directory: the directory cannot be made. */
    {
        std::ofstream f("./log");
    }
    // 25 attempts are more than the 20 slots, so if a failure kept its slot, the 21st would return
    // something other than 17.
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(kaSeaLogInit(2), 17) << i;
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(kaSeaLogInit(0), 0) << i;
    EXPECT_EQ(kaSeaLogInit(0), -1);
}

TEST_F(LogDir, UnopenableTraceFileIsRefusedAndTheSlotReturned)
{
    ASSERT_EQ(kaSeaLogInit(2), 0);
    // This number foretells the next name. After 51 it is 52 within the same second, or 62 in the
    // next one, whose base is 10 higher.
    auto nums = trace_numbers();
    ASSERT_EQ(nums.size(), 1u);
    ASSERT_EQ(kaSeaLogClear(), 0);
    /* Directories where the next trace file would go, in this second or the
     * next: opening them for writing fails whoever runs the test. */
    for (unsigned long n : {nums[0] + 1, nums[0] + 11})
        ASSERT_EQ(mkdir(("./log/" + std::to_string(n)).c_str(), 0700), 0);
    EXPECT_EQ(kaSeaLogInit(2), -1);
    EXPECT_EQ(kaSeaRetrieveOutputFile(), nullptr);
    // There is nothing to clear, so the failed call left no registration behind for this thread.
    EXPECT_EQ(kaSeaLogClear(), -1);
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(kaSeaLogInit(0), 0) << i;
}

TEST_F(LogDir, ThreadsWriteOnlyToTheirOwnTraceFiles)
{
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it. ready is shared by
        // reference and outlives the threads, which are joined below.
        pool.emplace_back([t, &ready] {
            ASSERT_EQ(om_log_thread_register(2), 0);
            ready++;
            // Each thread waits until all six have registered, so their writing overlaps in time.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kLines; i++) {
                // Odd lines use the macro and even ones the plain function, so both formats are
                // mixed in every file.
                if (i % 2)
                    KA_LOG_INFO("t%d l%d", t, i);
                else
                    kaSeaLogWarn("t%d l%d", t, i);
            }
            EXPECT_NE(kaSeaRetrieveOutputFile(), nullptr);
            EXPECT_EQ(om_log_thread_deregister(), 0);
        });
    }
    for (auto &th : pool)
        th.join();
    /* The main thread sees none of the workers' streams. */
    EXPECT_EQ(kaSeaRetrieveOutputFile(), nullptr);

    auto nums = trace_numbers();
    ASSERT_EQ(nums.size(), static_cast<size_t>(kThreads));
    for (unsigned long n : nums) {
        std::istringstream in(read_file("./log/" + std::to_string(n)));
        std::string line;
        int count = 0, who = -1;
        while (std::getline(in, line)) {
            if (line.rfind("[INFO] om_log_thread_deregister", 0) == 0)
                continue;
            int t = -1, l = -1;
            // In both formats the message follows the first "] t", whether a severity or a line
            // number stands before it.
            const char *text = std::strstr(line.c_str(), "] t");
            ASSERT_NE(text, nullptr) << line;
            ASSERT_EQ(std::sscanf(text, "] t%d l%d", &t, &l), 2) << line;
            // The first line decides which thread owns the file, and each later line must carry
            // the same number.
            if (who < 0)
                who = t;
            EXPECT_EQ(t, who);
            // The line number must equal the running count, so a lost, repeated or reordered line
            // fails here.
            EXPECT_EQ(l, count);
            // A lambda's function name is operator(), which is what the macro prints for the odd
            // lines.
            EXPECT_EQ(line.rfind(l % 2 ? "[INFO] [operator()]:[Line: " : "[WARN] t", 0), 0u) << line;
            count++;
        }
        EXPECT_EQ(count, kLines);
    }
}

} // namespace
