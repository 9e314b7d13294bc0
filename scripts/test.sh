#!/usr/bin/env bash
# Installs what is needed, checks the code's layout, builds everything and runs
# every test headless; then the whole suite once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/).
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

# The sanitizer build runs beside the plain suite, at a lower priority: the suite
# waits on locks, timers and other processes a good third of its time, and the
# two one after the other would not fit in CI's 30 minutes on 2 cores.
mkdir -p build-asan
nice -n 10 bash scripts/sanitized-build.sh > build-asan/build.log 2>&1 &
sanitized_build=$!
status=0
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$(nproc)" || status=$?
if ! wait "$sanitized_build"; then
  cat build-asan/build.log >&2
  echo "The sanitizer build failed." >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"
bash scripts/sanitized-suite.sh
