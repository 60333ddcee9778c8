/* Output of the code under test kept out of the fuzzing loop. */
#ifndef SESENC_FUZZ_FUZZ_QUIET_H
#define SESENC_FUZZ_FUZZ_QUIET_H

#include <cstdio>
#include <cstdlib>

#include <sys/types.h>

namespace fuzz_quiet {

/* A stream that takes every write and keeps nothing. */
inline FILE *discard_stream()
{
    static FILE *const s = [] {
        cookie_io_functions_t io{};
        io.write = [](void *, const char *, size_t n) -> ssize_t { return static_cast<ssize_t>(n); };
        FILE *f = fopencookie(nullptr, "w", io);
        if (!f)
            std::abort();
        return f;
    }();
    return s;
}

/* While it lives, standard output and standard error are the discarding
 * stream: what the code prints is formatted in full (its coverage stays)
 * and goes nowhere, instead of costing a write per line and burying a
 * finding's report. libFuzzer and the sanitizers report through their own
 * stream and descriptor, which this leaves alone. */
class Quiet {
public:
    Quiet() : out_(stdout), err_(stderr) { stdout = stderr = discard_stream(); }
    ~Quiet()
    {
        stdout = out_;
        stderr = err_;
    }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

private:
    FILE *out_, *err_;
};

} // namespace fuzz_quiet

#endif
