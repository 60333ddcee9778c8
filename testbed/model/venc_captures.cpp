/*
 * Reads VENC_CAPTURES_DIR on each call; unset or empty yields the built-in default.
 */
#include "testbed/model/venc_captures.h"

#include <cstdlib>

namespace venc {

std::string captures_dir()
{
    const char *v = std::getenv("VENC_CAPTURES_DIR");
    return v && *v ? v : VENC_CAPTURES_DIR_DEFAULT;
}

} // namespace venc
