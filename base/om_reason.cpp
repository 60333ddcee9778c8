#include "base/om_reason.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local char s_reason[512];

} // namespace

void om_reason_clear(void)
{
    s_reason[0] = '\0';
}

void om_reason_set(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_reason, sizeof s_reason, fmt, ap);
    va_end(ap);
}

const char *om_reason(void)
{
    return s_reason;
}
