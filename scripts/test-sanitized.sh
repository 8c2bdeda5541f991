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
  thread)
    dir=build-tsan sanitize=thread
    # Only what the engine's and the instance's tests need.
    parts=(transfer instance)
    export TSAN_OPTIONS="second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
    export ZELVANO_TEST_TIME_SCALE=${ZELVANO_TEST_TIME_SCALE:-5}
    ;;
  address)
    dir=build-asan sanitize="address;undefined"
    parts=(.)
    export ASAN_OPTIONS="detect_leaks=1 strict_string_checks=1 ${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
    export ZELVANO_TEST_TIME_SCALE=${ZELVANO_TEST_TIME_SCALE:-4}
    ;;
  *) echo "usage: scripts/test-sanitized.sh thread|address" >&2; exit 2 ;;
esac
# -O1 with line tables: readable reports at a fraction of the full build's time.
cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZELVANO_SANITIZE="$sanitize" >/dev/null
for part in "${parts[@]}"; do
  make -C "$dir/$part" -j"$jobs" --no-print-directory >/dev/null
done
for part in "${parts[@]}"; do
  (cd "$dir/$part" && xvfb-run -a ctest --output-on-failure -j"$jobs" --timeout 900)
done
