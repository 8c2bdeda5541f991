#!/usr/bin/env bash
# Builds one of the parser fuzzers (clang, libFuzzer, ASan and UBSan) in build-fuzz/ and runs it for
# the given seconds (default 60) as one job on one core. The targets take what a LAN host, a peer or
# a damaged file hands the program:
#   site-records    LAN discovery replies, decoded and made the LAN-site list
#   browse-answers  a peer's answer to a browse, read by the browse client over loopback
#   page-answers    a peer's page answers, raw and compressed, read as downloads and uploads read them
#   documents       appconfig.xml, RemoteSite.xml, client_task.xml and the update description
#   downloaded      downloaded.dat
# New inputs collect in build-fuzz/<target>/corpus and carry over to the next run; a failing input is
# written to build-fuzz/<target>/crashes/. The run's log is build-fuzz/<target>/fuzz-0.log; its last
# lines are printed. Exits non-zero when the fuzzer found a fault.
#
# usage: scripts/fuzz-parsers.sh <target> [seconds]
# Needs clang and libFuzzer (Debian: clang libclang-rt-14-dev); browse-answers needs root (it runs in
# a network namespace of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
TARGET=${1:?usage: scripts/fuzz-parsers.sh <target> [seconds]}
SECONDS_TO_RUN=${2:-60}
BUILD=build-fuzz
WORK=$BUILD/$TARGET
case "$TARGET" in
  site-records | downloaded) MAX_LEN=4096 ;;
  browse-answers) MAX_LEN=16384 ;;
  page-answers) MAX_LEN=20000 ;;
  documents) MAX_LEN=8192 ;;
  *) echo "unknown target $TARGET" >&2; exit 2 ;;
esac

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -DZELVANO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "fuzz-$TARGET" fuzz-parser-seeds

mkdir -p "$WORK/corpus" "$WORK/seeds" "$WORK/crashes"
"$BUILD/fuzz/fuzz-parser-seeds" "$TARGET" "$WORK/seeds"
cd "$WORK"
status=0
"../fuzz/fuzz-$TARGET" -jobs=1 -max_total_time="$SECONDS_TO_RUN" -max_len="$MAX_LEN" -timeout=30 \
  -artifact_prefix=crashes/ -print_final_stats=1 corpus seeds || status=$?
tail -n 40 fuzz-0.log
exit "$status"
