#!/usr/bin/env bash
# Sets up what is missing, builds the runner under build/ and runs its tests.
# Arguments go to the runner (googletest's options, e.g. --gtest_filter=TestTradingCalendar.*).
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/start-postgres.sh"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j"$(nproc)" --target server_test
exec "$ROOT/build/server_test/server_test" "$@"
