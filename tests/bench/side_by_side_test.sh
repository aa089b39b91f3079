#!/usr/bin/env bash
# Benchmark runs side by side with one PostgreSQL login: a run of SQLite workloads alone never
# connects to PostgreSQL (with a database that is not there it runs as ever and says nothing of
# PostgreSQL), and such runs, one after another beside a run of a PostgreSQL workload on the
# login's database, leave that run whole. Short rounds.
#   side_by_side_test.sh LAYER_BENCH
set -uo pipefail
bench="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

PGDATABASE=server_test_no_such_database "$bench" 1 "sqlite insert" >"$work/alone" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "sqlite insert with no database to connect to: status $status: $(head -c 2000 "$work/alone")"
grep -q '^sqlite insert (op) ' "$work/alone" || fail "sqlite insert did not run: $(head -c 2000 "$work/alone")"
if grep -q PostgreSQL "$work/alone"; then
  fail "sqlite insert spoke of PostgreSQL: $(grep PostgreSQL "$work/alone" | head -c 2000)"
fi

# Enough rounds that several SQLite runs start and end while the PostgreSQL run goes on.
"$bench" 41 "pg insert" >"$work/pg" 2>&1 &
pg=$!
beside=0
while kill -0 "$pg" 2>/dev/null; do
  "$bench" 1 "sqlite insert" >"$work/sqlite" 2>&1 ||
    fail "sqlite insert beside pg insert: status $?: $(head -c 2000 "$work/sqlite")"
  beside=$((beside + 1))
done
wait "$pg"
status=$?
[ "$status" -eq 0 ] || fail "pg insert beside sqlite insert: status $status: $(tail -c 2000 "$work/pg")"
grep -q '^pg insert (op) ' "$work/pg" || fail "pg insert did not run: $(head -c 2000 "$work/pg")"
[ "$beside" -ge 2 ] || fail "only $beside sqlite runs beside the pg run: too few to tell"

exit "$failed"
