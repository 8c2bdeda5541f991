#!/usr/bin/env bash
# Builds the share service's request fuzzer (clang, libFuzzer, ASan and UBSan) in build-fuzz/ and runs
# it for the given seconds (default 60) as one job on one core. New inputs collect in
# build-fuzz/requests/corpus and carry over to the next run; a failing input is written to
# build-fuzz/requests/crashes/. The run's log is build-fuzz/requests/fuzz-0.log; its last lines are
# printed. Exits non-zero when the fuzzer found a fault.
#
# usage: scripts/fuzz-requests.sh [seconds]
# Needs clang and libFuzzer (Debian: clang libclang-rt-14-dev). The served tree is made in
# $ZELVANO_FUZZ_ROOT, default build-fuzz/requests/tree of this checkout, so that fuzzers of different
# checkouts never share one.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
BUILD=build-fuzz
WORK=$BUILD/requests

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -DZELVANO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target fuzz-requests fuzz-request-seeds

mkdir -p "$WORK/corpus" "$WORK/seeds" "$WORK/crashes"
export ZELVANO_FUZZ_ROOT=${ZELVANO_FUZZ_ROOT:-$(pwd)/$WORK/tree}
"$BUILD/fuzz/fuzz-request-seeds" "$WORK/seeds" "$WORK/requests.dict"
cd "$WORK"
status=0
../fuzz/fuzz-requests -jobs=1 -max_total_time="$SECONDS_TO_RUN" -max_len=1024 -timeout=30 \
  -dict=requests.dict -artifact_prefix=crashes/ -print_final_stats=1 corpus seeds || status=$?
tail -n 40 fuzz-0.log
exit "$status"
