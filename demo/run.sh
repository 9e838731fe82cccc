#!/usr/bin/env bash
# Starts hubrix on the demo database: creates the program folder with Hubrix.ini and the
# one SQLite file of the demo (the service's, security and client tables with the demo seed,
# modules and icons, see build-demo.py) when they are missing, then runs the service in the
# foreground (/SERVICE when there is no display).
set -euo pipefail
# The settings file holds database passwords and the database the users: both are private.
umask 077
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
[[ $build = /* ]] || build=$root/$build
exe=$build/apps/hubrix/hubrix
home=${QAV_DEMO_HOME:-$build/demo-home}
db=$home/qav-demo.sqlite

if [ ! -x "$exe" ]; then
  echo "hubrix is not built: run make build first" >&2
  exit 1
fi
mkdir -p "$home"
if [ ! -f "$db" ]; then
  python3 "$root/demo/build-demo.py" sqlite "$db"
  echo "Demo database created: $db"
fi
if [ ! -f "$home/Hubrix.ini" ]; then
  cat > "$home/Hubrix.ini" <<INI
[Database]
ServerName=Provider=SQLite;Data Source=$db
DriverName=ACCESS
[Security]
ServerName=Provider=SQLite;Data Source=$db
DriverName=ACCESS
[Main]
ServerName=Demo Hubrix
ListenAddress=127.0.0.1
ListenPort=${HUBRIX_PORT:-10241}
LogDetailLevel=3
MessageScanTimer=300
UpdateDIR=$home/update
Schedule=1
Web=1
[Discovery]
Address=127.0.0.1
INI
fi
if [ ! -f "$home/Plexaro.ini" ]; then
  # The providers' accounts (password "service", read as plain text until a settings
  # dialog stores it protected); the web gateway listens on 10242.
  cat > "$home/Plexaro.ini" <<INI
[Hubrix]
Host=127.0.0.1
Port=${HUBRIX_PORT:-10241}
[MAIL]
HBUser=MAIL
HBPassword=service
[SCHEDULE]
HBUser=SCHEDULE
HBPassword=service
[FAX]
HBUser=FAX
HBPassword=service
[WEB]
HBUser=WEB
HBPassword=service
Port=10242
INI
fi
chmod 600 "$home/Hubrix.ini" "$home/Plexaro.ini" "$db"
# The launcher copies the client from the update directory: the client when it is built,
# else the tests' stand-in, which prints the arguments it was started with.
mkdir -p "$home/update"
for client in "$build/apps/qav/qav" "$build/tests/qav_standin"; do
  if [ -x "$client" ]; then
    cp -p "$client" "$home/update/qav"
    break
  fi
done
export QAV_HOME=$home
echo "hubrix on port $(grep -i '^ListenPort=' "$home/Hubrix.ini" | cut -d= -f2), program folder $home"
qav=$build/apps/qav/qav
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${HUBRIX_HEADLESS:-}" ] && [ -x "$qav" ]; then
  # The service in the background for as long as the client runs: the operator's workplace
  # on the same database.
  "$exe" &
  hubrix_pid=$!
  trap 'kill "$hubrix_pid" 2>/dev/null; wait "$hubrix_pid" 2>/dev/null || true' EXIT
  status=0
  (cd "$home" && "$qav" 1 qav "" "Provider=SQLite;Data Source=$db" ORACLE Operator 2 IVANOV " " 127.0.0.1) || status=$?
  exit $status
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: hubrix runs alone; the client qav needs a display." >&2
fi
exec "$exe" /SERVICE
