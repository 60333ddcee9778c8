#!/usr/bin/env bash
# stress-tests.sh [RUNS]: runs the plain and the sanitizer build's whole test
# suites RUNS times each (default 3) at `ctest -j` twice the processor count,
# beside one busy-loop process per processor, and stops at the first failing
# run with the names of the failed tests. A suite whose outcome depends on how
# busy the machine is fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
case "$runs" in ''|*[!0-9]*) echo "usage: $0 [RUNS]" >&2; exit 1 ;; esac
cpus=$(nproc)
jobs=$((2 * cpus))
plain=build/stress-plain
asan=build/stress-asan

# The same two builds as scripts/run-tests.sh.
# shellcheck source=scripts/builds.sh
. scripts/builds.sh
configure_plain "$plain"
configure_asan "$asan"
cmake --build "$plain" -j"$cpus"
cmake --build "$asan" -j"$cpus"

hogs=()
stop_hogs() {
  [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_hogs EXIT
for _ in $(seq "$cpus"); do
  ( while :; do :; done ) &
  hogs+=("$!")
done

log=$(mktemp)
for run in $(seq "$runs"); do
  for dir in "$plain" "$asan"; do
    start=$(date +%s)
    if ! asan_env ctest --test-dir "$dir" -j"$jobs" --timeout 300 >"$log" 2>&1; then
      echo "run $run, $dir: FAILED"
      sed -n '/The following tests FAILED/,$p' "$log"
      rm -f "$log"
      exit 1
    fi
    echo "run $run, $dir: passed ($(grep -E 'tests passed' "$log" | tail -1)) in $(( $(date +%s) - start )) s"
  done
done
rm -f "$log"
echo "all $runs runs passed under load ($cpus busy loops, ctest -j$jobs)"
