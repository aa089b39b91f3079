#!/usr/bin/env bash
# Makes sure a PostgreSQL server answers on 127.0.0.1:5432 and that the test login exists and
# works: a login that is missing it creates, one already there it leaves as it is.
# Starts Debian's cluster "15 main" when nothing answers (creating it when missing).
set -euo pipefail
source "$(dirname "$0")/env.sh"

if ! pg_answers; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "no PostgreSQL server answers on 127.0.0.1:5432 and this script is not root: start one" >&2
    exit 1
  fi
  if ! without_pg_settings pg_lsclusters -h 2>/dev/null | awk '$1 == "15" && $2 == "main"' | grep -q .; then
    without_pg_settings pg_createcluster 15 main --port 5432 >/dev/null
  fi
  without_pg_settings pg_ctlcluster 15 main start || true
  for _ in $(seq 1 60); do
    pg_answers && break
    sleep 0.5
  done
  if ! pg_answers; then
    echo "PostgreSQL did not start on 127.0.0.1:5432" >&2
    exit 1
  fi
fi

# The login and its database, created when missing. A role that is already there is left as it
# is, its password and its right to log in included: it may be someone's own, or the
# administrator. Identifiers and the password are passed as psql variables so that psql quotes
# them. The database server_test_styles, the tests' own, carries server-side settings (date
# style, float digits, client encoding) that the layer's connections must win over; no one else
# uses it, and the tests only read it. Runs at the same time wait for each other.
role_found=""
if [ "$(id -u)" -eq 0 ] || [ "$(id -un)" = postgres ]; then
  role_found="$(as_postgres psql -q -X -v ON_ERROR_STOP=1 -d postgres \
    -v user="$PGUSER" -v pass="$PGPASSWORD" -v db="$PGDATABASE" <<'SQL'
SELECT pg_advisory_lock(hashtext('server_test set-up')) AS locked \gset
SELECT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'user') AS role_found \gset
\if :role_found
\echo found
\else
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'user', :'pass') \gexec
\endif
SELECT format('CREATE DATABASE %I OWNER %I ENCODING ''UTF8'' TEMPLATE template0 LC_COLLATE ''C'' LC_CTYPE ''C''', :'db', :'user')
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'db') \gexec
SELECT 'CREATE DATABASE server_test_styles ENCODING ''UTF8'' TEMPLATE template0 LC_COLLATE ''C'' LC_CTYPE ''C'''
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = 'server_test_styles') \gexec
ALTER DATABASE server_test_styles SET DateStyle = 'Postgres, DMY';
ALTER DATABASE server_test_styles SET extra_float_digits = -15;
ALTER DATABASE server_test_styles SET client_encoding = 'LATIN1';
SQL
)"
fi

if ! test_login_answers; then
  if [ "$role_found" = found ]; then
    echo "cannot log in to 127.0.0.1:5432 as $PGUSER (database $PGDATABASE): the role $PGUSER was" \
      "there already and is left as it is; give its own password in PGPASSWORD" >&2
  else
    echo "cannot log in to 127.0.0.1:5432 as $PGUSER (database $PGDATABASE)" >&2
  fi
  exit 1
fi
