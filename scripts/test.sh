#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
xvfb-run -a ctest --output-on-failure -j"$(nproc)" --timeout 600
