#!/usr/bin/env bash
# Starts hubrix on the demo database: creates the program folder with Hubrix.ini and the
# SQLite file (schema and demo seed) when they are missing, then runs the service in the
# foreground (/SERVICE when there is no display).
set -euo pipefail
# The settings file holds database passwords and the database the users: both are private.
umask 077
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
[[ $build = /* ]] || build=$root/$build
exe=$build/apps/hubrix/hubrix
home=${QAV_DEMO_HOME:-$build/demo-home}
db=$home/hubrix-demo.sqlite

if [ ! -x "$exe" ]; then
  echo "hubrix is not built: run make build first" >&2
  exit 1
fi
mkdir -p "$home"
if [ ! -f "$db" ]; then
  tmp=$db.new
  rm -f "$tmp"
  cat "$root/service/schema/main.sqlite.sql" "$root/service/schema/security.sqlite.sql" \
      "$root/demo/hubrix-seed.sql" | sqlite3 -bail "$tmp"
  mv "$tmp" "$db"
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
[Discovery]
Address=127.0.0.1
INI
fi
chmod 600 "$home/Hubrix.ini" "$db"
export QAV_HOME=$home
echo "hubrix on port $(grep -i '^ListenPort=' "$home/Hubrix.ini" | cut -d= -f2), program folder $home"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${HUBRIX_HEADLESS:-}" ]; then
  exec "$exe"
fi
exec "$exe" /SERVICE
