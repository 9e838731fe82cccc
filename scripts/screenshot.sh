#!/usr/bin/env bash
# Takes the demo workplace's screenshot by hand under a private X server: the client on a fresh
# demo database, its window awaited, the screen saved (default build/qav-main.png).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
[[ $build = /* ]] || build=$PWD/$build
exec bash tests/support/qav_window.sh "$PWD" "$build" "${1:-$build/qav-main.png}"
