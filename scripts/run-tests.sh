#!/usr/bin/env bash
# Builds everything (plug-in, test plug-ins, tests) and runs the whole test suite.
# GUI tests need a display: without one, the suite runs under a private Xvfb.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"

build="${QUORVANE_BUILD_DIR:-$here/build}"
jobs="$(nproc)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"

cd "$build"
run=(ctest --output-on-failure -j"$jobs" --timeout 600)
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1600x1200x24" "${run[@]}"
else
    "${run[@]}"
fi
