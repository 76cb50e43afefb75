#!/usr/bin/env bash
# Builds the page and the native program into build/ (Release with debug info);
# CORVANE_BUILD_TARGET names the targets to build instead of everything;
# CORVANE_WERROR=ON makes warnings errors (the test command's builds).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${CORVANE_JOBS:-$(nproc)}"
source scripts/ccache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CORVANE_WERROR:+-DCORVANE_WERROR="$CORVANE_WERROR"} "$@"
# shellcheck disable=SC2086 # the targets are words of their own
cmake --build build -j "$JOBS" ${CORVANE_BUILD_TARGET:+--target $CORVANE_BUILD_TARGET}
