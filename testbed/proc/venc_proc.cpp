/*
 * Starts child programs with posix_spawn, on three pipes or on a pseudo-terminal, and collects
 * their output and exit status under a deadline. Both ways pass through spawn_with and end in
 * wait_child, which reaps the child or kills it with its process group. Deadlines are absolute
 * values from real_now_ns, so one number serves the reading loop and the final wait. The group
 * kill depends on the child leading its own group or session, which the spawn attributes arrange.
 */
#include "testbed/proc/venc_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

extern char **environ;

namespace venc::proc {

namespace {

constexpr uint64_t kNsPerMs = 1000000ull;
constexpr uint64_t kNsPerS = 1000000000ull;

// Folds a waitpid status into one number as a shell does: exit code 3 gives 3, death by SIGKILL
// (9) gives 128 + 9 = 137.
int status_of(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// A pipe or terminal may accept part of a buffer, so this goes on from where the last write
// stopped. EINTR is retried; another error gives -1 without telling how much went out.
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

/* The child's environment: ours with opts.env applied. */
std::vector<std::string> child_env(const Options &opts)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    // Applied in order, so the last entry for a name wins. "A=1" removes the old "A=..." and adds
    // itself; "A" alone has no '=', so the old entry is just removed.
    for (const std::string &change : opts.env) {
        const size_t eq = change.find('=');
        const std::string name = change.substr(0, eq);
        // The '=' is part of the comparison, or PATH would also remove PATH_EXTRA.
        std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (eq != std::string::npos)
            env.push_back(change);
    }
    return env;
}

// The pointers lead into v's own strings, so v must stay alive and unchanged until the spawn has
// returned.
std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

/* Milliseconds left until deadline, at least 0. */
int ms_left(uint64_t deadline_ns)
{
    const uint64_t now = real_now_ns();
    // Rounded up, so 1 ns left still counts as 1 ms and 0 means the deadline has come. Comparing
    // first keeps the unsigned subtraction from wrapping.
    return now >= deadline_ns ? 0 : static_cast<int>((deadline_ns - now + kNsPerMs - 1) / kNsPerMs);
}

/* SIGPIPE back to its default (a test that ignores it must not hand that on)
 * and the given flags. */
void init_attr(posix_spawnattr_t *attr, short flags)
{
    posix_spawnattr_init(attr);
    sigset_t dflt;
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    posix_spawnattr_setsigdefault(attr, &dflt);
    // Without the SETSIGDEF flag posix_spawn would ignore the signal set stored above.
    posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}

pid_t spawn_with(const std::vector<std::string> &argv, posix_spawn_file_actions_t *fa, posix_spawnattr_t *attr,
                 const Options &opts)
{
    if (argv.empty())
        return -1;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_env(opts);
    auto cargs = c_strings(args);
    auto cenv = c_strings(env);
    // File actions run in the order they were added, so the directory changes after the caller's
    // descriptors are in place.
    if (!opts.cwd.empty() && posix_spawn_file_actions_addchdir_np(fa, opts.cwd.c_str()) != 0)
        return -1;
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargs[0], fa, attr, cargs.data(), cenv.data()) != 0)
        return -1;
    return pid;
}

} // namespace

uint64_t real_now_ns()
{
    timespec ts{};
    // The raw system call goes past the C library's clock_gettime, which libfaketime replaces.
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerS + static_cast<uint64_t>(ts.tv_nsec);
}

pid_t spawn(const std::vector<std::string> &argv, int fd_in, int fd_out, int fd_err, const Options &opts)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int fds[3] = {fd_in, fd_out, fd_err};
    // dup2 leaves the copy without close-on-exec, so pipe ends made with O_CLOEXEC survive as 0, 1
    // and 2 while the originals close at exec.
    for (int i = 0; i < 3; i++)
        if (fds[i] >= 0)
            posix_spawn_file_actions_adddup2(&fa, fds[i], i);
    /* A group of its own, so that a deadline ends what it started too. */
    posix_spawnattr_t attr;
    init_attr(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const pid_t pid = spawn_with(argv, &fa, &attr, opts);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Polls with WNOHANG to keep an eye on the clock. A child that has already ended is reaped before
// the deadline is looked at, so it does not count as timed out.
int wait_child(pid_t pid, uint64_t deadline_ns, bool *timed_out)
{
    int wstatus = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid)
            return status_of(wstatus);
        if (r < 0 && errno != EINTR)
            return -1;
        if (real_now_ns() > deadline_ns) {
            if (timed_out)
                *timed_out = true;
            // Both signals go out before the child is reaped: until then its pid cannot pass to
            // another process.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            return status_of(wstatus);
        }
        /* A real sleep would be stretched by nothing, but libfaketime
         * shortens it; poll() on no descriptors is shortened alike, which
         * only makes the loop tighter. */
        usleep(1000);
    }
}

Result run(const std::vector<std::string> &argv, const Options &opts)
{
    Result res;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return res;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return res;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        return res;
    }
    const uint64_t deadline = real_now_ns() + static_cast<uint64_t>(opts.timeout_s) * kNsPerS;
    const pid_t pid = spawn(argv, in[0], out[1], opts.merge_err ? out[1] : err[1], opts);
    // The parent must drop the child's ends, or the reads below would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        return res;
    }
    // A child that ends without reading its input now makes write fail with EPIPE instead of
    // killing this process. The setting is process-wide and outlasts the call.
    signal(SIGPIPE, SIG_IGN);
    write_all(in[1], opts.input.data(), opts.input.size());
    close(in[1]);

    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&res.out, &res.err};
    int open_fds = 2;
    while (open_fds > 0 && ms_left(deadline) > 0) {
        /* A short poll: libfaketime shortens its timeout, the deadline is
         * checked on real time each round. */
        if (poll(fds, 2, 100) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            // A closed, drained pipe may report POLLHUP without POLLIN; the read that returns 0 is
            // what retires it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the slot stays and i still matches its sink.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    res.status = wait_child(pid, deadline, &res.timed_out);
    return res;
}

Pty::Pty(const std::vector<std::string> &argv)
{
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
        return;
    // If the child inherited the master, closing ours would not hang up its terminal.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    termios t = {};
    if (tcgetattr(slave, &t) == 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &t);
        veof_ = static_cast<char>(t.c_cc[VEOF]);
    }
    char name[128] = {};
    if (ttyname_r(slave, name, sizeof name) != 0) {
        close(slave);
        return;
    }
    /* A session of its own; opening the terminal by name after setsid makes
     * it the controlling terminal, as login_tty would. */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, slave);
    posix_spawn_file_actions_addopen(&fa, 0, name, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
    posix_spawnattr_t attr;
    init_attr(&attr, POSIX_SPAWN_SETSID);
    pid_ = spawn_with(argv, &fa, &attr, {});
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // With this copy open, reading the master would not fail after the program's exit, and
    // read_some could not tell the end.
    close(slave);
}

Pty::~Pty()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        wait_child(pid_, real_now_ns() + 10 * kNsPerS);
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

// True means carry on: data came, the time ran out or a signal interrupted. It does not promise
// new output, so callers check out_ and their own deadline.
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

// The tail is checked before reading, and out_ is not emptied: waiting twice for the same prompt
// succeeds again on the old output if nothing new was read.
bool Pty::wait_for(const std::string &text, int timeout_ms)
{
    const uint64_t deadline = real_now_ns() + static_cast<uint64_t>(timeout_ms) * kNsPerMs;
    while (!(out_.size() >= text.size() && out_.compare(out_.size() - text.size(), text.size(), text) == 0)) {
        if (ms_left(deadline) == 0 || !read_some(100))
            return false;
    }
    return true;
}

Result Pty::finish(int timeout_ms)
{
    Result res;
    const uint64_t deadline = real_now_ns() + static_cast<uint64_t>(timeout_ms) * kNsPerMs;
    while (ms_left(deadline) > 0 && read_some(100)) {
    }
    res.status = wait_child(pid_, deadline, &res.timed_out);
    // The child is reaped and its pid may be reused, so the destructor must not signal it.
    pid_ = -1;
    res.out = out_;
    return res;
}

} // namespace venc::proc
