#!/usr/bin/env bash
# Builds the core's test executable under ThreadSanitizer in build-tsan/ and
# runs it. Only the core: the runtime, the bus, the manager and the database
# layer are where threads meet, and the one target keeps the build short. The
# system's spdlog is not instrumented, so the release of a logger shared
# across threads is suppressed in tests/tsan.supp; a race stops the run.
# TSAN_STEP=build or TSAN_STEP=run does only that half (the test command runs
# the build beside other stages and the suite when the cores are free).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${CORVANE_JOBS:-$(nproc)}"
step="${TSAN_STEP:-all}"
if [ "$step" != run ]; then
  source scripts/ccache.sh
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE= -DCORVANE_TSAN=ON -DCORVANE_WITH_QT=OFF -DCORVANE_BUILD_BENCH=OFF \
    ${CORVANE_WERROR:+-DCORVANE_WERROR="$CORVANE_WERROR"}
  cmake --build build-tsan -j "$JOBS" --target corvane_core_tests
fi
if [ "$step" != build ]; then
  # setarch -R: TSan's shadow memory needs a fixed address-space layout.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    setarch "$(uname -m)" -R build-tsan/tests/core/corvane_core_tests "$@"
fi
