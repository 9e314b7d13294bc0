#!/usr/bin/env bash
# The sanitizer build (build-asan/): the programs and tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, no benchmarks, -O1 with line tables only, which
# halves its compile time against -g and keeps file and line in every report; the
# tests' own code at -O0 (tests/CMakeLists.txt), which takes a third off the build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DGPS_BUILD_TESTS=ON -DGPS_BUILD_BENCHMARKS=OFF -DGPS_SANITIZE=ON
cmake --build build-asan -j "$(nproc)"
