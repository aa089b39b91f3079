# Sourced by the scripts: the PostgreSQL test login and where builds go.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ROOT

# Each login setting the environment leaves unset or empty gets its default.
set_login_defaults() {
  local name value
  while IFS='=' read -r name value || [ -n "$name" ]; do
    case "$name" in '' | '#'*) continue ;; esac
    export "$name=${!name:-$value}"
  done <"$ROOT/scripts/login-defaults"
}
set_login_defaults

# Runs a command without any of libpq's settings. libpq takes them from every PG* variable
# (PGHOST, PGHOSTADDR, PGPORT, PGSERVICE, PGSERVICEFILE, PGOPTIONS, PGSSLMODE, PGPASSFILE,
# PGTARGETSESSIONATTRS, ...), Debian's wrapper from PGCLUSTER: all of them belong to the test
# login, none to the administrator's session over the local socket or to the cluster tools.
without_pg_settings() {
  local unset=() name
  for name in $(compgen -e); do
    case "$name" in PG*) unset+=(-u "$name") ;; esac
  done
  env "${unset[@]}" "$@"
}

# A command as the server's administrator, postgres, without libpq's settings.
as_postgres() {
  if [ "$(id -un)" = postgres ]; then
    without_pg_settings "$@"
  else
    without_pg_settings runuser -u postgres -- "$@"
  fi
}

# Whether a PostgreSQL server answers on 127.0.0.1:5432, whatever the environment says.
pg_answers() { without_pg_settings pg_isready -q -h 127.0.0.1 -p 5432; }

# Whether the test login (PGUSER, PGPASSWORD, PGDATABASE and libpq's other settings, as the
# environment gives them) can log in on 127.0.0.1:5432. PGCLUSTER is Debian's wrapper's, not
# libpq's: a cluster it names that does not exist would fail the check although the login works.
test_login_answers() { env -u PGCLUSTER psql -q -X -h 127.0.0.1 -p 5432 -c 'SELECT 1' >/dev/null; }
