#!/usr/bin/env bash
# Runs every test of the sanitizer build (scripts/sanitized-build.sh). Its test
# server is a cluster of its own (its folder is named after the build folder).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
export QT_QPA_PLATFORM=offscreen
# Every finding ends the process that made it, leaks included. Reports go to
# files, shown after the suite: a finding in a helper process whose exit status
# its test does not look at (the fault worker, the programs started by the
# package checks) still fails the run. Nothing is suppressed.
reports="$here/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# A quarantine of 64 MiB instead of 256: freed memory stays poisoned for the
# next 64 MiB of frees, and the tests, which allocate and free much, no longer
# fault in fresh pages for a quarter of their time.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:quarantine_size_mb=64:log_path=$reports/report:log_exe_name=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/report:log_exe_name=1"
# QtTest's own limit per test function, scaled like ctest's for sanitized code.
export QTEST_FUNCTION_TIMEOUT=900000
status=0
# One test more than cores: the sanitized tests wait on locks, timers and other
# processes an eighth of their time.
ctest --test-dir build-asan --output-on-failure -j "$(($(nproc) + 1))" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for f in "$reports"/*; do
    echo "=== sanitizer report $(basename "$f")" >&2
    cat "$f" >&2
  done
  status=1
fi
exit "$status"
