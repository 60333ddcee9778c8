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
# A sanitizer runtime must not insist on coming first before the preloads;
# leaks of the preloaded libraries are theirs, not ours.
set(VENC_ASAN_OPTIONS "verify_asan_link_order=0:detect_leaks=0")

# Environment of a VENC test, as CTest ENVIRONMENT entries.
set(VENC_TEST_ENVIRONMENT
  "LD_PRELOAD=${VENC_PRELOAD}"
  "FAKETIME=${VENC_FAKETIME}"
  "ASAN_OPTIONS=${VENC_ASAN_OPTIONS}"
  "UBSAN_OPTIONS=print_stacktrace=1")

# venc_test_properties(target): register target's GoogleTest cases with CTest,
# each run under the virtual enclosure's preloads and virtual time.
function(venc_test_properties target)
  target_compile_definitions(${target} PRIVATE
    VENC_PRELOAD="${VENC_PRELOAD}"
    VENC_FAKETIME="${VENC_FAKETIME}")
  # gtest_discover_tests passes PROPERTIES through a generated script: the
  # list separators must survive one level of expansion.
  string(REPLACE ";" "\\;" env "${VENC_TEST_ENVIRONMENT}")
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "${env}" LABELS venc)
endfunction()
