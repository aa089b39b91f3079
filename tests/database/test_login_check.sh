#!/usr/bin/env bash
# The set-up script's last check, that the test login works, takes the login's libpq settings
# from the environment but not Debian's PGCLUSTER, which only the psql wrapper reads.
set -euo pipefail
source "$1/scripts/env.sh"
PGCLUSTER=99/no_such_cluster test_login_answers || { echo "PGCLUSTER failed the check" >&2; exit 1; }
PGCLUSTER=15/no_such_cluster test_login_answers || { echo "PGCLUSTER failed the check" >&2; exit 1; }
# The login's own settings still count: a database that does not exist fails it.
if PGDATABASE=server_test_no_such_database test_login_answers 2>/dev/null; then
  echo "the check did not take the login's database" >&2
  exit 1
fi
