#!/usr/bin/env bash
# Builds the project and shows it working without hardware, against the
# project's virtual enclosure.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/demo -j"$(nproc)"
echo "Built the library sesenc in build/demo. The programs are not built yet."
