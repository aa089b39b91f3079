#!/usr/bin/env bash
# The set-up script's administrator session and its probe of the server take none of libpq's
# settings from the environment, whichever would send them elsewhere: over TCP, to another port
# or service, with options the server refuses, with SSL the server does not offer. Read-only: it
# only asks the server who the session is. Needs root or postgres (exit 77: skipped).
set -euo pipefail
source "$1/scripts/env.sh"
if [ "$(id -u)" -ne 0 ] && [ "$(id -un)" != postgres ]; then
  echo "the administrator's session needs root or postgres" >&2
  exit 77
fi
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
printf '[elsewhere]\nhost=127.0.0.1\nport=1\n' >"$dir/pg_service.conf"
export PGHOST=127.0.0.1 PGPORT=5432 PGHOSTADDR=127.0.0.1 PGSERVICEFILE="$dir/pg_service.conf" \
  PGSERVICE=elsewhere PGOPTIONS='-c no_such_setting=1' PGSSLMODE=require PGPASSFILE="$dir/none" \
  PGUSER=nobody PGPASSWORD=wrong PGDATABASE=nowhere PGTARGETSESSIONATTRS=standby

pg_answers || { echo "the probe took the environment's settings" >&2; exit 1; }
who="$(as_postgres psql -X -At -d postgres -c 'SELECT current_user')"
if [ "$who" != postgres ]; then
  echo "the administrator's session is \"$who\"" >&2
  exit 1
fi
# The settings are still there for what comes after.
[ "$PGHOST" = 127.0.0.1 ] && [ "$PGSERVICE" = elsewhere ]
