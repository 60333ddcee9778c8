#!/usr/bin/env bash
# Builds the project twice (plain and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs the whole test suite in each, then runs
# every libFuzzer target for a short fixed time. Exits non-zero on the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${SESENC_FUZZ_SECONDS:-20}

# -O1: optimised enough to expose undefined behaviour, and free of g++ 12's
# false -Warray-bounds reports from inlined std::vector code at -O2.
build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
    -DSESENC_WERROR=ON "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

echo "== plain build =="
build_and_test build/ci-plain
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  build_and_test build/ci-asan -DSESENC_SANITIZE=ON

echo "== libFuzzer targets (${fuzz_seconds}s each) =="
CC=clang CXX=clang++ cmake -S . -B build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSESENC_FUZZ=ON -DSESENC_TESTS=OFF -DSESENC_WERROR=ON
cmake --build build/ci-fuzz -j"$jobs"
scripts/run-fuzzers.sh build/ci-fuzz "$fuzz_seconds"
