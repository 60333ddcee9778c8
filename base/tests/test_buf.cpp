/*
 * Checks how data buffers are obtained and released: refused arguments, zero-filled blocks,
 * repeated release and a failed allocation. The DataBuf tests use the log fixture because they
 * read logged lines back. The DataBufAlloc tests need no trace file, and the one for short memory
 * runs in a child process so that its address space limit does not touch the other tests.
 */
#include "base/om_buf.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/tests/log_capture.h"
#include "testbed/proc/venc_proc.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang is asked through __has_feature. That question sits
// in a nested #if because a preprocessor without __has_feature could not parse it.
#define SESENC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SESENC_TEST_ASAN 1
#endif
#endif

#ifdef SESENC_TEST_ASAN
/* A refused allocation must come back as null here, not end the process. */
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

using DataBuf = LogCapture;

TEST_F(DataBuf, BadArgumentsAreRefusedAndTheRecordKept)
{
    uint8_t byte = 0x5A;
    struct Case {
        uint32_t len;
    } cases[] = {{0}, {0x80000000u}, {0xFFFFFFFFu}};
    for (const Case &c : cases) {
        // The record starts with a known address and length, so a refused call that writes to
        // either field is noticed.
        kaSeaDataBuf b = {&byte, 7};
        EXPECT_EQ(kaSeaGetDataBuf(&b, c.len), 0x5003) << c.len;
        EXPECT_EQ(b.data, &byte);
        EXPECT_EQ(b.len, 7u);
        EXPECT_EQ(kaSeaGetDeBuf(&b, c.len), 0x5003) << c.len;
        EXPECT_EQ(b.data, &byte);
    }
    EXPECT_EQ(kaSeaGetDataBuf(nullptr, 16), 0x5003);
    EXPECT_EQ(kaSeaGetDeBuf(nullptr, 16), 0x5003);
    // The search stops before the line number, which changes whenever the library source is
    // edited.
    EXPECT_NE(logged().find("[CRIT] [kaSeaGetDataBuf]:[Line: "), std::string::npos);
    EXPECT_NE(logged().find("kaSeaGetDataBuf("), std::string::npos);
    EXPECT_NE(logged().find(") - Invalid input parameters!\n"), std::string::npos);
}

TEST_F(DataBuf, FilledRecordHoldsZeroBytesAndReleasesOnce)
{
    /* Leave a dirty block behind for the allocator to hand out again. */
    void *dirty = kaGetBuf(16);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, 16);
    EXPECT_EQ(kaSeaRelBuf(dirty), 0);

    kaSeaDataBuf b = {};
    ASSERT_EQ(kaSeaGetDataBuf(&b, 16), 0);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.len, 16u);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(b.data[i], 0) << i;

    EXPECT_EQ(kaSeaRelDataBuf(&b), 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    // The first release set data to null, so a second one is refused with 0x5003 and does not free
    // the block twice.
    EXPECT_EQ(kaSeaRelDataBuf(&b), 0x5003);
    EXPECT_EQ(kaSeaRelDataBuf(nullptr), 0x5003);
    EXPECT_EQ(kaSeaRelBuf(nullptr), 0x5003);
    EXPECT_NE(logged().find("[WARN] [kaSeaRelBuf]"), std::string::npos);
}

TEST_F(DataBuf, DeBufLeavesTheLengthField)
{
    // The starting length 3 differs from the 8 requested, so a call that stored the length would
    // be caught.
    kaSeaDataBuf b = {nullptr, 3};
    ASSERT_EQ(kaSeaGetDeBuf(&b, 8), 0);
    EXPECT_EQ(b.len, 3u);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.data[7], 0);
    EXPECT_EQ(kaSeaRelDataBuf(&b), 0);
}

TEST(DataBufAlloc, NegativeSizeGivesNull)
{
    EXPECT_EQ(kaGetBuf(-1), nullptr);
    // INT32_MIN has no positive counterpart in 32 bits, which makes it the edge case of the
    // negative sizes.
    EXPECT_EQ(kaGetBuf(INT32_MIN), nullptr);
}

/* In a child whose address space is nearly full, the largest request fails:
 * 0x5001, the record untouched, and the line on standard output. */
TEST(DataBufAlloc, ShortMemoryGives5001AndALineOnStdout)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        long pages = 0;
        // The first number in statm is the total size of the process in pages.
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        // The cap is the present size plus 256 MiB, enough for the child to go on running but far
        // below the request of nearly 2 GiB.
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                           (rlim_t{256} << 20);
        const rlimit rl = {cap, cap};
        // Exit code 2 marks a failed setup, so the parent can tell it from a failed check, which
        // gives 1.
        if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(2);
        kaSeaDataBuf b = {nullptr, 5};
        const int rc = kaSeaGetDataBuf(&b, 0x7FFFFFFFu);
        // _exit does not flush stdio buffers, so without this call the message could be lost.
        std::fflush(stdout);
        _exit(rc == 0x5001 && b.data == nullptr && b.len == 5 ? 0 : 1);
    }
    // While the parent holds the write end open, read never reports the end of the data and the
    // loop below would hang.
    close(out[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    bool timed_out = false;
    // The limit of 60 s starts here, after the pipe has reached its end.
    const int status = venc::proc::wait_child(pid, venc::proc::real_now_ns() + 60000000000ull, &timed_out);
    ASSERT_FALSE(timed_out);
    ASSERT_NE(status, 2) << "could not limit the child's address space";
    EXPECT_EQ(status, 0);
    // rfind from position 0 matches at the very start or not at all. The line names kaSeaGetDeBuf
    // although the child called kaSeaGetDataBuf.
    EXPECT_EQ(text.rfind("kaSeaGetDeBuf(", 0), 0u) << text;
    EXPECT_NE(text.find(") - Failed to allocate memory!\n"), std::string::npos) << text;
}

} // namespace
