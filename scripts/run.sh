#!/usr/bin/env bash
# Installs the dependencies, builds everything and starts the program. Its state (config/, task/,
# log/) lives beside it in build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/bin/zelvano "$@"
