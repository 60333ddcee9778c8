/*
 * Starting sesshell as a real process for the end-to-end tests: with pipes
 * for its standard streams, or on a pseudo-terminal as a user at a terminal
 * would run it. The child inherits the test's environment (the virtual
 * enclosure's preloads and UMOCKDEV_DIR, which venc::Host sets); deadlines
 * are on real time (testbed/proc/venc_proc.h).
 */
#ifndef SESENC_TOOLS_CLI_OVER_SES_TESTS_SESSHELL_PROCESS_H
#define SESENC_TOOLS_CLI_OVER_SES_TESTS_SESSHELL_PROCESS_H

#include <string>
#include <vector>

#include "testbed/proc/venc_proc.h"

namespace sesshell_test {

using Result = venc::proc::Result;

/* The program's argument vector: SESSHELL_PATH, then args. */
inline std::vector<std::string> sesshell_argv(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {SESSHELL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

/* Run the program with args, stdin fed from input, and wait for it. */
inline Result run(const std::vector<std::string> &args, const std::string &input = {})
{
    venc::proc::Options o;
    o.input = input;
    return venc::proc::run(sesshell_argv(args), o);
}

/* The program on a pseudo-terminal. */
class Pty : public venc::proc::Pty {
public:
    explicit Pty(const std::vector<std::string> &args) : venc::proc::Pty(sesshell_argv(args)) {}
};

} // namespace sesshell_test

#endif
