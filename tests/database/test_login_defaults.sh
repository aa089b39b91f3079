#!/usr/bin/env bash
# The scripts (scripts/env.sh) and CTest (tests/test_login.cmake) give the test login the same
# defaults, each only for a setting the environment leaves unset or empty.
#   test_login_defaults.sh SOURCE_DIR
set -uo pipefail
root="$1"
failed=0
names=(PGUSER PGPASSWORD PGDATABASE PGCONNECT_TIMEOUT)
unset_all=()
for name in "${names[@]}"; do unset_all+=(-u "$name"); done

# The four settings as each reader leaves them, one line "user|password|database|timeout".
by_scripts() {
  env "${unset_all[@]}" "$@" bash -c 'source "$1/scripts/env.sh" &&
    echo "$PGUSER|$PGPASSWORD|$PGDATABASE|$PGCONNECT_TIMEOUT"' _ "$root"
}
by_ctest() {
  local script
  script="$(mktemp)"
  printf '%s\n' "include(\"$root/tests/test_login.cmake\")" \
    'message("$ENV{PGUSER}|$ENV{PGPASSWORD}|$ENV{PGDATABASE}|$ENV{PGCONNECT_TIMEOUT}")' >"$script"
  env "${unset_all[@]}" "$@" cmake -P "$script" 2>&1
  rm -f "$script"
}

check() {
  local what="$1" expected="$2"
  shift 2
  local reader got
  for reader in by_scripts by_ctest; do
    got="$("$reader" "$@")"
    [ "$got" = "$expected" ] || { echo "FAIL: $what ($reader): got '$got', want '$expected'"; failed=1; }
  done
}

check "nothing given" "test|test|test|10"
check "a login of its own" "alice|pa=ss word|trading|3" \
  PGUSER=alice "PGPASSWORD=pa=ss word" PGDATABASE=trading PGCONNECT_TIMEOUT=3
check "empty counts as unset" "test|secret|test|10" PGUSER= PGPASSWORD=secret PGDATABASE=

exit "$failed"
