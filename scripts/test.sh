#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test under a virtual display; then the
# engine's and the instance's tests under ThreadSanitizer and every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, each in a build directory of its own (scripts/test-sanitized.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
(cd build && xvfb-run -a ctest --output-on-failure -j"$(nproc)" --timeout 600)
scripts/test-sanitized.sh thread
scripts/test-sanitized.sh address
