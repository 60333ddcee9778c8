// Running programs (venc-run among them) and collecting what they print.
#ifndef SESENC_TESTBED_TESTS_VENC_RUN_HELPERS_H
#define SESENC_TESTBED_TESTS_VENC_RUN_HELPERS_H

#include <string>
#include <vector>

#include "testbed/proc/venc_proc.h"

namespace venc_test {

struct Output {
    int code = -1;
    std::string out;   // stdout and stderr, interleaved as written
};

inline Output run(const std::vector<std::string> &argv)
{
    venc::proc::Options o;
    o.merge_err = true;
    const venc::proc::Result r = venc::proc::run(argv, o);
    return {r.status, r.out};
}

/* COMMAND through venc-run (VENC_RUN, a compile definition) with the profile. */
inline Output on_enclosure(const std::string &profile, std::vector<std::string> cmd)
{
    std::vector<std::string> argv = {VENC_RUN, "--profile", profile, "--"};
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    return run(argv);
}

} // namespace venc_test

#endif
