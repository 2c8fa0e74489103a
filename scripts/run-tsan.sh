#!/usr/bin/env bash
# Builds the test suite with ThreadSanitizer in its own folder and runs the tests in which an
# audio thread plays the chain while the message thread edits it. Any race reported fails the
# run. Usage: scripts/run-tsan.sh [gtest filter]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"

build="${QUORVANE_TSAN_BUILD_DIR:-$here/build-tsan}"
filter="${1:-RackEditing.*:RackProcessing.*:Engine*.*}"
flags="-fsanitize=thread"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags"
cmake --build "$build" -j"${QUORVANE_TSAN_JOBS:-4}" --target quorvane_tests

# The suppressions name only JUCE's and the C library's own internals, never our code.
export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
run=("$build/tests/quorvane_tests" --gtest_filter="$filter")
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1600x1200x24" "${run[@]}"
else
    "${run[@]}"
fi
