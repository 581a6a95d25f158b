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
start() {
  local env
  env=$("$top/scripts/pgcluster" start "$work") || return 1
  eval "$env"
}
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

# Where nothing reaps orphans (a container's first process), a postmaster
# killed outright stays a zombie, and its pid file and socket lock name it.
"$top/scripts/pgcluster" stop "$work"
bash -c 'sleep 0 & echo $! >"$1"; exec sleep 600' _ "$work/zombie" &
parent=$!
for _ in $(seq 100); do
  zpid=$(cat "$work/zombie" 2>/dev/null)
  [ -n "$zpid" ] && [ "$(sed -e 's/^.*) //' "/proc/$zpid/stat" 2>/dev/null | cut -c1)" = Z ] && break
  sleep 0.1
done
printf '%s\n%s\n' "$zpid" "$work/pgdata" >"$work/pgdata/postmaster.pid"
printf '%s\n%s\n' "$zpid" "$work/pgdata" >"$work/sock/.s.PGSQL.5432.lock"
start || { echo "a start after a zombie's leftovers failed"; fail=1; }
check "started after a zombie's leftovers" "here" "$(ask "SELECT v FROM kept")"
kill "$parent" 2>/dev/null

exit $fail
