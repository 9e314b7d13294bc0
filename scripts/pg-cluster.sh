#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster in a folder of its own, reached only through a
# Unix socket in that folder: for the tests and for trying the programs on one
# machine. Run as root, the server runs as the unprivileged user "postgres" (the
# server refuses to run as root); otherwise as the calling user.
#
#   pg-cluster.sh start DIR      creates the cluster when DIR has none, starts it and
#                                prints the connection string of its superuser
#   pg-cluster.sh stop DIR [MODE]  stops it (MODE: fast, the default, or immediate,
#                                which ends every server process at once, as a crash)
#   pg-cluster.sh remove DIR     stops it and deletes DIR
#
# The cluster favours speed over durability (no fsync): its data only has to
# survive a server crash, not a machine crash. Role "gps_password" must log in
# with a password; every other role is trusted on the socket.
set -euo pipefail

BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"
cmd="${1:-}"
dir="${2:-}"
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
data="$dir/data"
socket="$dir/socket"

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

running() {
  [ -f "$data/postmaster.pid" ] && as_server "$BIN/pg_ctl" -D "$data" status >/dev/null 2>&1
}

init() {
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$dir"
    chmod 700 "$dir"
  fi
  as_server mkdir -p "$socket"
  # ICU's root collation as the database default: any statement that relies on
  # the default instead of asking for code-point order shows it.
  as_server "$BIN/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --locale-provider=icu --icu-locale=und -A trust -N >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
  }
  as_server tee -a "$data/postgresql.conf" >/dev/null <<EOF
listen_addresses = ''
unix_socket_directories = '$socket'
port = 5432
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
EOF
  as_server tee "$data/pg_hba.conf" >/dev/null <<EOF
local all gps_password scram-sha-256
local all all trust
EOF
}

case "$cmd" in
  start)
    [ -f "$data/PG_VERSION" ] || init
    if ! running; then
      # A server killed before leaves its pid file; pg_ctl checks it is stale.
      as_server "$BIN/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null || {
        tail -20 "$dir/server.log" >&2
        exit 1
      }
    fi
    echo "host=$socket port=5432 user=postgres dbname=postgres"
    ;;
  stop)
    mode="${3:-fast}"
    if running; then
      as_server "$BIN/pg_ctl" -D "$data" -m "$mode" -w -t 60 stop >/dev/null
    fi
    ;;
  remove)
    if running; then
      as_server "$BIN/pg_ctl" -D "$data" -m immediate -w -t 60 stop >/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *)
    sed -n '2,14p' "$0" >&2
    exit 2
    ;;
esac
