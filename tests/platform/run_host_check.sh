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
# The engine keeps its data inside the program's own private data folder.
[ "$(ls "$XDG_DATA_HOME")" = "com.corvane.platformhost" ] || fail "data outside the program's folder: $(ls "$XDG_DATA_HOME")"
[ "$(stat -c %a "$XDG_DATA_HOME/com.corvane.platformhost")" = "700" ] || fail "data folder is not private"
[ -d "$XDG_DATA_HOME/com.corvane.platformhost/QtWebEngine/corvane/Local Storage" ] || fail "page storage not in the data folder"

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

if command -v dbus-run-session >/dev/null && /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null; then
  echo "== desktop notifications reach the notification service"
  RECORD="$WORK/notifications.jsonl"
  dbus-run-session -- bash -c '
    /usr/bin/python3 "$1" "$2" & rec=$!
    for _ in $(seq 1 50); do [ -f "$2" ] && break; sleep 0.1; done
    "$3" --assets="$4" --phase=notify; code=$?
    sleep 0.5; kill $rec; exit $code' _ "$(dirname "$0")/notification_recorder.py" "$RECORD" "$HOST" "$WORK/assets" \
    >"$WORK/notify.log" 2>&1 || { cat "$WORK/notify.log"; cat "$RECORD"; fail "notification phase"; }
  sed 's/^/  /' "$RECORD"
  grep -q '"summary": "Plugin title", "body": "plugin body"' "$RECORD" || fail "plugin notification not shown"
  grep -q '"summary": "Web title", "body": "web body"' "$RECORD" || fail "web notification not shown"
fi

if command -v xdotool >/dev/null && [ -n "${WM_PID:-}" ]; then
  echo "== a frameless widget moves by its drag region and resizes by its edge"
  DRAG="$WORK/drag.log"
  "$HOST" --assets="$WORK/assets" --phase=drag >"$DRAG" 2>&1 &
  FIRST_PID=$!
  for _ in $(seq 1 300); do grep -q SHOWN "$DRAG" && break; sleep 0.1; done
  sleep 1.5
  last_geometry() { grep "GEOMETRY widget-calendar" "$DRAG" | tail -1 | sed 's/.*GEOMETRY widget-calendar //'; }
  before="$(last_geometry)"
  # Press on the panel (a drag region), move, release.
  xdotool mousemove 1060 260 mousedown 1 sleep 0.3 mousemove 1110 300 sleep 0.2 mousemove 1160 340 sleep 0.3 mouseup 1
  sleep 1
  after_move="$(last_geometry)"
  # Press on the bottom-right edge band, pull outwards, release.
  x=$(echo "$after_move" | python3 -c 'import json,sys; g=json.load(sys.stdin); print(g["x"]+g["width"]-2)')
  y=$(echo "$after_move" | python3 -c 'import json,sys; g=json.load(sys.stdin); print(g["y"]+g["height"]-2)')
  xdotool mousemove "$x" "$y" mousedown 1 sleep 0.3 mousemove $((x + 30)) $((y + 20)) sleep 0.2 mousemove $((x + 60)) $((y + 40)) sleep 0.3 mouseup 1
  sleep 1
  after_resize="$(last_geometry)"
  [ -n "$SHOT" ] && import -window root "${SHOT%.png}-drag.png" || true
  kill -TERM "$FIRST_PID"; wait "$FIRST_PID" || true; FIRST_PID=""
  echo "  before $before"; echo "  moved  $after_move"; echo "  sized  $after_resize"
  python3 - "$before" "$after_move" "$after_resize" <<'PY' || fail "drag or edge resize"
import json, sys
b, m, r = (json.loads(a) for a in sys.argv[1:4])
assert m["x"] - b["x"] >= 80 and m["y"] - b["y"] >= 50, "not moved"
assert (m["width"], m["height"]) == (b["width"], b["height"]), "moving changed the size"
assert r["width"] - m["width"] >= 40 and r["height"] - m["height"] >= 25, "not resized"
PY
fi

echo "platform host checks passed"
