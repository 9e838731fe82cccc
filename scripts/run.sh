#!/usr/bin/env bash
# Starts the system on its embedded demo database.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x demo/run.sh ]; then
  exec bash demo/run.sh "$@"
fi
echo "No program is built yet: the libraries and their tests are built, but qav, hubrix and qavl are not."
