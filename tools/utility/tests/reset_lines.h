/*
 * What a program prints while it reboots an enclosure, for the tests of the
 * programs that do: the reset's lines, its 30-second wait, and the dots the
 * search for a slow shelf and the wait for a ready one add after it (their
 * number depends on how fast the machine runs, so checks take them out).
 */
#ifndef SESENC_TOOLS_UTILITY_TESTS_RESET_LINES_H
#define SESENC_TOOLS_UTILITY_TESTS_RESET_LINES_H

#include <algorithm>
#include <cstddef>
#include <string>

namespace resettest {

/* "Please wait 30 seconds ..." and its two lines of 30 "..". */
inline std::string wait_lines()
{
    return "Please wait 30 seconds ...\n" + std::string(60, '.') + "\n" + std::string(60, '.');
}

/* The reset's lines up to the end of its 30-second wait. */
inline std::string reset_wait()
{
    return "Reset JBOD ...\n" + wait_lines();
}

/* A reset the shelf showed it went through. */
inline std::string reset_lines()
{
    return reset_wait() + "\nReset JBOD successfully!\n";
}

/* The output without the lines of dots after the 30-second wait; *pieces
 * (when given) gets how many ".." they held. */
inline std::string without_search_dots(const std::string &out, size_t *pieces = nullptr)
{
    const std::string wait = wait_lines();
    const size_t at = out.find(wait);
    if (pieces)
        *pieces = 0;
    if (at == std::string::npos)
        return out;
    const size_t from = at + wait.size();
    size_t to = from;
    while (to + 1 < out.size() && out[to] == '\n' && out[to + 1] == '.') {
        ++to;
        while (to < out.size() && out[to] == '.')
            ++to;
    }
    if (pieces)
        *pieces = static_cast<size_t>(std::count(out.begin() + static_cast<std::ptrdiff_t>(from),
                                                 out.begin() + static_cast<std::ptrdiff_t>(to), '.')) /
                  2;
    return out.substr(0, from) + out.substr(to);
}

} // namespace resettest

#endif
