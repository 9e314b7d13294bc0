#!/usr/bin/env bash
# Builds the benchmarks, makes the catalogue fixtures when missing, and prints our
# code against the bare sqlcipher shell on the same files.
# Usage: bench/run-comparison.sh [--sizes=10000,100000,1000000] [--repeats=5] [--fixtures=DIR]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench gps_bench_fixtures bench_database >/dev/null
exec python3 bench/compare.py --build build-bench "$@"
