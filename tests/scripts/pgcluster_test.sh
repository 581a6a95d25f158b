#!/usr/bin/env bash
# scripts/pgcluster start on a folder that holds a cluster starts that
# cluster as it is, with its data: while it runs, after a stop, and after
# its server was killed.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
pgbin=${KES_PGBIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$pgbin/initdb" ]; then
  echo "no PostgreSQL binaries in $pgbin: skipped"
  exit 0
fi
work=$(mktemp -d /tmp/kes-pgcluster-test.XXXXXX)
chmod 755 "$work"
trap '"$top/scripts/pgcluster" remove "$work" >/dev/null 2>&1; rm -rf "$work"' EXIT
unset KES_PG_OWNER
fail=0
start() { eval "$("$top/scripts/pgcluster" start "$work")"; }
ask() { psql -X -q -t -A -v ON_ERROR_STOP=1 -c "$1" 2>&1; }
check() {  # what, expected, got
  [ "$2" = "$3" ] || { echo "$1: expected '$2', got '$3'"; fail=1; }
}

start || { echo "the first start failed"; exit 1; }
ask "CREATE TABLE kept (v text); INSERT INTO kept VALUES ('here')" >/dev/null
check "a new cluster" "here" "$(ask "SELECT v FROM kept")"

start || { echo "a start of a running cluster failed"; exit 1; }
check "started while it runs" "here" "$(ask "SELECT v FROM kept")"

"$top/scripts/pgcluster" stop "$work"
start || { echo "a start after a stop failed"; exit 1; }
check "started after a stop" "here" "$(ask "SELECT v FROM kept")"

# A server killed outright leaves its pid file.
kill -KILL "$(head -1 "$work/pgdata/postmaster.pid")"
while [ -n "$(ask "SELECT 1" | grep -x 1)" ]; do sleep 0.1; done
start || { echo "a start after a kill failed"; exit 1; }
check "started after a kill" "here" "$(ask "SELECT v FROM kept")"

exit $fail
