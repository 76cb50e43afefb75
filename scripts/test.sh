#!/usr/bin/env bash
# Sets everything up, checks the C++ format, lints the page and the end-to-end
# tests, type-checks the page, and runs every suite: native tests, the native
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the core
# tests under ThreadSanitizer, a bounded fuzz run of the backup readers, the
# page tests and the end-to-end tests against the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${CORVANE_JOBS:-$(nproc)}"
bash scripts/bootstrap.sh

echo "== C++ format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --style=file --dry-run --Werror

echo "== lint and type check"
CORVANE_BUILD_TARGET=corvane_page_packages bash scripts/build.sh
(cd page && npm run --silent lint && npm run --silent typecheck)
(cd e2e && npm run --silent lint)

echo "== native build and tests"
bash scripts/build.sh
# The program with its page built for the end-to-end test's report endpoint.
cmake --build build -j "$JOBS" --target corvane_report_e2e
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300

echo "== native tests under ASan/UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WITH_QT=OFF -DCORVANE_BUILD_BENCH=OFF
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

echo "== core tests under ThreadSanitizer"
bash scripts/tsan.sh

echo "== fuzzing the backup readers (a bounded run; skipped without clang 16)"
bash scripts/fuzz.sh

if [ -f page/package.json ]; then
  echo "== page tests"
  (cd page && npm test)
fi

if [ -f e2e/package.json ]; then
  echo "== end-to-end tests"
  (cd e2e && npm test)
fi
echo "== all suites passed"
