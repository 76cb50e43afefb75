#!/usr/bin/env bash
# Builds the page and the native program into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${CORVANE_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j "$JOBS"
