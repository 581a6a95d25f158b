#!/usr/bin/env bash
# A crash of the database (its postmaster killed outright, then started
# again, which recovers it) leaves the hand-off's tables empty, for they
# are not logged: with no install run, a server started again serves, and
# a command costs the transaction ids it cost before. Runs its own
# cluster, and the servers under their account (root); skipped without.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
veksrv=${1:-$top/build/release/dr/main/veksrv}
pgbin=${KES_PGBIN:-/usr/lib/postgresql/15/bin}
[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 0; }
[ -x "$pgbin/initdb" ] && [ -x "$veksrv" ] || { echo "no PostgreSQL programs or $veksrv: skipped"; exit 0; }
work=$(mktemp -d /tmp/kes-crash-test.XXXXXX)
chmod 755 "$work"
srv=
trap '[ -n "$srv" ] && kill "$srv" 2>/dev/null; "$top/scripts/pgcluster" remove "$work" >/dev/null 2>&1; rm -rf "$work"' EXIT
unset KES_PG_OWNER PGHOST PGPORT PGUSER PGDATABASE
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
"$top/scripts/server-account" setup >/dev/null
mkdir -p "$work/logs"
"$top/scripts/server-account" give "$work/logs" >/dev/null
export KESTRIN_HOME=$top VEK73=$(dirname "$(dirname "$(dirname "$veksrv")")")
serve() {  # starts a server and waits until it answers
  "$top/scripts/server-account" run "$veksrv" -user "$PGUSER@$PGDATABASE" \
    -logfile "$work/logs/srv$1.log" >"$work/srv$1.out" 2>&1 &
  srv=$!
  for _ in $(seq 600); do
    [ "$(ask "CALL dispatcher.submit(201, '2', '40')" 2>/dev/null | cut -d'|' -f2)" = 101 ] && return 0
    sleep 0.1
  done
  echo "server $1 never answered:"; cat "$work/srv$1.out"; return 1
}
# The transaction ids 30 no-ops cost, one after another.
ids() {
  local x0 x1
  x0=$(ask "SELECT pg_current_xact_id()")
  for _ in $(seq 30); do ask "CALL dispatcher.submit(201, '2', '40')" >/dev/null; done
  x1=$(ask "SELECT pg_current_xact_id()")
  echo $((x1 - x0 - 1))
}

start || { echo "the cluster did not start"; exit 1; }
"$top/db/install" >"$work/install.out" 2>&1 || { cat "$work/install.out"; exit 1; }
serve 1 || exit 1
before=$(ids)

kill -KILL "$(head -1 "$work/pgdata/postmaster.pid")"
wait "$srv" 2>/dev/null
srv=
start || { echo "the cluster did not start after the crash"; exit 1; }
check "the hand-off's rows after the crash" "0" "$(ask "SELECT count(*) FROM dispatcher.hold")"
serve 2 || exit 1
after=$(ids)
[ "$after" -le $((before + before / 10 + 3)) ] ||
  { echo "30 no-ops cost $before transaction ids before the crash and $after after"; fail=1; }
check "line rows left" "0" "$(ask "SELECT count(*) FROM dispatcher.hold WHERE slot = -1")"
check "the shutdown" "101" "$(ask "CALL dispatcher.submit(21)" | cut -d'|' -f2)"
wait "$srv"
srv=
exit $fail
