#!/usr/bin/env bash
# Sets everything up, builds CORVANE (the program and its menu icons, not the
# tests or benchmarks, which the test command builds) and starts it. Once
# built, ./build/src/lib/corvane starts it again without building.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
CORVANE_BUILD_TARGET="corvane corvane_theme_icons" bash scripts/build.sh
exec ./build/src/lib/corvane "$@"
