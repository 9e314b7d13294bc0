#!/usr/bin/env bash
# Installs what is needed, checks the code's layout, builds everything and runs
# every test headless. scripts/test-sanitized.sh runs the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
# The code's layout first: a few seconds, before a build of many minutes.
bash scripts/check-format.sh
# Line tables only: a failure still names file and line, and the build is
# quicker (about 13 % a file) and far smaller than with full debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DGPS_BUILD_TESTS=ON -DGPS_BUILD_BENCHMARKS=ON
cmake --build build -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
