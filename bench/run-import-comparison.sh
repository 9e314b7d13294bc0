#!/usr/bin/env bash
# Builds bench_import, makes its fixtures when missing (a 1M-record master, a sheet
# of 1M records and its CSV and xlsx exports: several minutes the first time, kept
# in the fixture folder after), and prints 增加 of the CSV and the xlsx into an empty
# master and into the 1M master, through importFile, the import job and the window,
# against the bare sqlcipher shell's .import of the same CSV, with the resident
# memory each import of ours took over idle.
# Usage: bench/run-import-comparison.sh [--sizes=1000000] [--repeats=1] [--kinds=csv,xlsx]
#          [--into=empty,full] [--modes=sheet_import,sheet_import_job,sheet_grid_import]
#          [--fixtures=DIR]
# Environment: GPS_BENCH_BUILD     the build folder (default build-bench, Release)
#              GPS_BENCH_FIXTURES  the fixture folder (default /tmp/gps-bench)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${GPS_BENCH_BUILD:-build-bench}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGPS_BUILD_BENCHMARKS=ON >/dev/null
fi
ninja -C "$build" gps_bench_fixtures bench_import >/dev/null
exec python3 bench/compare_import.py --build "$build" "$@"
