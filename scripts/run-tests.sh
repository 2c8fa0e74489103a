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

# The end-to-end tests also load the bundle from an installed layout, as a DAW finds it.
installed="$build/installed-vst3"
rm -rf "$installed"
cmake --install "$build" --prefix "$installed" > /dev/null
export QUORVANE_INSTALLED_BUNDLE="$installed/Quorvane.vst3"

cd "$build"
run=(ctest --output-on-failure -j"$jobs" --timeout 600)
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1600x1200x24" "${run[@]}"
else
    "${run[@]}"
fi
