#!/usr/bin/env bash
# The set-up script leaves a login that is already there as it is. Run with such a PGUSER and no
# PGPASSWORD (the scripts then give "test"), it sets no password: its check of the login fails
# and says why, and the role's own password still works. A login that is missing it makes, with
# the password given. The roles are the test's own, dropped at the end whatever happens. Needs
# root or postgres, a server that answers already (the script is not to start one here) and the
# database PGDATABASE (so that the script makes none for these roles); exit 77 (skipped)
# otherwise.
#   test_existing_login_kept.sh SOURCE_DIR
set -uo pipefail
root="$1"
source "$root/scripts/env.sh"
if [ "$(id -u)" -ne 0 ] && [ "$(id -un)" != postgres ]; then
  echo "making a role needs root or postgres" >&2
  exit 77
fi
if ! pg_answers; then
  echo "no PostgreSQL server answers on 127.0.0.1:5432" >&2
  exit 77
fi

admin() { as_postgres psql -q -X -At -v ON_ERROR_STOP=1 -d postgres "$@"; }

database_found="$(admin -v db="$PGDATABASE" <<'SQL'
SELECT 1 FROM pg_database WHERE datname = :'db';
SQL
)"
if [ "$database_found" != 1 ]; then
  echo "the database $PGDATABASE is not there: run scripts/start-postgres.sh first" >&2
  exit 77
fi

kept="server_test_kept_login_$$"
made="server_test_made_login_$$"
kept_password="kept-$$-$RANDOM$RANDOM"
made_password="made-$$-$RANDOM$RANDOM"
drop_roles() {
  admin -v kept="$kept" -v made="$made" <<'SQL'
SELECT format('DROP ROLE IF EXISTS %I', :'kept') \gexec
SELECT format('DROP ROLE IF EXISTS %I', :'made') \gexec
SQL
}
trap drop_roles EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

admin -v user="$kept" -v pass="$kept_password" <<'SQL' || { echo "cannot make the role $kept"; exit 1; }
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'user', :'pass') \gexec
SQL
PGUSER="$kept" PGPASSWORD="$kept_password" test_login_answers ||
  { echo "the role $kept cannot log in to $PGDATABASE with its own password"; exit 1; }

out="$(env -u PGPASSWORD PGUSER="$kept" bash "$root/scripts/start-postgres.sh" 2>&1)"
status=$?
[ "$status" -eq 1 ] || fail "the script with an existing role and no PGPASSWORD: status $status: $out"
expected="cannot log in to 127.0.0.1:5432 as $kept (database $PGDATABASE): the role $kept was there already and is left as it is; give its own password in PGPASSWORD"
last="$(printf '%s\n' "$out" | tail -n 1)"
[ "$last" = "$expected" ] || fail "the script's last line: \"$last\", expected \"$expected\""
PGUSER="$kept" PGPASSWORD="$kept_password" test_login_answers 2>/dev/null ||
  fail "the role's own password no longer works"
if PGUSER="$kept" PGPASSWORD=test test_login_answers 2>/dev/null; then
  fail "the script set the role's password to the default"
fi

out="$(PGUSER="$made" PGPASSWORD="$made_password" bash "$root/scripts/start-postgres.sh" 2>&1)"
status=$?
[ "$status" -eq 0 ] || fail "the script with a missing role: status $status: $out"
PGUSER="$made" PGPASSWORD="$made_password" test_login_answers 2>/dev/null ||
  fail "the role the script made cannot log in with the password given"

exit "$failed"
