#!/usr/bin/env bash
# db/install on a cluster that lacks the servers' login, or their database,
# or whose database another role owns: one line that says what an
# administrator makes first, and nothing made. Needs the private cluster
# of the tests (PGHOST and the rest set); skipped without one.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${PGHOST:-}" ] || { echo "no database cluster: skipped"; exit 0; }
ask() { psql -X -qAt -U postgres -d postgres -c "$1"; }
n=kt_$$_inst
trap 'ask "DROP DATABASE IF EXISTS ${n}_db" >/dev/null 2>&1' EXIT
fail=0
check() {  # what, the line expected, the environment of the install
  local what=$1 says=$2 out rc
  shift 2
  out=$(env "$@" "$top/db/install" 2>&1 >/dev/null)
  rc=$?
  [ $rc -ne 0 ] || { echo "$what: the install went on"; fail=1; }
  [ "$(wc -l <<<"$out")" -eq 1 ] || { echo "$what: not one line:"; echo "$out"; fail=1; }
  grep -qF -- "$says" <<<"$out" || { echo "$what: no \"$says\" in:"; echo "$out"; fail=1; }
}
check "no login" \
  "db/install: the servers' login ${n}_login does not exist: an administrator makes it and its database first (CREATE ROLE ${n}_login LOGIN PASSWORD '...'; CREATE DATABASE ${n}_login OWNER ${n}_login)" \
  -u PGDATABASE PGUSER=${n}_login
check "no database" \
  "db/install: database ${n}_db does not exist: an administrator makes it, owned by the servers' login (CREATE DATABASE ${n}_db OWNER $PGUSER)" \
  PGDATABASE=${n}_db
ask "CREATE DATABASE ${n}_db" >/dev/null
check "the database an administrator's" \
  "db/install: database ${n}_db belongs to postgres, not to the servers' login $PGUSER: an administrator gives it to the login (ALTER DATABASE ${n}_db OWNER TO $PGUSER)" \
  PGDATABASE=${n}_db
[ "$(psql -X -qAt -U postgres -d ${n}_db -c "SELECT count(*) FROM pg_namespace WHERE nspname = 'dispatcher'")" = 0 ] ||
  { echo "the install made its schemas"; fail=1; }
exit $fail
