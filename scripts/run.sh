#!/usr/bin/env bash
# Installs the dependencies, builds everything and starts the program when it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ -x build/app/zelvano ]; then
  exec build/app/zelvano
fi
echo "Built the libraries, the headless tools (build/tools/) and the tests in build/; the desktop program is not part of this tree yet."
