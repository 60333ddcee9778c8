#!/usr/bin/env bash
# run-fuzzers.sh BUILD_DIR SECONDS: runs every fuzz_* executable in
# BUILD_DIR/fuzz for SECONDS each, all at once, with its seed corpus where it
# has one. Any finding (crash, leak, sanitizer report) fails the run.
set -euo pipefail
dir=$(cd "$1" && pwd); secs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
fuzzers=("$dir"/fuzz/fuzz_*)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "no fuzz targets built"; exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  corpus="$work/$name"; mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds+=("$root/fuzz/seeds/$name")
  [ -d "$dir/fuzz/seeds/$name" ] && seeds+=("$dir/fuzz/seeds/$name")
  ( cd "$work" && "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1 ) &
  pids+=("$!:$name")
done
fail=0
for p in "${pids[@]}"; do
  pid=${p%%:*}; name=${p#*:}
  if wait "$pid"; then
    echo "$name: $(grep -E '^Done|^#[0-9]+.*DONE' "$work/$name.log" | tail -1)"
  else
    echo "$name: FINDING"; tail -40 "$work/$name.log"; fail=1
  fi
done
exit $fail
