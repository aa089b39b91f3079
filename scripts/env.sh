# Sourced by the scripts: the PostgreSQL test login and where builds go.
export PGUSER="${PGUSER:-test}"
export PGPASSWORD="${PGPASSWORD:-test}"
export PGDATABASE="${PGDATABASE:-test}"
# A server that accepts connections but never answers must not hang the tests.
export PGCONNECT_TIMEOUT="${PGCONNECT_TIMEOUT:-10}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ROOT
