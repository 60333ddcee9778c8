#include "base/om_util.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "base/tests/log_capture.h"
#include "testbed/proc/venc_proc.h"

namespace {

// Reads through the stream buffer, so zero bytes are kept; the pid files contain one. A file that
// cannot be opened gives an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Each test starts with the sesdiag record and leaves it in force. */
class Services : public LogCapture {
protected:
    void TearDown() override
    {
        // The selected record is global. Left in place, it would change what the next test gets
        // from the same calls.
        kaSeaSettingsSelect(nullptr);
        LogCapture::TearDown();
    }
};

using Argv = std::vector<const char *>;

// Holds spaces, one unpaired quote of each kind, a separator, a pipe and two forms of command
// substitution. If a shell interpreted the text, it would break the command or create the file
// "injected", which the tests look for.
const char *const kAwkward = "a b 'c\" ;d $(touch injected) `x` | e";

/* ---- exec_sh_cmd ---- */

TEST_F(Services, ShellCmdPassesEveryArgumentUnchanged)
{
    /* test(1) compares its first and third arguments: they are equal only if
     * each reached it as one unchanged argument. */
    const Argv same = {"test", kAwkward, "=", kAwkward, nullptr};
    EXPECT_EQ(exec_sh_cmd(same.data()), 0);
    EXPECT_FALSE(std::filesystem::exists(path("injected")));
    EXPECT_EQ(logged(), "");

    const Argv differ = {"test", kAwkward, "=", "a", nullptr};
    // test exits with 1 here, which shows that the 0 above came from a real comparison.
    EXPECT_EQ(exec_sh_cmd(differ.data()), 17);
}

TEST_F(Services, ShellCmdReportsExitCodesSignalsAndMissingPrograms)
{
    // statusCmd is the raw wait status and status its exit code, the bits from 8 up: 2 * 256 =
    // 512, and 127 * 256 = 32512 for a program that was not found. A child killed by signal 9 has
    // 9 in the low bits and exit code 0, so failure cannot be judged by the exit code alone.
    struct Case {
        Argv argv;
        const char *line;
    } cases[] = {
        {{"sh", "-c", "exit 2", nullptr},
         "system command 'sh -c 'exit 2'' failed with statusCmd=512, status=2\n"},
        {{"sh", "-c", "kill -9 $$", nullptr},
         "system command 'sh -c 'kill -9 $$'' failed with statusCmd=9, status=0\n"},
        {{"/nonexistent/sesenc-prog", "x", nullptr},
         "system command '/nonexistent/sesenc-prog x' failed with statusCmd=32512, status=127\n"},
    };
    for (const Case &c : cases) {
        const size_t before = logged().size();
        EXPECT_EQ(exec_sh_cmd(c.argv.data()), 17) << c.line;
        const std::string added = logged().substr(before);
        // The source line number follows this prefix, so the prefix and the message are compared
        // separately.
        EXPECT_EQ(added.rfind("[CRIT] [exec_sh_cmd]:[Line: ", 0), 0u) << added;
        EXPECT_NE(added.find(c.line), std::string::npos) << added;
    }

    kaSeaSettingsSelect(&g_settings_sesfwup);
    const size_t before = logged().size();
    for (const Case &c : cases)
        EXPECT_EQ(exec_sh_cmd(c.argv.data()), 0) << c.line;
    EXPECT_EQ(logged().size(), before);
}

TEST_F(Services, ShellCmdRunsThePositionalPatternWithoutReadingValuesAsScript)
{
    const std::string target = path("x; touch injected");
    // After the script text, sh takes the next argument as $0 and the one after it as $1. The
    // target thus arrives as a value, and the quotes keep it one word: the file really is named
    // "x; touch injected".
    const Argv argv = {"sh", "-c", "echo hi > \"$1\"", "sh", target.c_str(), nullptr};
    EXPECT_EQ(exec_sh_cmd(argv.data()), 0);
    EXPECT_EQ(read_file(target), "hi\n");
    EXPECT_FALSE(std::filesystem::exists(path("injected")));
}

TEST_F(Services, CheckedRunnerJudgesTheExitStatusInEveryProgram)
{
    kaSeaSettingsSelect(&g_settings_sesfwup);
    const Argv fail = {"sh", "-c", "exit 3", nullptr};
    const Argv ok = {"true", nullptr};
    // The same failing command gives 0 here and 17 from the checked runner, which does not follow
    // the settings record.
    EXPECT_EQ(exec_sh_cmd(fail.data()), 0);
    EXPECT_EQ(exec_sh_cmd_checked(fail.data()), 17);
    EXPECT_NE(logged().find("[CRIT] [exec_sh_cmd_checked]:[Line: "), std::string::npos) << logged();
    EXPECT_EQ(exec_sh_cmd_checked(ok.data()), 0);
}

TEST_F(Services, OutputRunnerCollectsEverythingOrFails)
{
    char out[16];
    // Starts at a value that no command here produces, so a length that was not written would
    // show.
    size_t len = 99;
    const Argv some = {"printf", "a\nbc\n", nullptr};
    ASSERT_EQ(exec_cmd_output(some.data(), out, sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, len), "a\nbc\n");
    /* More than a pipe holds, for a reader that only reads at the end. */
    std::vector<char> big(200000);
    const Argv lots = {"head", "-c", "150000", "/dev/zero", nullptr};
    ASSERT_EQ(exec_cmd_output(lots.data(), big.data(), big.size(), &len), 0);
    EXPECT_EQ(len, 150000u);
    // Sixteen characters for a 16-byte buffer count as too many: the buffer must be larger than
    // the output. On this failure the length is set to 0.
    const Argv full = {"printf", "0123456789abcdef", nullptr};
    EXPECT_EQ(exec_cmd_output(full.data(), out, sizeof out, &len), 17);
    EXPECT_EQ(len, 0u);
    // The child prints before it fails; output does not make up for a non-zero exit status.
    const Argv fail = {"sh", "-c", "echo x; exit 1", nullptr};
    EXPECT_EQ(exec_cmd_output(fail.data(), out, sizeof out, &len), 17);
    const Argv none = {"/nonexistent/sesenc-prog", nullptr};
    EXPECT_EQ(exec_cmd_output(none.data(), out, sizeof out, &len), 17);
}

/* ---- exec_cmd ---- */

TEST_F(Services, CmdGivesTheLastLineLessItsNewline)
{
    // 5000 characters arrive as a piece of 4095 and one of 905 plus the newline, so 905 zeros are
    // expected.
    const std::string long_line(5000, '0');
    struct Case {
        Argv argv;
        std::string out;
    } cases[] = {
        {{"printf", "a\nb\n", nullptr}, "b"},
        {{"printf", "xyz", nullptr}, "xyz"},
        {{"printf", "a\nb", nullptr}, "b"},
        {{"printf", "a\n\n", nullptr}, ""},
        {{"printf", "%s\n", kAwkward, nullptr}, kAwkward},
        /* Lines arrive in pieces of 4095 characters: the last piece is kept. */
        {{"printf", "%s\n", long_line.c_str(), nullptr}, std::string(5000 - 4095, '0')},
    };
    for (const Case &c : cases) {
        char out[OM_EXEC_CMD_OUT_MAX];
        // Leaves no zero byte in the buffer, so the string comparison holds only if exec_cmd
        // writes its own terminator.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(exec_cmd(c.argv.data(), out), 0) << c.out;
        EXPECT_EQ(std::string(out), c.out);
    }
    EXPECT_FALSE(std::filesystem::exists(path("injected")));

    const Argv quiet = {"printf", "abc", nullptr};
    EXPECT_EQ(exec_cmd(quiet.data(), nullptr), 0);
}

TEST_F(Services, CmdWithoutOutputLeavesTheBufferAndLogs)
{
    char out[OM_EXEC_CMD_OUT_MAX] = "untouched";
    const Argv argv = {"true", nullptr};
    EXPECT_EQ(exec_cmd(argv.data(), out), 0);
    // A command that prints nothing still gives 0 and writes nothing, so a caller must fill the
    // buffer beforehand to recognise this case.
    EXPECT_STREQ(out, "untouched");
    EXPECT_NE(logged().find("] cmd results len is 0\n"), std::string::npos);
}

TEST_F(Services, CmdThatCannotStartGivesMinusOne)
{
    char out[OM_EXEC_CMD_OUT_MAX] = "untouched";
    const Argv argv = {"/nonexistent/sesenc-prog", nullptr};
    // This message goes to stderr instead of the log, so it is captured separately.
    testing::internal::CaptureStderr();
    EXPECT_EQ(exec_cmd(argv.data(), out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("popen: ", 0), 0u);
    EXPECT_STREQ(out, "untouched");
}

/* ---- locks ---- */

/* A child process that holds a write lock on path until the returned pipe is
 * closed (record locks are per process). */
struct LockHolder {
    pid_t pid = -1;
    int release_fd = -1;

    // Returns true once the child holds the lock: the child sends 'y' or 'n' after its attempt,
    // and the parent waits for that byte. The child then blocks on the release pipe, keeping its
    // descriptor open and so its lock.
    bool start(const std::string &path, bool via_single_instance)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(ready[0]);
            // The child must drop its own copy of the write end; otherwise its read below would
            // not see the end of file when the parent closes the pipe.
            close(release[1]);
            int ok;
            if (via_single_instance) {
                ok = om_already_running(path.c_str()) == 0;
            } else {
                const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
                ok = fd >= 0 && s_lockfile(fd) == 0;
            }
            const char c = ok ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            char b;
            while (read(release[0], &b, 1) > 0) {
            }
            // _exit ends the forked copy without running the test program's exit handlers or
            // flushing stdio buffers inherited from the parent.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies without answering gives end of
        // file here instead of a read that blocks for good.
        close(ready[1]);
        close(release[0]);
        release_fd = release[1];
        char c = 0;
        const bool got = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        return got;
    }
    // Closing the pipe lets the child exit, and waiting for it, for up to 60 seconds, makes sure
    // the lock is gone before the test goes on. Both fields are reset, so the destructor can call
    // this again.
    void stop()
    {
        if (release_fd >= 0)
            close(release_fd);
        release_fd = -1;
        if (pid > 0)
            venc::proc::wait_child(pid, venc::proc::real_now_ns() + 60000000000ull);
        pid = -1;
    }
    ~LockHolder() { stop(); }
};

/* Whether another process can take the write lock on path now. */
bool lockable_by_another_process(const std::string &path)
{
    // A process does not conflict with its own record locks, so the question has to come from a
    // child. Exit code 0 means that it got the lock, which ends with the child.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        _exit(fd >= 0 && s_lockfile(fd) == 0 ? 0 : 1);
    }
    return venc::proc::wait_child(pid, venc::proc::real_now_ns() + 60000000000ull) == 0;
}

TEST_F(Services, SingleInstanceRefusedWhileAnotherProcessHoldsTheFile)
{
    const std::string file = path("run.pid");
    LockHolder holder;
    ASSERT_TRUE(holder.start(file, true));
    const std::string held = read_file(file);
    EXPECT_EQ(held, std::to_string(holder.pid) + std::string(1, '\0'));

    EXPECT_EQ(om_already_running(file.c_str()), 17);
    EXPECT_NE(logged().find("\nError: file " + file + " already locked\n"), std::string::npos);
    // The refused call must not empty the file or write its own pid: the content still names the
    // holder.
    EXPECT_EQ(read_file(file), held);

    kaSeaSettingsSelect(&g_settings_sesfwup);
    EXPECT_EQ(om_already_running(file.c_str()), 0);
    EXPECT_EQ(read_file(file), held);
    // With this record the call gives 0 without creating the file, so 0 is no proof that a lock is
    // held.
    EXPECT_EQ(om_already_running(path("absent.pid").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path("absent.pid")));
    kaSeaSettingsSelect(nullptr);

    holder.stop();
    EXPECT_EQ(om_already_running(file.c_str()), 0);
    EXPECT_FALSE(lockable_by_another_process(file));
    /* Last: closing any descriptor of the file ends this process's lock. */
    EXPECT_EQ(read_file(file), std::to_string(getpid()) + std::string(1, '\0'));
}

TEST_F(Services, SingleInstanceReportsAnUnopenableFile)
{
    // The file itself may be created by the call, as in the test above, but missing parent
    // directories are not.
    const std::string file = path("no/such/dir/run.pid");
    EXPECT_EQ(om_already_running(file.c_str()), 17);
    EXPECT_NE(logged().find("\nError: can't open " + file + ": No such file or directory\n"),
              std::string::npos);
}

TEST_F(Services, LockSetTakesAndReleasesWholeFileLocks)
{
    const std::string file = path("lock");
    const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lock_set(fd, OM_LOCK_WRITE), 0);
    EXPECT_FALSE(lockable_by_another_process(file));
    // Since a release that works also gives 17, success is judged by the other process getting the
    // lock and by the log staying empty.
    EXPECT_EQ(lock_set(fd, OM_LOCK_UNLOCK), 17); /* 17 after a release */
    EXPECT_TRUE(lockable_by_another_process(file));
    EXPECT_EQ(logged(), "");

    EXPECT_EQ(lock_set(fd, 5), 17);
    EXPECT_NE(logged().find("\nLock failed:type = 5\n"), std::string::npos);
    close(fd);

    LockHolder holder;
    ASSERT_TRUE(holder.start(file, false));
    const int fd2 = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd2, 0);
    // The holder lets go only further down, so this call has to fail at once; one that waited for
    // the lock would hang the test.
    EXPECT_EQ(lock_set(fd2, OM_LOCK_READ), 17);
    EXPECT_NE(logged().find("\nLock failed:type = 0\n"), std::string::npos);
    holder.stop();
    EXPECT_EQ(lock_set(fd2, OM_LOCK_READ), 0);
    close(fd2);
}

/* ---- clock ---- */

TEST(Paths, BaseNameIsWhatFollowsTheLastSlash)
{
    EXPECT_STREQ(om_base_name("/tmp/RVK_QNB/ses/42/a.conf"), "a.conf");
    EXPECT_STREQ(om_base_name("a.bin"), "a.bin");
    EXPECT_STREQ(om_base_name("dir/"), "");
    EXPECT_STREQ(om_base_name("/"), "");
    EXPECT_STREQ(om_base_name(""), "");
}

TEST(Clock, TimeStringIsUtcAndCutToTheBuffer)
{
    char full[64];
    // "YYYY-MM-DD HH:MM:SS.mmm" has 23 characters. As with snprintf, the return value is the full
    // length even where the buffer is shorter: 8 bytes take 7 characters and the terminator, and a
    // null buffer of size 0 is accepted.
    ASSERT_EQ(kaSeaFmtTimeString(full, sizeof full), 23);
    ASSERT_EQ(std::strlen(full), 23u);
    tm t{};
    int ms = -1;
    ASSERT_EQ(std::sscanf(full, "%4d-%2d-%2d %2d:%2d:%2d.%3d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                          &t.tm_hour, &t.tm_min, &t.tm_sec, &ms),
              7)
        << full;
    // tm counts years from 1900 and months from 0. timegm then reads the fields as UTC, so a
    // local-time string would be off by the zone's offset, far beyond the 2 seconds allowed for
    // the time between the two readings.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    EXPECT_LE(std::abs(static_cast<long>(timegm(&t) - std::time(nullptr))), 2L) << full;
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 999);

    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(kaSeaFmtTimeString(small, sizeof small), 23);
    EXPECT_EQ(std::string(small), std::string(full, 7)); /* "YYYY-MM" */
    EXPECT_EQ(kaSeaFmtTimeString(nullptr, 0), 23);
}

TEST(Clock, IntervalTimerCountsMilliseconds)
{
    // No handle is passed, so the start time is kept between the two calls outside the caller. The
    // upper bound leaves room for a slow machine but would catch a result in microseconds, about
    // 150000.
    om_time_count_start();
    const timespec wait = {0, 150 * 1000 * 1000};
    nanosleep(&wait, nullptr);
    const int64_t ms = om_time_count_end();
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 1000);
}

TEST(Clock, TimeOfDayAndSecondsAgree)
{
    const timeval now = TimeNow();
    // The two clock readings may fall on either side of a full second, so a difference of one is
    // accepted.
    EXPECT_LE(std::abs(static_cast<long>(om_get_current_time() - now.tv_sec)), 1L);
    EXPECT_GE(now.tv_usec, 0);
    EXPECT_LT(now.tv_usec, 1000000);
}

} // namespace
