#!/usr/bin/env bash
# The test command's sanitizer stage alone: installs what is needed, builds the
# programs and tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs every test there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
bash scripts/sanitized-build.sh
bash scripts/sanitized-suite.sh
