/*
 * Names of parameterised test cases. A case is named by its label, the text
 * its parameter's PrintTo prints (a string parameter: the string itself),
 * made a GoogleTest name: every run of other characters than letters and
 * digits becomes one '_'. CTest registers the case under that name alone.
 */
#ifndef SESENC_TESTBED_CASE_NAME_H
#define SESENC_TESTBED_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace venc_test {

inline std::string case_identifier(std::string_view label)
{
    std::string n;
    for (const char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            n += c;
        else if (!n.empty() && n.back() != '_')
            n += '_';
    }
    while (!n.empty() && n.back() == '_')
        n.pop_back();
    return n;
}

/* The name generator of INSTANTIATE_TEST_SUITE_P. */
struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &info) const
    {
        return case_identifier(::testing::PrintToString(info.param));
    }
};

} // namespace venc_test

#endif
