#!/usr/bin/env bash
# Takes the demo workplace's screenshot by hand: build/screenshots/qav-demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
[[ $build = /* ]] || build=$PWD/$build
exec bash tests/support/qav_window.sh "$PWD" "$build" "$build/screenshots/qav-demo.png"
