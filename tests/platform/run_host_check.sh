#!/usr/bin/env bash
# Runs the platform host on fixture pages under a virtual display with a
# window manager: the in-page checks, page storage across a restart, a second
# start and SIGTERM. Usage: run_host_check.sh <corvane_platform_host> [screenshot.png]
set -euo pipefail
HOST="$(realpath "$1")"
SHOT="${2:-${CORVANE_HOST_SHOT:-}}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"

if [ -z "${CORVANE_IN_XVFB:-}" ]; then
  exec env CORVANE_IN_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

ESBUILD="$ROOT/page/node_modules/.bin/esbuild"
if [ ! -x "$ESBUILD" ]; then
  echo "page packages are not installed (npm ci in page/); skipping"
  exit 77
fi

WORK="$(mktemp -d)"
cleanup() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
  [ -n "${FIRST_PID:-}" ] && kill "$FIRST_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The page side under test is the real client, bundled for the engine.
"$ESBUILD" "$ROOT/page/src/platform/index.ts" --bundle --format=esm --target=chrome102 \
  --outfile="$WORK/assets/platform.js" --log-level=warning

export XDG_DATA_HOME="$WORK/data" XDG_STATE_HOME="$WORK/state" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
unset DBUS_SESSION_BUS_ADDRESS  # no notification service: showing one must not fail

if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  WM_PID=$!
  sleep 1
fi

fail() { echo "FAILED: $*"; exit 1; }
run_host() { "$HOST" --assets="$WORK/assets" "$@"; }

echo "== in-page checks"
LOG="$WORK/roundtrip.log"
run_host --phase=roundtrip >"$LOG" 2>&1 &
PID=$!
if [ -n "$SHOT" ]; then
  for _ in $(seq 1 600); do grep -q SHOT_READY "$LOG" && break; sleep 0.1; done
  sleep 1.5
  import -window root "$SHOT" || echo "no screenshot taken"
fi
code=0; wait "$PID" || code=$?
grep -E "REPORT|ALL_PASSED|SOME_FAILED|TIMEOUT|CODE" "$LOG" | sed 's/^/  /'
[ "$code" -eq 0 ] && grep -q ALL_PASSED "$LOG" || { cat "$LOG"; fail "in-page checks (exit $code)"; }

echo "== page storage written just before quitting survives a restart"
TOKEN="t$RANDOM$RANDOM"
run_host --phase=write --token="$TOKEN" >"$WORK/write.log" 2>&1 || { cat "$WORK/write.log"; fail "write phase"; }
grep -q EXIT_REQUESTED "$WORK/write.log" || fail "quit did not go through the exit request"
run_host --phase=read --token="$TOKEN" >"$WORK/read.log" 2>&1 || { cat "$WORK/read.log"; fail "read phase"; }
grep -q ALL_PASSED "$WORK/read.log" || { cat "$WORK/read.log"; fail "stored value lost"; }

echo "== second start hands over and exits 0; SIGTERM ends the first one orderly"
FIRST="$WORK/first.log"
"$HOST" --assets="$WORK/assets" --phase=idle >"$FIRST" 2>&1 &
FIRST_PID=$!
for _ in $(seq 1 300); do grep -q READY "$FIRST" && break; sleep 0.1; done
grep -q READY "$FIRST" || { cat "$FIRST"; fail "first instance did not start"; }
(cd /tmp && run_host --phase=idle --corvane-test-arg) >"$WORK/second.log" 2>&1 || fail "second start did not exit 0"
grep -q "BUILD second-instance" "$WORK/second.log" || { cat "$WORK/second.log"; fail "second start opened windows"; }
for _ in $(seq 1 100); do grep -q SECOND_INSTANCE "$FIRST" && break; sleep 0.1; done
grep "SECOND_INSTANCE" "$FIRST" | grep -q -- '--corvane-test-arg' || { cat "$FIRST"; fail "arguments not handed over"; }
grep "SECOND_INSTANCE" "$FIRST" | grep -q '"cwd":"/tmp"' || { cat "$FIRST"; fail "working directory not handed over"; }
kill -TERM "$FIRST_PID"
code=0; wait "$FIRST_PID" || code=$?
FIRST_PID=""
[ "$code" -eq 0 ] || { cat "$FIRST"; fail "SIGTERM exit code $code"; }
grep -q EXIT_REQUESTED "$FIRST" || fail "SIGTERM skipped the orderly exit"

echo "platform host checks passed"
