/*
 * Starting sesshell as a real process for the end-to-end tests: with pipes
 * for its standard streams, or on a pseudo-terminal as a user at a terminal
 * would run it. The child inherits the test's environment (the virtual
 * enclosure's preloads and UMOCKDEV_DIR, which venc::Host sets).
 */
#ifndef SESENC_TOOLS_CLI_OVER_SES_TESTS_SESSHELL_PROCESS_H
#define SESENC_TOOLS_CLI_OVER_SES_TESTS_SESSHELL_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace sesshell_test {

struct Result {
    int status = -1;       /* exit status; 128 + signal when killed; -1 not run */
    std::string out, err;
};

/* Run the program with args, stdin fed from input, and wait for it. */
Result run(const std::vector<std::string> &args, const std::string &input = {});

/* The program on a pseudo-terminal with echo and output processing off, so
 * that what is read back is exactly what the program wrote. */
class Pty {
public:
    explicit Pty(const std::vector<std::string> &args);
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool started() const { return pid_ > 0; }
    /* Type text (a line end submits a line). */
    void type(const std::string &text);
    /* The end of input, as Ctrl-D at the start of a line. */
    void end_of_input();
    /* Read until everything read so far ends with text; false after the
     * timeout (virtual-time independent: real milliseconds). */
    bool wait_for(const std::string &text, int timeout_ms = 20000);
    /* Read to the end and wait for the program; the whole output. */
    Result finish(int timeout_ms = 60000);

private:
    bool read_some(int timeout_ms);

    int master_ = -1;
    pid_t pid_ = -1;
    char veof_ = 4;
    std::string out_;
};

} // namespace sesshell_test

#endif
