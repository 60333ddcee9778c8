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

# The diagnostic dump, rebooting the virtual enclosure as a shelf reboots
# (away 30 seconds, then not ready for 5; time runs a hundred times fast); the
# dump file goes to a scratch directory. On a real shelf this clears the event
# log and reboots the enclosure: run it there as root.
sesdiag=$PWD/$build/tools/Diagnostic/sesdiag
sesfwup=$PWD/$build/tools/upgrade/sesfwup
venc_run_abs=$PWD/$venc_run
scratch=$(mktemp -d)
show "venc-run -- sesdiag -d /dev/sg0 -n   (in $scratch)"
(cd "$scratch" && "$venc_run_abs" -- "$sesdiag" -d /dev/sg0 -n)
ls -l "$scratch"
echo "sesdiag is $sesdiag; on a real shelf it clears the event log and reboots the enclosure (run as root)"

# The FRU identity stored, then written back after a VPD reset and a reboot;
# --state keeps the enclosure's FRU data between the runs.
show "venc-run --profile pmc-jbod-fru --state enc.json -- sesfwup -d /dev/sg0 -S fru.conf   (in $scratch)"
(cd "$scratch" && "$venc_run_abs" --profile pmc-jbod-fru --state enc.json -- "$sesfwup" -d /dev/sg0 -S fru.conf)
show "venc-run --profile pmc-jbod-fru --state enc.json -- sesfwup -d /dev/sg0 -R fru.conf   (in $scratch)"
(cd "$scratch" && "$venc_run_abs" --profile pmc-jbod-fru --state enc.json -- "$sesfwup" -d /dev/sg0 -R fru.conf)
echo
echo "sesfwup is $sesfwup; on a real shelf -R resets the vital product data and reboots the enclosure (run as root)"
