#include "base/om_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ka_settings.h"
#include "base/om_log.h"

extern char **environ;

namespace {

timeval s_count_start;
timeval s_count_end;

/* The command line for a log line: elements joined by blanks, an element
 * that holds anything but plain path characters shown in single quotes. */
std::string s_join_args(const char *const argv[])
{
    std::string out;
    for (size_t i = 0; argv[i]; i++) {
        const std::string_view a(argv[i]);
        if (i)
            out += ' ';
        const bool plain = !a.empty() &&
            a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                "0123456789_./:=,+@%-") == std::string_view::npos;
        if (plain) {
            out += a;
            continue;
        }
        out += '\'';
        for (char c : a) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        out += '\'';
    }
    return out;
}

/* Errors of posix_spawnp that mean no process could be made at all; any
 * other error is the program's exec failing in the child. */
bool s_no_process(int err)
{
    return err == EAGAIN || err == ENOMEM || err == ENOSYS;
}

/* Starts argv[0] from the search path with standard output on out_fd (or
 * inherited when out_fd is -1). 0 with *pid set, or the spawn error. */
int s_spawn(const char *const argv[], int out_fd, pid_t *pid)
{
    posix_spawn_file_actions_t fa;
    int rc = posix_spawn_file_actions_init(&fa);
    if (rc != 0)
        return rc;
    if (out_fd >= 0)
        rc = posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawnp(pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

/* Starts argv[0] with its standard output on a pipe: the pipe's read end
 * with *pid set, or -1 with errno set. */
int s_spawn_piped(const char *const argv[], pid_t *pid)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::fflush(stdout);
    const int rc = s_spawn(argv, fds[1], pid);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        errno = rc;
        return -1;
    }
    return fds[0];
}

/* Waits for pid; the wait status, or -1 when it cannot be had. */
int s_wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

/* A lock of l_type on the whole file (start 0, length 0: to its end),
 * without waiting; fcntl's result. */
int s_set_whole_file_lock(int fd, short l_type)
{
    struct flock fl {};
    fl.l_type = l_type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fcntl(fd, F_SETLK, &fl);
}

} // namespace

timeval TimeNow(void)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

time_t om_get_current_time(void)
{
    return time(nullptr);
}

void om_time_count_start(void)
{
    s_count_start = TimeNow();
}

int64_t om_time_count_end(void)
{
    s_count_end = TimeNow();
    const int64_t us = (static_cast<int64_t>(s_count_end.tv_sec) - s_count_start.tv_sec) * 1000000 +
                       (static_cast<int64_t>(s_count_end.tv_usec) - s_count_start.tv_usec);
    return us / 1000;
}

int kaSeaFmtTimeString(char *buf, size_t size)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    if (!buf)
        size = 0;
    return std::snprintf(buf, size, "%4d-%02d-%02d %02d:%02d:%02d.%03ld", t.tm_year + 1900,
                         t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                         static_cast<long>(ts.tv_nsec / 1000000));
}

const char *om_base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int s_lockfile(int fd)
{
    return s_set_whole_file_lock(fd, F_WRLCK);
}

int lock_set(int fd, int type)
{
    short l_type;
    switch (type) {
    case OM_LOCK_READ:
        l_type = F_RDLCK;
        break;
    case OM_LOCK_WRITE:
        l_type = F_WRLCK;
        break;
    case OM_LOCK_UNLOCK:
        l_type = F_UNLCK;
        break;
    default:
        KA_LOG_CRIT("\nLock failed:type = %d\n", type);
        return 17;
    }
    if (s_set_whole_file_lock(fd, l_type) < 0) {
        KA_LOG_CRIT("\nLock failed:type = %d\n", type);
        return 17;
    }
    return type == OM_LOCK_UNLOCK ? 17 : 0;
}

int om_already_running(const char *path)
{
    if (!kaSeaSettingsGet()->single_instance_check)
        return 0;
    if (!path) {
        KA_LOG_CRIT("\nError: can't open %s: %s\n", "(null)", std::strerror(EINVAL));
        return 17;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        KA_LOG_CRIT("\nError: can't open %s: %s\n", path, std::strerror(errno));
        return 17;
    }
    if (s_lockfile(fd) < 0) {
        const int err = errno;
        if (err == EACCES || err == EAGAIN)
            KA_LOG_CRIT("\nError: file %s already locked\n", path);
        else
            KA_LOG_CRIT("\nError: can't lock %s: %s\n", path, std::strerror(err));
        close(fd);
        return 17;
    }
    char pid[32];
    const int n = std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
    /* The process id and its NUL. */
    if (ftruncate(fd, 0) != 0 || write(fd, pid, static_cast<size_t>(n) + 1) != n + 1) {
        KA_LOG_CRIT("\nError: can't write %s: %s\n", path, std::strerror(errno));
        close(fd); /* gives the lock back */
        return 17;
    }
    /* The descriptor stays open: the lock lasts as long as the process. */
    return 0;
}

namespace {

/* Runs argv with standard output on out_fd (inherited when -1) and waits;
 * 0 when it exited with 0 or the exit status is not judged, else a CRIT line
 * and 17. */
int s_run(const char *func, const char *const argv[], int out_fd, bool check)
{
    if (!argv || !argv[0]) {
        if (out_fd >= 0)
            close(out_fd);
        om_log_line(KA_SEA_LOG_CRIT, func, __LINE__,
                    "system command '%s' failed with statusCmd=%d, status=%d\n", "", -1, 255);
        return 17;
    }
    std::fflush(stdout); /* our own output first, then the program's */
    pid_t pid = 0;
    const int rc = s_spawn(argv, out_fd, &pid);
    if (out_fd >= 0)
        close(out_fd);
    int status;
    if (rc == 0)
        status = s_wait(pid);
    else if (s_no_process(rc))
        status = -1;
    else
        status = 127 << 8; /* the program could not be executed */

    if (!check)
        return 0;
    const int code = status == -1 ? 255 : (status >> 8) & 0xFF;
    /* A program ended by a signal has no exit code: that is a failure too. */
    const bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok)
        return 0;
    om_log_line(KA_SEA_LOG_CRIT, func, __LINE__,
                "system command '%s' failed with statusCmd=%d, status=%d\n",
                s_join_args(argv).c_str(), status, code);
    return 17;
}

} // namespace

int exec_sh_cmd(const char *const argv[])
{
    return s_run(__func__, argv, -1, kaSeaSettingsGet()->exec_check_exit_status);
}

int exec_sh_cmd_checked(const char *const argv[])
{
    return s_run(__func__, argv, -1, true);
}

int exec_cmd_output(const char *const argv[], char *out, size_t size, size_t *len)
{
    if (len)
        *len = 0;
    if (!out || size == 0)
        return 17;
    /* The output goes to an unlinked temporary file, so that a program
     * writing more than a pipe holds never blocks on a reader that waits. */
    char tmpl[] = "/tmp/om_cmd_out_XXXXXX";
    const int fd = mkostemp(tmpl, O_CLOEXEC);
    if (fd < 0) {
        KA_LOG_CRIT("cannot make a file for the output of %s: %s", argv && argv[0] ? argv[0] : "",
                    std::strerror(errno));
        return 17;
    }
    unlink(tmpl);
    const int keep = dup(fd);
    int rc = s_run(__func__, argv, fd, true);
    if (keep < 0)
        return 17;
    size_t got = 0;
    while (rc == 0) {
        const ssize_t n = pread(keep, out + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            rc = 17;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        if (got == size) {
            KA_LOG_CRIT("output of %s is longer than %zu bytes", argv[0], size);
            rc = 17;
        }
    }
    close(keep);
    if (len && rc == 0)
        *len = got;
    return rc;
}

int exec_cmd(const char *const argv[], char *out)
{
    if (!argv || !argv[0]) {
        std::fprintf(stderr, "popen: %s\n", std::strerror(EINVAL));
        return -1;
    }
    pid_t pid = 0;
    const int pipe_fd = s_spawn_piped(argv, &pid);
    if (pipe_fd < 0) {
        std::perror("popen");
        return -1;
    }
    FILE *in = fdopen(pipe_fd, "r");
    if (!in) {
        const int err = errno;
        close(pipe_fd);
        s_wait(pid);
        errno = err;
        std::perror("popen");
        return -1;
    }

    char line[OM_EXEC_CMD_OUT_MAX] = "";
    while (std::fgets(line, sizeof line, in)) {
    }
    std::fclose(in);
    s_wait(pid);

    size_t n = std::strlen(line);
    if (n == 0) {
        KA_LOG_CRIT("cmd results len is 0");
        return 0;
    }
    if (out) {
        if (line[n - 1] == '\n')
            n--;
        std::memcpy(out, line, n);
        out[n] = '\0';
    }
    return 0;
}

int exec_cmd_stream(const char *const argv[], size_t piece, om_exec_sink sink, void *ctx)
{
    if (!argv || !argv[0] || piece == 0 || !sink) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = 0;
    const int out = s_spawn_piped(argv, &pid);
    if (out < 0)
        return -1;
    std::vector<char> buf(piece);
    bool sinking = true;
    for (;;) {
        const ssize_t n = read(out, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (sinking && sink(ctx, buf.data(), static_cast<size_t>(n)) != 0)
            sinking = false;
    }
    close(out);
    s_wait(pid);
    return 0;
}
