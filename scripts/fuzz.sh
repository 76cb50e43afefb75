#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 (libFuzzer + AddressSanitizer) in
# build-fuzz/ and runs each over its seed corpus of real inputs: the backup
# document readers (fuzz/corpus), the page's call arguments with the record
# readers (fuzz/corpus-page-call) and the older-document import
# (fuzz/corpus-legacy). A crash, a leak or an input that hangs fails the run;
# the input that did it is kept in build-fuzz/ (crash-*, leak-*, timeout-*)
# and can be replayed by passing it to the target in build-fuzz/fuzz/.
#   scripts/fuzz.sh                                   bounded runs (the test command's)
#   FUZZ_TARGET=legacy FUZZ_RUNS=10000000 FUZZ_WORKERS=3 scripts/fuzz.sh
#                                                     one target, longer, by hand
# FUZZ_STEP=build or FUZZ_STEP=run does only that half.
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
step="${FUZZ_STEP:-all}"
targets="${FUZZ_TARGET:-backup page_call legacy}"
if [ "$step" != run ]; then
  # The flags clang 16 with libstdc++ 12 needs come with CORVANE_FUZZ.
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS= \
    -DCORVANE_WITH_QT=OFF -DCORVANE_BUILD_BENCH=OFF -DCORVANE_FUZZ=ON \
    ${CORVANE_WERROR:+-DCORVANE_WERROR="$CORVANE_WERROR"} >/dev/null
  for target in $targets; do cmake --build build-fuzz -j "$JOBS" --target "corvane_${target}_fuzz"; done
fi
[ "$step" != build ] || exit 0

run_target() {
  local target="$1" seeds="$2" runs="$3"
  # The working corpus grows from run to run; the seeds stay as they are.
  local work="build-fuzz/corpus-$target"
  mkdir -p "$work"
  cp "$seeds"/* "$work"/
  local workers=()
  if [ -n "${FUZZ_WORKERS:-}" ]; then workers=(-workers="$FUZZ_WORKERS" -jobs="$FUZZ_WORKERS"); fi
  echo "fuzz: $target"
  ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/corvane_${target}_fuzz" -runs="${FUZZ_RUNS:-$runs}" \
    -max_total_time="${FUZZ_SECONDS:-0}" -max_len=65536 -timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/ -print_funcs=0 -print_final_stats=1 "${workers[@]}" "$work"
}
for target in $targets; do
  case "$target" in
    backup) run_target backup fuzz/corpus 50000 ;;
    page_call) run_target page_call fuzz/corpus-page-call 100000 ;;
    legacy) run_target legacy fuzz/corpus-legacy 1500 ;;
  esac
done
