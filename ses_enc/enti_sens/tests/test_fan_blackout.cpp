/*
 * The fan-group blackout on a clock the test holds still: this binary
 * supplies gettimeofday, the library's clock at the OS boundary, and says
 * what time it is.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include "ses_enc/enti_sens/ka_event_analysis.h"

namespace {
// Checks that a recorded fan group operation silences the other fan groups for 180 seconds but not
// its own group. The fixture freezes g_now, last_op stores a time stamp relative to it in the
// enclosure, and the query under test reads the same clock through the replaced gettimeofday.
// g_fixed and g_now belong to the whole binary, so the fixture sets both before each test and
// releases the clock afterwards.
bool g_fixed = false;
timeval g_now{};
} // namespace

extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict tz) noexcept
{
    // With the clock released the kernel is asked directly, since a call to gettimeofday here
    // would only re-enter this function.
    if (!g_fixed)
        return static_cast<int>(syscall(SYS_gettimeofday, tv, tz));
    *tv = g_now;
    return 0;
}

namespace {

class Blackout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set anew for each test, because a test may move the clock on.
        g_now = {1'700'000'000, 250'000};
        g_fixed = true;
        enc_ = std::make_unique<kaSeaEnc>();
    }
    void TearDown() override { g_fixed = false; }
    /* The last operation: op/sub on fan group instance, age seconds and
     * microseconds before now (negative: in the future). */
    void last_op(uint8_t op, uint8_t sub, uint8_t instance, int64_t age_us)
    {
        // Counting in microseconds lets the division do the borrow. An age of 179'999'999 gives
        // 1'699'999'820 s and 250'001 us: the seconds alone differ by 180, yet the blackout must
        // still hold.
        const int64_t now = static_cast<int64_t>(g_now.tv_sec) * 1'000'000 + g_now.tv_usec;
        const int64_t at = now - age_us;
        // The record takes the instance before the sub-operation, the reverse of this helper's
        // arguments.
        enc_->last_op = {op, instance, sub, {static_cast<time_t>(at / 1'000'000), static_cast<suseconds_t>(at % 1'000'000)}};
    }
    std::unique_ptr<kaSeaEnc> enc_;
};

TEST_F(Blackout, OtherFanGroupsForThreeMinutesAfterAFanGroupOperation)
{
    struct Case {
        const char *what;
        uint8_t op, sub;
        int64_t age_us;
        int group0, group1;
    } cases[] = {
        {"100 s ago", 0x40, 0x20, 100'000'000, 0, 1},
        {"just now", 0x40, 0x20, 0, 0, 1},
        {"a microsecond short of 180 s", 0x40, 0x20, 179'999'999, 0, 1},
        {"exactly 180 s ago", 0x40, 0x20, 180'000'000, 0, 0},
        {"an hour ago", 0x40, 0x20, 3'600'000'000, 0, 0},
        {"stamped in the future", 0x40, 0x20, -50'000'000, 0, 1},
        {"another operation", 0x41, 0x20, 100'000'000, 0, 0},
        {"another sub-operation", 0x40, 0x21, 100'000'000, 0, 0},
        {"nothing recorded", 0x00, 0x00, 100'000'000, 0, 0},
    };
    for (const auto &c : cases) {
        last_op(c.op, c.sub, 0, c.age_us);
        EXPECT_EQ(s_isFanGroupEventDisabled(enc_.get(), 0), c.group0) << c.what;
        EXPECT_EQ(s_isFanGroupEventDisabled(enc_.get(), 1), c.group1) << c.what;
        // Cut to eight bits, 256 would become 0 and pass for the group operated on.
        EXPECT_EQ(s_isFanGroupEventDisabled(enc_.get(), 256), c.group1) << c.what << ": the whole instance";
    }
}

TEST_F(Blackout, EndsWhenTheClockMovesOn)
{
    last_op(0x40, 0x20, 2, 0);
    EXPECT_EQ(s_isFanGroupEventDisabled(enc_.get(), 0), 1);
    g_now.tv_sec += 179;
    EXPECT_EQ(s_isFanGroupEventDisabled(enc_.get(), 0), 1);
    // The age is now exactly 180 s, the first moment outside the blackout.
    g_now.tv_sec += 1;
    EXPECT_EQ(s_isFanGroupEventDisabled(enc_.get(), 0), 0);
    EXPECT_EQ(s_isFanGroupEventDisabled(enc_.get(), 2), 0) << "never for the group operated on";
}

} // namespace
