/* Reasons: the outside text they carry never reaches a terminal raw. */
#include "base/om_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Reason, OutsideTextIsShownWithItsControlBytesEscaped)
{
    struct Case {
        const char *what;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"clear screen and window title", "../\x1b[2J\x1b]0;owned\x07.bin", "../\\x1B[2J\\x1B]0;owned\\x07.bin"},
        {"line feed, tab, DEL", "a\nb\tc\x7f", "a\\x0Ab\\x09c\\x7F"},
        {"an 8-bit and a UTF-8 CSI", "a\x9b" "b\xc2\x9b" "c", "a\\x9Bb\\xC2\\x9Bc"},
        {"a backslash stays", "a\\x41", "a\\x41"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        om_reason_clear();
        om_reason_set("member %s leaves its directory", c.name.c_str());
        EXPECT_EQ(std::string(om_reason()), "member " + c.shown + " leaves its directory");
        EXPECT_EQ(om_printable(c.name), c.shown);
    }
    /* A reason built on an earlier one keeps it as it was. */
    const std::string earlier = om_reason();
    om_reason_set("line 3: %s", earlier.c_str());
    EXPECT_EQ(std::string(om_reason()), "line 3: " + earlier);
}

TEST(Reason, ALongReasonIsCutBeforeAnEscapeThatDoesNotFit)
{
    om_reason_set("%s", std::string(600, 'x').c_str());
    EXPECT_EQ(std::string(om_reason()), std::string(511, 'x'));
    om_reason_set("%s", std::string(200, '\x1b').c_str());
    std::string want;
    for (int i = 0; i < 127; i++)
        want += "\\x1B";
    EXPECT_EQ(std::string(om_reason()), want) << "127 whole escapes in 511 characters";
    om_reason_clear();
    EXPECT_STREQ(om_reason(), "");
}

} // namespace
