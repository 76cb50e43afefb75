#!/usr/bin/env bash
# Builds the backup fuzz target with clang 16 (libFuzzer + AddressSanitizer)
# in build-fuzz/ and runs it over the seed corpus of real exports.
#   scripts/fuzz.sh            a bounded run (the test command's)
#   FUZZ_RUNS=-1 FUZZ_SECONDS=600 scripts/fuzz.sh   a longer run by hand
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${CORVANE_JOBS:-$(nproc)}"
if ! command -v clang++-16 >/dev/null; then
  echo "fuzz: clang++-16 not installed, skipped"
  exit 0
fi
FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-unknown-warning-option -DASIO_HAS_CO_AWAIT -DASIO_HAS_STD_COROUTINE"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCORVANE_WITH_QT=OFF -DCORVANE_BUILD_BENCH=OFF -DCORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$JOBS" --target corvane_backup_fuzz
work="build-fuzz/corpus"
mkdir -p "$work"
cp fuzz/corpus/* "$work"/
ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/corvane_backup_fuzz -runs="${FUZZ_RUNS:-20000}" \
  -max_total_time="${FUZZ_SECONDS:-120}" -max_len=65536 -rss_limit_mb=2048 "$work" fuzz/corpus
