#!/usr/bin/env bash
# A benchmark run ended by SIGTERM or SIGINT at any moment removes its run directory and ends by
# that signal (no glibc abort); a round count that is not a number is a usage error, of the
# benchmark and of its script (which says so before it builds anything).
#   run_directory_test.sh PROBE SOURCE_DIR
set -uo pipefail
probe="$1"
root="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for i in 1 2 3 4 5 6 7 8; do
  if (( i % 2 )); then sig=TERM; num=15; else sig=INT; num=2; fi
  "$probe" churn >"$work/out" 2>"$work/err" &
  pid=$!
  # Up to 20 s for the probe to start: CI runs this beside every other test.
  for _ in $(seq 1000); do [ -s "$work/out" ] && break; sleep 0.02; done
  dir="$(head -n1 "$work/out")"
  [ -n "$dir" ] || { fail "run $i: no run directory printed within 20 s"; kill -KILL "$pid"; wait "$pid"; continue; }
  sleep "0.$(( RANDOM % 30 + 5 ))"
  kill -s "$sig" "$pid"
  # A remover that never finishes (a deadlock in the handler) fails too.
  for _ in $(seq 400); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then fail "run $i: still running 20 s after SIG$sig"; kill -KILL "$pid"; fi
  wait "$pid"
  status=$?
  [ "$status" -eq $((128 + num)) ] || fail "run $i: SIG$sig ended it with status $status: $(head -c 400 "$work/err")"
  [ ! -e "$dir" ] || fail "run $i: SIG$sig left $dir behind"
done

for word in select 0 -3 2x "" 99999999999; do
  if "$probe" rounds "$word" >/dev/null; then fail "round count '$word' accepted"; fi
done
[ "$("$probe" rounds 41)" = 41 ] || fail "round count 41 not read as 41"

# The script refuses before it installs, starts or builds anything.
out="$(bash "$root/scripts/run-bench.sh" select 2>&1)"
status=$?
[ "$status" -eq 2 ] || fail "run-bench.sh select: status $status"
case "$out" in *usage:*) ;; *) fail "run-bench.sh select: no usage: $out" ;; esac
case "$out" in *installing*|*Built*|*Build*|*cmake*) fail "run-bench.sh select went on: $out" ;; esac

exit "$failed"
