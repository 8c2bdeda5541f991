#!/usr/bin/env bash
# Builds with sanitizers into a build directory of its own and runs tests under them:
#   scripts/test-sanitized.sh thread    the engine's (transfer/) and the instance's tests under
#                                       ThreadSanitizer, in build-tsan/
#   scripts/test-sanitized.sh address   every test under AddressSanitizer and UndefinedBehaviorSanitizer,
#                                       in build-asan/
# Any report fails the test it came from. The instrumented code is slower, so the tests' waiting budgets
# are stretched (ZELVANO_TEST_TIME_SCALE). Expects the dependencies to be installed (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: scripts/test-sanitized.sh thread|address}
jobs=$(nproc)
case "$kind" in
  thread) dir=build-tsan sanitize=thread parts=(transfer instance) scale=5 ;;
  address) dir=build-asan sanitize="address;undefined" parts=(.) scale=4 ;;
  *) echo "usage: scripts/test-sanitized.sh thread|address" >&2; exit 2 ;;
esac
export ZELVANO_TEST_TIME_SCALE=${ZELVANO_TEST_TIME_SCALE:-$scale}
# -O1 with line tables: readable reports at a fraction of the full build's time.
cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZELVANO_SANITIZE="$sanitize" >/dev/null
# Only what the tests of the parts need.
for part in "${parts[@]}"; do
  make -C "$dir/$part" -j"$jobs" --no-print-directory >/dev/null
done
run() {
  local part=$1
  shift
  (cd "$dir/$part" && xvfb-run -a ctest --output-on-failure -j"$jobs" --timeout 900 "$@")
}
# Every group of tests runs even when an earlier one failed, so that one run reports every failure.
status=0
if [ "$kind" = thread ]; then
  export TSAN_OPTIONS="second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  for part in "${parts[@]}"; do run "$part" || status=$?; done
else
  export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
  # Leaks are looked for wherever GTK is not loaded: GTK and GLib keep what they set up (types, caches,
  # the display connection) for the life of the process and never free it, which LeakSanitizer would
  # report as leaks in every window test.
  ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" run . -LE window || status=$?
  ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}" run . -L window || status=$?
fi
exit "$status"
