/*
 * Runs the program at SESSHELL_PATH as a child process and captures what it prints, either over
 * three pipes with the input given up front or on a pseudo-terminal where the caller types and
 * waits in turn. Both ways build an argument array, fork, exec, gather output and reap the child
 * under a deadline, so a hung program ends by SIGKILL. On the terminal, output collects in out_,
 * which wait_for examines and finish returns. finish also resets pid_, so the destructor leaves a
 * reaped child alone.
 */
#include "sesshell_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sesshell_test {

namespace {

// The returned pointers borrow from args and prog, so both must stay alive and unchanged until
// execv; that is why the caller supplies prog.
std::vector<char *> argv_of(const std::vector<std::string> &args, std::string &prog)
{
    prog = SESSHELL_PATH;
    std::vector<char *> v;
    v.push_back(prog.data());
    for (const auto &a : args)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Follows the shell convention: exit code 2 gives 2, while death by SIGKILL (9) gives 137.
int status_of(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

/* Wait for the child, killing it once the deadline has passed. */
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int wstatus = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid)
            return status_of(wstatus);
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return status_of(wstatus);
        }
        usleep(1000);
    }
}

// Loops because write may accept only part of the data.
ssize_t write_all(int fd, const char *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

Result run(const std::vector<std::string> &args, const std::string &input)
{
    Result res;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return res;
    std::string prog;
    auto argv = argv_of(args, prog);
    const pid_t pid = fork();
    if (pid < 0)
        return res;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] too, or its standard input would never reach end
        // of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent held these write ends, read would never return 0 and the loop below would
    // run to its deadline.
    close(out[1]);
    close(err[1]);
    // A child that exits without reading its input then makes write fail with EPIPE instead of
    // killing this process.
    signal(SIGPIPE, SIG_IGN);
    write_all(in[1], input.data(), input.size());
    close(in[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&res.out, &res.err};
    int open_fds = 2;
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    res.status = reap(pid, deadline);
    return res;
}

Pty::Pty(const std::vector<std::string> &args)
{
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
        return;
    termios t = {};
    if (tcgetattr(slave, &t) == 0) {
        // Without echo, typed text stays out of the captured output; without OPOST, "\n" is not
        // turned into "\r\n".
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &t);
        veof_ = static_cast<char>(t.c_cc[VEOF]);
    }
    std::string prog;
    auto argv = argv_of(args, prog);
    pid_ = fork();
    if (pid_ == 0) {
        close(master_);
        // Starts a new session with the slave as controlling terminal and as descriptors 0 to 2.
        if (login_tty(slave) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
}

Pty::~Pty()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

void Pty::type(const std::string &text)
{
    write_all(master_, text.data(), text.size());
}

void Pty::end_of_input()
{
    write_all(master_, &veof_, 1);
}

// False means the stream has ended or failed; a timeout or an interrupted call returns true, so
// callers keep their own deadline.
bool Pty::read_some(int timeout_ms)
{
    pollfd p = {master_, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r <= 0)
        return r == 0 || errno == EINTR;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
        out_.append(buf, static_cast<size_t>(n));
        return true;
    }
    /* EIO once the program has closed its side. */
    return n < 0 && errno == EINTR;
}

// Matches only at the very end of the output so far: "> " succeeds after "ok\n> " but not after ">
// ok".
bool Pty::wait_for(const std::string &text, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!(out_.size() >= text.size() && out_.compare(out_.size() - text.size(), text.size(), text) == 0)) {
        if (std::chrono::steady_clock::now() > deadline || !read_some(100))
            return false;
    }
    return true;
}

Result Pty::finish(int timeout_ms)
{
    Result res;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline && read_some(100)) {
    }
    res.status = reap(pid_, deadline);
    pid_ = -1;
    res.out = out_;
    return res;
}

} // namespace sesshell_test
