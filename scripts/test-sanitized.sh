#!/usr/bin/env bash
# Installs what is needed, builds the programs and tests once more with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and runs every test
# there. Kept beside the test command rather than in it: on this project's 2-core
# machines the two together take longer than CI's 30 minutes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

# The sanitizer build: no benchmarks, -O1 with line tables only, which halves its
# compile time against -g and keeps file and line in every report; the tests' own
# code at -O0 (tests/CMakeLists.txt), which takes a third off the build. Its test
# server is a cluster of its own (its folder is named after the build folder).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DGPS_BUILD_TESTS=ON -DGPS_BUILD_BENCHMARKS=OFF -DGPS_SANITIZE=ON
cmake --build build-asan -j "$(nproc)"
# Every finding ends the process that made it, leaks included. Reports go to
# files, shown after the suite: a finding in a helper process whose exit status
# its test does not look at (the fault worker, the programs started by the
# package checks) still fails the run. Nothing is suppressed.
reports="$here/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/report:log_exe_name=1"
# QtTest's own limit per test function, scaled like ctest's for sanitized code.
export QTEST_FUNCTION_TIMEOUT=900000
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/report:log_exe_name=1"
status=0
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for f in "$reports"/*; do
    echo "=== sanitizer report $(basename "$f")" >&2
    cat "$f" >&2
  done
  status=1
fi
exit "$status"
