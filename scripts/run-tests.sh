#!/usr/bin/env bash
# Sets up what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# under build-asan/ and runs the whole suite (unit tests and the runner) through CTest.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/start-postgres.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:${LSAN_OPTIONS:-}"

cmake -S "$ROOT" -B "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSERVER_TEST_SANITIZE=ON >/dev/null
cmake --build "$ROOT/build-asan" -j"$(nproc)"
cd "$ROOT/build-asan"
ctest --output-on-failure -j"$(nproc)" "$@"
