#!/usr/bin/env bash
# Installs everything CORVANE needs on a Debian 12 machine. Safe to run again:
# apt-get and npm ci only do work when something is missing or changed.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

APT_PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  # formatting (checked by the test command)
  clang-format
  # native libraries
  libasio-dev nlohmann-json3-dev libspdlog-dev libsqlite3-dev libargon2-dev uuid-dev libbrotli-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # run as root, the tests that need a file's mode to stop its reader run again as "nobody" (setpriv)
  util-linux
  # the backup benchmark sets its export and restore beside the sqlite3 shell's .dump and .read
  sqlite3
  # fuzzing the readers of outside documents (libFuzzer with AddressSanitizer)
  clang-16 libclang-rt-16-dev
  # desktop shell
  qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6svg6 libgl-dev
  # the session manager's connection (libICE), whose breaking must not end the program on the
  # spot, and the window states Qt has no call for (xcb)
  libice-dev libxcb1-dev
  # Hangul for the native texts (tray menu, tooltip, message boxes); the page brings its own fonts
  fonts-nanum
  # page build
  nodejs npm
  # end-to-end: a display, a window manager, a tray host, a private D-Bus
  xvfb xauth openbox trayer dbus dbus-x11 python3 python3-dbus python3-gi x11-utils xdotool imagemagick fonts-dejavu-core fonts-noto-color-emoji
  # the key-to-screen measurement presses keys through XTest and reads the screen through XShm
  libxtst-dev libxext-dev
  # end-to-end: a real session manager, whose logout ends the program
  xfce4-session
  # the install rules' test: the desktop entry's and the metainfo's validators
  desktop-file-utils appstream
  # end-to-end: a test certificate for the local report endpoint, trusted only in the test's home
  openssl libnss3-tools
  # regenerating the alarm sounds (context/tools/make-sounds.sh)
  sox vorbis-tools
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # nodejs/npm may come from outside Debian on some machines; a working binary is enough.
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's packages are installed by the build itself (it owns page/node_modules
# and reinstalls when the lock file changes); only the test harness is set up here.
for dir in e2e; do
  if [ -f "$dir/package.json" ]; then
    stamp="$dir/node_modules/.corvane-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
