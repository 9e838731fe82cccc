#!/usr/bin/env bash
# start DIR: a throwaway PostgreSQL cluster in DIR on a free loopback port; writes DIR/conninfo.
# QAV_PG_FSYNC=on keeps the server's fsync (off by default: the tests need no durability).
# stop DIR: stops it and removes DIR. Without PostgreSQL installed, start leaves no conninfo
# and the tests that need it skip.
set -uo pipefail
cmd=$1 dir=$2

bindir=""
if command -v pg_ctl >/dev/null && command -v initdb >/dev/null; then
  bindir=$(dirname "$(readlink -f "$(command -v pg_ctl)")")
else
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
start)
  rm -rf "$dir"; mkdir -p "$dir"
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "PostgreSQL is not installed: the PostgreSQL tests will skip"; exit 0
  fi
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  as_owner "$bindir/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log"; exit 1; }
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=400 -c fsync=${QAV_PG_FSYNC:-off}" start >/dev/null \
    || { cat "$dir/server.log"; exit 1; }
  echo "host=127.0.0.1 port=$port user=postgres dbname=postgres" > "$dir/conninfo"
  echo "PostgreSQL test cluster on port $port"
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  fi
  rm -rf "$dir"
  ;;
esac
exit 0
