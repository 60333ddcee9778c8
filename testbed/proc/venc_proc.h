/*
 * Running programs from tests: with pipes for their standard streams, or on
 * a pseudo-terminal as a user at a terminal would run them.
 *
 * A test process under the virtual enclosure is multithreaded (umockdev's
 * worker thread) and its clocks run a hundred times fast (libfaketime). So
 * children are started with posix_spawn, which runs nothing of the preloads
 * between fork and exec, and every wait for a child is bounded on real time
 * (real_now_ns), which libfaketime does not touch: a busy machine slows a
 * child down, it does not make its deadline expire.
 */
#ifndef SESENC_TESTBED_PROC_VENC_PROC_H
#define SESENC_TESTBED_PROC_VENC_PROC_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace venc::proc {

/* Real monotonic time in nanoseconds, whatever libfaketime does. */
uint64_t real_now_ns();

/* Real seconds a test waits for a child before killing it. */
constexpr int kDefaultTimeoutS = 120;

struct Result {
    int status = -1;       /* exit status; 128 + signal when killed; -1 not run */
    bool timed_out = false;
    std::string out, err;  /* err stays empty with merge_err */
};

struct Options {
    std::string input;          /* fed to standard input, then closed */
    bool merge_err = false;     /* standard error into out, interleaved */
    int timeout_s = kDefaultTimeoutS;
    std::string cwd;            /* working directory of the child; empty: ours */
    std::vector<std::string> env; /* NAME=VALUE entries set in the child; "NAME" alone unsets */
};

/* Start argv[0] (looked up in PATH when it has no '/') in a process group
 * of its own; -1 when it cannot be started. fd_in/fd_out/fd_err become the
 * child's 0/1/2 (-1: inherit). */
pid_t spawn(const std::vector<std::string> &argv, int fd_in, int fd_out, int fd_err,
            const Options &opts = {});

/* Wait for the child, killing it and its process group once the real
 * clock passes deadline_ns. Returns the status as in Result. */
int wait_child(pid_t pid, uint64_t deadline_ns, bool *timed_out = nullptr);

/* Run argv to its end and collect what it prints. */
Result run(const std::vector<std::string> &argv, const Options &opts = {});

/* The program on a pseudo-terminal with echo and output processing off, so
 * that what is read back is exactly what the program wrote. */
class Pty {
public:
    explicit Pty(const std::vector<std::string> &argv);
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool started() const { return pid_ > 0; }
    /* Type text (a line end submits a line). */
    void type(const std::string &text);
    /* The end of input, as Ctrl-D at the start of a line. */
    void end_of_input();
    /* Read until everything read so far ends with text; false after
     * timeout_ms real milliseconds or when the program closed its side. */
    bool wait_for(const std::string &text, int timeout_ms = 60000);
    /* Read to the end and wait for the program; the whole output. */
    Result finish(int timeout_ms = kDefaultTimeoutS * 1000);

private:
    bool read_some(int timeout_ms);

    int master_ = -1;
    pid_t pid_ = -1;
    char veof_ = 4;
    std::string out_;
};

} // namespace venc::proc

#endif
