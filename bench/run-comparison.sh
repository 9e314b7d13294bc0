#!/usr/bin/env bash
# Builds the benchmarks, makes the catalogue fixtures when missing, and prints our
# code and our window against the bare sqlcipher shell on the same files, for each
# size and shape.
# Usage: bench/run-comparison.sh [--sizes=10000,100000,1000000]
#          [--shapes=one-pair,6000-pairs,1m-pairs,10000-brands] [--repeats=5] [--fixtures=DIR]
#          [--only=all_display,grid_first_screen,...]
# Environment: GPS_BENCH_BUILD  the build folder (default build-bench, Release)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${GPS_BENCH_BUILD:-build-bench}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" gps_bench_fixtures bench_database bench_grid >/dev/null
exec python3 bench/compare.py --build "$build" "$@"
