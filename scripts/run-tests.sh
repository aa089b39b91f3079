#!/usr/bin/env bash
# Sets up what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# under build-asan/ and runs the whole suite (unit tests and the runner) through CTest. Then it
# builds the many-thread tests alone with ThreadSanitizer under build-tsan/ and runs them too:
# a lock that is missing shows only there. Before the tests it compiles every target once more
# with g++ optimised (Release) under build-release/ and once with clang under build-clang/, and
# runs nothing there. A warning fails every one of these builds. Arguments go to the first CTest
# run.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/start-postgres.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:${LSAN_OPTIONS:-}"

cmake -S "$ROOT" -B "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSERVER_TEST_SANITIZE=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$ROOT/build-asan" -j"$(nproc)"

# g++ warns about some things only when it optimises (-Wrestrict, say): every target once more,
# optimised, without a warning. No tests: the suite runs below. Built before the tests, as the
# clang build, so that their summary closes the output.
cmake -S "$ROOT" -B "$ROOT/build-release" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$ROOT/build-release" -j"$(nproc)"

# The second compiler: the tree must keep building with clang too, without a warning. No
# sanitizers and no tests: the suite runs below.
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-clang" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$ROOT/build-clang" -j"$(nproc)"

cd "$ROOT/build-asan"
ctest --output-on-failure -j"$(nproc)" "$@"

# The programs of the many-thread tests (the calendar's threads, the logger, handles on threads)
# and their tests by suite; the rest of the suite has no threads of its own to race.
tsan_targets=(calendar_threads_test logger_test logger_default_output_test threads_test)
tsan_tests='^(CalendarThreads|CalendarExit|Logger|LoggerOutput|ManyThreads|ManyHandles|SqliteSetUp|LoggingOutput)\.'
cmake -S "$ROOT" -B "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DSERVER_TEST_TSAN=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$ROOT/build-tsan" -j"$(nproc)" --target "${tsan_targets[@]}"
ctest --test-dir "$ROOT/build-tsan" --output-on-failure -j"$(nproc)" -R "$tsan_tests" --no-tests=error
