#!/usr/bin/env bash
# Shows the demo workplace as a person sees it: a private X server, qav with the demo's ten
# arguments on a fresh demo database, the window "Operator [IVANOV]" awaited for at most 120 s,
# the screen saved as a PNG, then qav ended.
# usage: qav_window.sh <source dir> <build dir> <screenshot.png>
set -euo pipefail
src=$1
build=$2
shot=$3
qav=$build/apps/qav/qav
grab=$build/tests/screengrab
work=$(mktemp -d)
xpid=""
qpid=""
cleanup() {
  [ -n "$qpid" ] && kill "$qpid" 2>/dev/null && wait "$qpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$src/demo/build-demo.py" sqlite "$work/qav-demo.sqlite" >/dev/null

# The server picks a free display number itself and writes it to the pipe.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
display=""
for _ in $(seq 1 600); do
  if read -r -t 0.2 display <&3 && [ -n "$display" ]; then break; fi
done
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$display
export QT_QPA_PLATFORM=xcb
export QAV_HOME=$work
cd "$work"
"$qav" 1 qav "" "Provider=SQLite;Data Source=$work/qav-demo.sqlite" ORACLE Operator 2 IVANOV " " 127.0.0.1 \
  >"$work/qav.log" 2>&1 &
qpid=$!
found=""
for _ in $(seq 1 600); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Operator \[IVANOV\]"'; then found=1; break; fi
  kill -0 "$qpid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$found" ]; then
  echo "no window \"Operator [IVANOV]\" within 120 s"
  cat "$work/qav.log"
  exit 1
fi
mkdir -p "$(dirname "$shot")"
# The first paint may still be on its way on a busy machine: grab again until something shows.
grabbed=""
for _ in $(seq 1 40); do
  sleep 0.5
  if "$grab" "$shot" 2>"$work/grab.log"; then grabbed=1; break; fi
done
[ -n "$grabbed" ] || { cat "$work/grab.log"; exit 1; }
echo "screenshot: $shot"
