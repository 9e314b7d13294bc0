#!/usr/bin/env bash
# The PostgreSQL server of the test command, in a folder of its own:
#   pg_test_server.sh start DIR    starts it (made when missing) with the roles the
#                                  tests log in as, and prints its superuser's
#                                  connection string
#   pg_test_server.sh remove DIR   stops it and deletes DIR
# Role gps_app is what the programs use (each test database is owned by it);
# gps_password must give a password (the tests set one). The group roles
# gps_reader, gps_collector and gps_desk are made as a database administrator
# makes them, with a login in each and one in none.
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
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'gps_reader') THEN
    CREATE ROLE gps_reader NOLOGIN;
    CREATE ROLE gps_collector NOLOGIN;
    CREATE ROLE gps_desk NOLOGIN;
    CREATE ROLE gps_reader_login LOGIN IN ROLE gps_reader;
    CREATE ROLE gps_collector_login LOGIN IN ROLE gps_collector;
    CREATE ROLE gps_desk_login LOGIN IN ROLE gps_desk;
    CREATE ROLE gps_nobody_login LOGIN;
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
