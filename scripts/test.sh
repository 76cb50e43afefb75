#!/usr/bin/env bash
# Sets everything up, checks the C++ format, lints the page and the end-to-end
# tests, type-checks the page, and runs every suite: native tests, the native
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the core
# tests under ThreadSanitizer, a bounded fuzz run of the backup readers, the
# page tests and the end-to-end tests against the real program.
#
# The stages run side by side where they do not need each other, within
# CORVANE_JOBS cores (scripts/stages.sh); each one's output is in
# build-logs/<stage>.log. On two cores that leaves each build and each
# timing-sensitive suite the machine to itself.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${CORVANE_JOBS:-$(nproc)}"
export CORVANE_JOBS="$JOBS"
# Every build here treats a warning as an error (scripts/build.sh, tsan.sh and
# fuzz.sh pass it on to CMake), so the build stays free of them.
export CORVANE_WERROR=ON
source scripts/stages.sh

bootstrap() { bash scripts/bootstrap.sh; }
format() { git ls-files '*.cpp' '*.h' | xargs clang-format --style=file --dry-run --Werror; }
e2e_lint() { cd e2e && npm run --silent lint; }
# Configures build/ and installs the page's packages, which the page's checks
# and the native build (the page is built into the program) both need.
page_setup() { CORVANE_BUILD_TARGET=corvane_page_packages bash scripts/build.sh; }
page_lint() { cd page && npm run --silent lint && npm run --silent typecheck; }
page_tests() { cd page && npm test -- --minWorkers=1 --maxWorkers="$SLOTS"; }

native_build() {
  CORVANE_JOBS="$SLOTS" bash scripts/build.sh
  # The program with its page built for the end-to-end test's report endpoint.
  cmake --build build -j "$SLOTS" --target corvane_report_e2e
}
native_tests() { ctest --test-dir build --output-on-failure -j "$SLOTS" --timeout 300; }

asan_build() {
  source scripts/ccache.sh
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WITH_QT=OFF -DCORVANE_BUILD_BENCH=OFF \
    -DCORVANE_WERROR="$CORVANE_WERROR"
  cmake --build build-asan -j "$SLOTS"
}
asan_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$SLOTS" --timeout 600
}

tsan_build() { CORVANE_JOBS="$SLOTS" TSAN_STEP=build bash scripts/tsan.sh; }
tsan_tests() { TSAN_STEP=run bash scripts/tsan.sh; }

# A bounded run; skipped without clang 16.
fuzz_build() { CORVANE_JOBS="$SLOTS" FUZZ_STEP=build bash scripts/fuzz.sh; }
fuzz_runs() { FUZZ_STEP=run bash scripts/fuzz.sh; }

# A test file drives one program on a display of its own and keeps at most a
# core busy, mostly less: it waits on the program (two files side by side kept
# 0.75 of a core busy on eight, three 0.8). On a machine of six cores or more
# the suite holds a core for each two files; on fewer it has the machine to
# itself, and lends it to the builds.
E2E_FILES=$(((JOBS + 1) / 3 > 1 ? (JOBS + 1) / 3 : 1))
if ((JOBS >= 6)); then
  E2E_CORES=$(((E2E_FILES + 1) / 2))
  E2E_KIND=""
else
  E2E_CORES=2
  E2E_KIND=lends
fi
e2e_tests() { cd e2e && CORVANE_E2E_JOBS="$E2E_FILES" npm test; }

#     name          min cores  most  after                  runs         kind
stage bootstrap     1 1        ""                           bootstrap
stage format        1 1        "bootstrap"                  format
stage e2e_lint      1 1        "bootstrap"                  e2e_lint
stage page_setup    1 1        "bootstrap"                  page_setup
# The native build comes first: the end-to-end suite, the longest, waits for it.
stage native_build  2 "$JOBS"  "page_setup"                 native_build
stage e2e_tests     "$E2E_CORES" "$E2E_CORES" "native_build" e2e_tests $E2E_KIND
# The other builds wait for the set-up only so that the native build starts
# with the machine to itself. Where the end-to-end suite lends its cores they
# may run on them at idle priority: that suite keeps under one core busy.
BUILD_KIND=$([ "$E2E_KIND" = lends ] && echo borrows || true)
sanitizer_stages() {
  stage asan_build  2 "$JOBS"  "page_setup"                 asan_build $BUILD_KIND
  stage asan_tests  2 "$JOBS"  "asan_build"                 asan_tests
}
# On six cores or more, beside the end-to-end suite, the sanitizer build and
# its suite are the longest chain left, and a build keeps the cores it starts
# with: it takes all the others first, and the short checks fill the cores it
# leaves idle towards its end and after it. On fewer the page's checks are
# short and come first, beside the native suite, so the longer builds after
# them find the cores free together.
((JOBS >= 6)) && sanitizer_stages
stage page_lint     1 1        "page_setup"                 page_lint
stage page_tests    1 3        "page_setup"                 page_tests
stage native_tests  2 "$JOBS"  "native_build"               native_tests
((JOBS >= 6)) || sanitizer_stages
stage tsan_build    2 "$JOBS"  "page_setup"                 tsan_build $BUILD_KIND
stage tsan_tests    2 2        "tsan_build"                 tsan_tests
stage fuzz_build    2 "$JOBS"  "page_setup"                 fuzz_build $BUILD_KIND
stage fuzz_runs     1 1        "fuzz_build"                 fuzz_runs

run_stages
echo "== all suites passed"
