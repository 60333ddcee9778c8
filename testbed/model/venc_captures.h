/*
 * Where the pages captured from real shelves are found: the folder named by
 * VENC_CAPTURES_DIR, else the copy in the source tree (testbed/captures).
 * The replay profiles, venc-run and every test that reads a capture file
 * look here, so that one setting moves them all.
 */
#ifndef SESENC_TESTBED_VENC_CAPTURES_H
#define SESENC_TESTBED_VENC_CAPTURES_H

#include <string>

namespace venc {

std::string captures_dir();

} // namespace venc

#endif
