/*
 * Takes the place of nanosleep in the test program. Each call offers its duration to s_record,
 * which notes it only between start and stop and only on the thread that called start. Any other
 * sleep goes on to the next nanosleep that dlsym finds. The recording state is shared and guarded
 * by g_mu.
 */
#include "sleep_probe.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <mutex>

namespace {

std::mutex g_mu;
bool g_on = false;
pthread_t g_thread;
std::function<size_t()> g_mark;
std::vector<sleep_probe::Sleep> g_sleeps;

/* True when the sleep was recorded (and is therefore skipped). */
bool s_record(uint64_t ms)
{
    std::function<size_t()> mark;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_on || !pthread_equal(g_thread, pthread_self()))
            return false;
        mark = g_mark;
    }
    // mark() runs without g_mu held, so it may take locks of its own.
    const size_t m = mark ? mark() : 0;
    std::lock_guard<std::mutex> g(g_mu);
    g_sleeps.push_back({ms, m});
    return true;
}

template <typename Fn>
Fn s_next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace sleep_probe {

void start(std::function<size_t()> mark)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_on = true;
    g_thread = pthread_self();
    g_mark = std::move(mark);
    g_sleeps.clear();
}

std::vector<Sleep> stop()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_on = false;
    g_mark = nullptr;
    return std::move(g_sleeps);
}

} // namespace sleep_probe

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem)
{
    // Whole milliseconds: 1 s and 500000000 ns give 1500, while 999999 ns give 0.
    if (req && s_record(static_cast<uint64_t>(req->tv_sec) * 1000 +
                        static_cast<uint64_t>(req->tv_nsec) / 1000000))
        return 0;
    static auto real = s_next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
    return real(req, rem);
}
