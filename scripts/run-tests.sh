#!/usr/bin/env bash
# Builds the project twice (plain and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs the whole test suite in each, then runs
# every libFuzzer target for a short fixed time. Exits non-zero on the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${SESENC_FUZZ_SECONDS:-20}

# The two test builds: the plain one as it ships (RelWithDebInfo, -O2 -g,
# assertions kept, warnings as errors) and the sanitizer one at -O1.
# shellcheck source=scripts/builds.sh
. scripts/builds.sh

# build_and_test DIR: build the configured DIR and run every test in it.
build_and_test() {
  cmake --build "$1" -j"$jobs"
  ctest --test-dir "$1" --output-on-failure -j"$jobs" --timeout 300
}

echo "== plain build (RelWithDebInfo) =="
configure_plain build/ci-plain
build_and_test build/ci-plain
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
configure_asan build/ci-asan
asan_env build_and_test build/ci-asan

echo "== libFuzzer targets (${fuzz_seconds}s each) =="
CC=clang CXX=clang++ cmake -S . -B build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSESENC_FUZZ=ON -DSESENC_TESTS=OFF -DSESENC_WERROR=ON
cmake --build build/ci-fuzz -j"$jobs"
scripts/run-fuzzers.sh build/ci-fuzz "$fuzz_seconds"
