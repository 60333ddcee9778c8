#!/usr/bin/env bash
# Builds the project and shows it working without hardware: sesshell talks to
# the project's virtual enclosure, which venc-run presents as /dev/sg0.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

venc_run=$build/testbed/venc-run
sesshell=$build/tools/cli_over_ses/sesshell

show() {
  echo
  echo "\$ $*"
}

# One command on a PMC-based shelf (the default profile, pmc-jbod).
show "venc-run -- sesshell -d /dev/sg0 -c \"about\""
"$venc_run" -- "$sesshell" -d /dev/sg0 -c "about"

# The same on an LSI-based shelf: the command goes through WRITE/READ BUFFER.
show "venc-run --profile lsi-enclosure -- sesshell -d /dev/sg0 -c \"about\""
"$venc_run" --profile lsi-enclosure -- "$sesshell" -d /dev/sg0 -c "about"

# The interactive shell, fed two commands on its standard input; the end of
# input ends it as "quit" does.
show "printf 'about\\nfru get\\n' | venc-run -- sesshell -d /dev/sg0"
printf 'about\nfru get\n' | "$venc_run" -- "$sesshell" -d /dev/sg0
echo
echo "sesshell is $sesshell; on a real shelf run it as root: sesshell -d /dev/sgN"

# The diagnostic dump, rebooting the virtual enclosure; the dump file goes to
# a scratch directory. On a real shelf this clears the event log and reboots
# the enclosure: run it there as root.
sesdiag=$PWD/$build/tools/Diagnostic/sesdiag
venc_run_abs=$PWD/$venc_run
scratch=$(mktemp -d)
show "venc-run --reset-back-at-once -- sesdiag -d /dev/sg0 -n   (in $scratch)"
(cd "$scratch" && "$venc_run_abs" --reset-back-at-once -- "$sesdiag" -d /dev/sg0 -n)
ls -l "$scratch"
echo "sesdiag is $sesdiag; on a real shelf it clears the event log and reboots the enclosure (run as root)"
