#!/usr/bin/env bash
# Sets everything up, builds CORVANE and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh
exec ./build/src/lib/corvane "$@"
