#!/usr/bin/env bash
# Builds the backup fuzz target with clang 16 (libFuzzer + AddressSanitizer)
# in build-fuzz/ and runs it over the seed corpus of real exports. A crash, a
# leak or an input that hangs fails the run; the input that did it is kept in
# build-fuzz/ (crash-*, leak-*, timeout-*) and can be replayed by passing it
# to build-fuzz/fuzz/corvane_backup_fuzz.
#   scripts/fuzz.sh                                   a bounded run (the test command's)
#   FUZZ_RUNS=-1 FUZZ_SECONDS=1200 scripts/fuzz.sh    a longer run by hand
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${CORVANE_JOBS:-$(nproc)}"
if ! command -v clang++-16 >/dev/null; then
  echo "fuzz: clang++-16 not installed, skipped"
  exit 0
fi
if [ ! -f "$(clang++-16 -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  echo "fuzz: libFuzzer (libclang-rt-16-dev) not installed, skipped"
  exit 0
fi
# The flags clang 16 with libstdc++ 12 needs come with CORVANE_FUZZ.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS= \
  -DCORVANE_WITH_QT=OFF -DCORVANE_BUILD_BENCH=OFF -DCORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$JOBS" --target corvane_backup_fuzz
# The working corpus grows from run to run; the seeds stay as they are.
work="build-fuzz/corpus"
mkdir -p "$work"
cp fuzz/corpus/* "$work"/
ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/corvane_backup_fuzz -runs="${FUZZ_RUNS:-50000}" \
  -max_total_time="${FUZZ_SECONDS:-0}" -max_len=65536 -timeout=30 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/ -print_funcs=0 -print_final_stats=1 "$work"
