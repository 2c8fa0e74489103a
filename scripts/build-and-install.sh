#!/usr/bin/env bash
# Builds Quorvane and installs Quorvane.vst3 into the user's VST3 folder (~/.vst3),
# where Linux DAWs look for VST3 plug-ins.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"

build="${QUORVANE_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target Quorvane_VST3 -j"$(nproc)"

dest="${VST3_INSTALL_DIR:-$HOME/.vst3}"
rm -rf "$dest/Quorvane.vst3"
cmake --install "$build" --prefix "$dest"
echo "Installed $dest/Quorvane.vst3"
