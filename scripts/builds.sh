# The project's two test builds, shared by run-tests.sh and stress-tests.sh
# (sourced, not run).

# The plain build is tested as it ships: RelWithDebInfo (-O2), warnings as
# errors; the top-level CMakeLists keeps assertions in every configuration.
configure_plain() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSESENC_WERROR=ON
}

# AddressSanitizer + UndefinedBehaviorSanitizer at -O1: optimised enough to
# expose undefined behaviour, cheap enough to run the whole suite.
configure_asan() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
    -DSESENC_WERROR=ON -DSESENC_SANITIZE=ON
}

# Runs a command with the sanitizers' reporting options.
asan_env() {
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$@"
}
