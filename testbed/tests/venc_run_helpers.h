// Running programs (venc-run among them) and collecting what they print.
#ifndef SESENC_TESTBED_TESTS_VENC_RUN_HELPERS_H
#define SESENC_TESTBED_TESTS_VENC_RUN_HELPERS_H

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace venc_test {

struct Output {
    int code = -1;
    std::string out;   // stdout and stderr, interleaved as written
};

inline Output run(const std::vector<std::string> &argv)
{
    Output r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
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
