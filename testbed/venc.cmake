# The virtual enclosure's test environment, included before the layers so
# that sesenc_test(... VENC) can use venc_test_properties().
#
# A VENC test runs under two preloads: umockdev's (the emulated /dev, /sys,
# /proc and SG_IO) and libfaketime's (virtual time: every sleep, poll and
# timed wait of the test and its children runs VENC_SPEEDUP times faster).

find_package(PkgConfig REQUIRED)
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)

find_library(VENC_UMOCKDEV_PRELOAD NAMES libumockdev-preload.so.0 REQUIRED)
# libfaketime lives in a subdirectory of the multiarch library directory.
find_library(VENC_FAKETIME_LIBRARY NAMES libfaketime.so.1
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime /usr/lib/faketime /usr/local/lib/faketime
  REQUIRED)

set(VENC_SPEEDUP 100 CACHE STRING "Virtual time runs this many times faster than real time in VENC tests")
set(VENC_PRELOAD "${VENC_UMOCKDEV_PRELOAD}:${VENC_FAKETIME_LIBRARY}")
set(VENC_FAKETIME "+0 x${VENC_SPEEDUP}")
# A sanitizer runtime must not insist on coming first before the preloads.
set(VENC_ASAN_OPTIONS "verify_asan_link_order=0")

# The launcher of a VENC test: sets that environment and runs its arguments
# (also handy by hand: testbed/venc-env ./some_test --gtest_filter=...).
set(VENC_ENV_LAUNCHER ${CMAKE_BINARY_DIR}/testbed/venc-env)
file(WRITE ${CMAKE_BINARY_DIR}/testbed/venc-env.in
"#!/bin/sh
# Runs a command under the virtual enclosure's preloads and virtual time.
LD_PRELOAD='${VENC_PRELOAD}'\${LD_PRELOAD:+:\$LD_PRELOAD}
FAKETIME='${VENC_FAKETIME}'
ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}'${VENC_ASAN_OPTIONS}'
export LD_PRELOAD FAKETIME ASAN_OPTIONS
exec \"\$@\"
")
file(COPY_FILE ${CMAKE_BINARY_DIR}/testbed/venc-env.in ${VENC_ENV_LAUNCHER} ONLY_IF_DIFFERENT)
file(CHMOD ${VENC_ENV_LAUNCHER} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

# venc_test_properties(target): register target's GoogleTest cases with CTest,
# each run through the launcher (the listing of the cases too, harmlessly).
function(venc_test_properties target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${VENC_ENV_LAUNCHER})
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 30
    NO_PRETTY_VALUES
    PROPERTIES LABELS venc)
endfunction()
