/*
 * Records the sleeps the code under test asks for, at the OS boundary: this
 * test program defines nanosleep itself, so the library's waits land here.
 * While recording, a sleep of the recording thread returns at once and is
 * noted with a mark taken at that moment (the enclosure's log size, so a
 * sleep can be placed between the commands around it); every other sleep
 * goes to the C library's. (usleep and sleep stay the C library's: the
 * umockdev preload waits with usleep inside each emulated ioctl.)
 */
#ifndef SESENC_SES_ENC_ENC_MGR_TESTS_SLEEP_PROBE_H
#define SESENC_SES_ENC_ENC_MGR_TESTS_SLEEP_PROBE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sleep_probe {

struct Sleep {
    uint64_t ms;
    size_t mark; /* what the mark function returned when the sleep began */
};

/* Start recording on the calling thread; mark() is called at each sleep. */
void start(std::function<size_t()> mark = {});
/* Stop recording and return what was recorded. */
std::vector<Sleep> stop();

} // namespace sleep_probe

#endif
