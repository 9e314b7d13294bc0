#!/usr/bin/env bash
# Builds the server benchmark, starts a local PostgreSQL server when none is given,
# and prints our server catalogue against the bare psql on the same server and data.
# Usage: bench/run-server-comparison.sh [--sizes=10000,1000000] [--repeats=5] [--only=import,count]
#          [--shapes=one-pair,6000-pairs,1m-pairs,10000-brands]
# Environment: GPS_BENCH_SERVER  a superuser's key=value connection string (else a
#                                cluster in $GPS_BENCH_CLUSTER, default /tmp/gps-bench-pg,
#                                started by scripts/pg-cluster.sh and left running)
#              GPS_BENCH_BUILD   the build folder (default build-bench, Release)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${GPS_BENCH_BUILD:-build-bench}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" gps_bench_fixtures bench_server >/dev/null
server="${GPS_BENCH_SERVER:-}"
if [ -z "$server" ]; then
  server="$(bash scripts/pg-cluster.sh start "${GPS_BENCH_CLUSTER:-/tmp/gps-bench-pg}")"
fi
exec python3 bench/compare_server.py --build "$build" --server "$server" "$@"
