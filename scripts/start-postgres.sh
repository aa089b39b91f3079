#!/usr/bin/env bash
# Makes sure a PostgreSQL server answers on 127.0.0.1:5432 and that the test login exists.
# Starts Debian's cluster "15 main" when nothing answers (creating it when missing).
set -euo pipefail
source "$(dirname "$0")/env.sh"

answers() { pg_isready -q -h 127.0.0.1 -p 5432; }

as_postgres() {
  # The admin session must not pick up the test login from the environment.
  if [ "$(id -un)" = postgres ]; then
    env -u PGUSER -u PGPASSWORD -u PGDATABASE "$@"
  else
    runuser -u postgres -- env -u PGUSER -u PGPASSWORD -u PGDATABASE "$@"
  fi
}

if ! answers; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "no PostgreSQL server answers on 127.0.0.1:5432 and this script is not root: start one" >&2
    exit 1
  fi
  if ! pg_lsclusters -h 2>/dev/null | awk '$1 == "15" && $2 == "main"' | grep -q .; then
    pg_createcluster 15 main --port 5432 >/dev/null
  fi
  pg_ctlcluster 15 main start || true
  for _ in $(seq 1 60); do
    answers && break
    sleep 0.5
  done
  if ! answers; then
    echo "PostgreSQL did not start on 127.0.0.1:5432" >&2
    exit 1
  fi
fi

# The login and its database, created when missing. Identifiers and the password are passed
# as psql variables so that psql quotes them.
if [ "$(id -u)" -eq 0 ] || [ "$(id -un)" = postgres ]; then
  as_postgres psql -q -X -v ON_ERROR_STOP=1 -d postgres \
    -v user="$PGUSER" -v pass="$PGPASSWORD" -v db="$PGDATABASE" <<'SQL'
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'user', :'pass')
  WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'user') \gexec
SELECT format('ALTER ROLE %I LOGIN PASSWORD %L', :'user', :'pass') \gexec
SELECT format('CREATE DATABASE %I OWNER %I ENCODING ''UTF8'' TEMPLATE template0 LC_COLLATE ''C'' LC_CTYPE ''C''', :'db', :'user')
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'db') \gexec
SQL
fi

if ! psql -q -X -h 127.0.0.1 -p 5432 -c 'SELECT 1' >/dev/null; then
  echo "cannot log in to 127.0.0.1:5432 as $PGUSER (database $PGDATABASE)" >&2
  exit 1
fi
