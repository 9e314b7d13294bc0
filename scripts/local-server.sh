#!/usr/bin/env bash
# A PostgreSQL server on this machine to try the shared catalogue with, before a
# team sets up a real one. Installs what is needed, starts the server (made on first
# use), creates role "gps" and database "gps" owned by it, and prints the line that
# points both programs at it.
#
#   local-server.sh [start]   start it and print:  export GPSDATA_SERVER='...'
#   local-server.sh stop      stop it (the catalogue stays for the next start)
#   local-server.sh remove    stop it and delete it with its catalogue
#
# The server lives in $GPS_SERVER_DIR (default ~/.local/share/venlorm/server, or
# /var/lib/gps-server as root), answers only on a Unix socket in that folder, and
# favours speed over durability: it is for trying, not for a team's master.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "$(id -u)" -eq 0 ]; then
  dir="${GPS_SERVER_DIR:-/var/lib/gps-server}"
else
  dir="${GPS_SERVER_DIR:-$HOME/.local/share/venlorm/server}"
fi

case "${1:-start}" in
  start)
    [ -x /usr/lib/postgresql/15/bin/initdb ] || bash "$here/install-deps.sh" >&2
    super="$(bash "$here/pg-cluster.sh" start "$dir")"
    psql "$super" -X -q -v ON_ERROR_STOP=1 <<'SQL'
SELECT 'CREATE ROLE gps LOGIN' WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'gps')
\gexec
SELECT 'CREATE DATABASE gps OWNER gps' WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = 'gps')
\gexec
SQL
    socket="$(sed -n 's/^host=\([^ ]*\) .*/\1/p' <<<"$super")"
    echo "export GPSDATA_SERVER='host=$socket port=5432 user=gps dbname=gps'"
    ;;
  stop)
    bash "$here/pg-cluster.sh" stop "$dir"
    ;;
  remove)
    bash "$here/pg-cluster.sh" remove "$dir"
    ;;
  *)
    sed -n '2,13p' "$0" >&2
    exit 2
    ;;
esac
