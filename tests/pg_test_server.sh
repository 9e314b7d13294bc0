#!/usr/bin/env bash
# The PostgreSQL server of the test command, in a folder of its own:
#   pg_test_server.sh start DIR    starts it (made when missing) with the roles the
#                                  tests log in as, and prints its superuser's
#                                  connection string
#   pg_test_server.sh remove DIR   stops it and deletes DIR
# Role gps_app is what the programs use (each test database is owned by it);
# gps_password must give a password (the tests set one).
set -euo pipefail
cluster="$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts" && pwd)/pg-cluster.sh"
case "${1:-}" in
  start)
    server="$(bash "$cluster" start "$2")"
    psql "$server" -X -q -v ON_ERROR_STOP=1 <<'SQL'
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'gps_app') THEN
    CREATE ROLE gps_app LOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'gps_password') THEN
    CREATE ROLE gps_password LOGIN;
  END IF;
END $$;
SQL
    echo "$server"
    ;;
  remove)
    bash "$cluster" remove "$2"
    ;;
  *)
    sed -n '2,8p' "$0" >&2
    exit 2
    ;;
esac
