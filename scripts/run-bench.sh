#!/usr/bin/env bash
# Sets up what is missing, builds the layer's benchmark optimised under build-bench/ and runs it:
# one line per workload with the median time per operation (or row) of the layer, of a
# hand-written program doing the same job and of the raw C API, and the layer's ratios to both. The first argument, if any, is the number of rounds (default 21); a second one
# runs only the workloads whose name holds it. With --instructions (and a name part, if any) it
# counts instead, under valgrind's callgrind, the instructions per operation of each arm.
set -euo pipefail
source "$(dirname "$0")/env.sh"

usage() {
  echo "run-bench.sh: $1" >&2
  echo "usage: run-bench.sh [rounds [workload-name-part]]" >&2
  echo "       run-bench.sh --instructions [workload-name-part]" >&2
  exit 2
}
# Checked here before anything is installed or built (the benchmark checks it again).
if [ "$#" -gt 2 ]; then usage "too many arguments"; fi
if [ "$#" -ge 1 ] && [ "$1" != --instructions ] && ! [[ "$1" =~ ^[0-9]+$ && "$1" =~ [1-9] && ${#1} -le 9 ]]; then
  usage "the round count \"$1\" is not a positive number"
fi

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/start-postgres.sh"
cmake -S "$ROOT" -B "$ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build-bench" -j"$(nproc)" --target layer_bench
exec "$ROOT/build-bench/bench/layer_bench" "$@"
