#include "base/om_reason.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kReasonMax = 512;

thread_local char s_reason[kReasonMax];

bool s_printable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7e;
}

/* Appends c to out, escaped when it is not printable. */
void s_put(std::string &out, unsigned char c)
{
    if (s_printable(c)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\x%02X", c);
    out += esc;
}

} // namespace

void om_reason_clear(void)
{
    s_reason[0] = '\0';
}

void om_reason_set(const char *fmt, ...)
{
    char raw[kReasonMax];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(raw, sizeof raw, fmt, ap);
    va_end(ap);
    std::string text;
    for (const char *p = raw; *p; p++) {
        const size_t before = text.size();
        s_put(text, static_cast<unsigned char>(*p));
        if (text.size() >= kReasonMax) {
            text.resize(before);
            break;
        }
    }
    std::memcpy(s_reason, text.c_str(), text.size() + 1);
}

const char *om_reason(void)
{
    return s_reason;
}

std::string om_printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        s_put(out, static_cast<unsigned char>(c));
    return out;
}
