/* Small helpers the CLI transport tests share. */
#ifndef SESENC_SES_ENC_ENC_MGR_TESTS_CLI_TEST_UTIL_H
#define SESENC_SES_ENC_ENC_MGR_TESTS_CLI_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/om_buf.h"

namespace cli_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

/* n letters a..z over and over: an answer whose every byte tells its place. */
inline std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>('a' + i % 26);
    return s;
}

inline std::string text_of(const kaSeaDataBuf &b)
{
    return std::string(reinterpret_cast<const char *>(b.data), b.len);
}

inline unsigned be16(const Bytes &b, size_t at)
{
    return static_cast<unsigned>(b.at(at) << 8 | b.at(at + 1));
}

} // namespace cli_test

#endif
