#!/usr/bin/env bash
# The README's "Setting up on a PostgreSQL of your own", followed as it
# stands on a cluster run by the machine's postgres account (its superuser
# through a socket, other logins over TCP with a password), with the
# server's line given a password that is not the login's: the server
# cannot log in, says why, and the lines end there with its exit code,
# without running the lines after it, however many lines an earlier start
# left in the log (one that completed among them). Then the lines run
# again word for word, past the login, database and install the first run
# made, to the user's first answer, 42; again while the server they
# started runs, which starts no second one; and a third time, after
# alice's answer failed (her password changed), which stops the server
# the lines started. What the lines name
# that a test cannot use is set aside: the cluster's socket folder for
# /var/run/postgresql (and PGHOST and PGPORT for psql's own default), a
# scratch folder for /var/log/kestrin, and the server this build made.
# Needs root (the lines are root's) and PostgreSQL's programs; skipped
# without them.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
veksrv=${1:-$top/build/release/dr/main/veksrv}
pgbin=${KES_PGBIN:-/usr/lib/postgresql/15/bin}
[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 0; }
id -u postgres >/dev/null 2>&1 && [ -x "$pgbin/initdb" ] && [ -x "$veksrv" ] ||
  { echo "no postgres account, PostgreSQL programs or $veksrv: skipped"; exit 0; }
work=$(mktemp -d /tmp/kes-setup-test.XXXXXX)
chmod 755 "$work"
as_pg() { runuser -u postgres -- "$@"; }
trap 'as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -m immediate stop >/dev/null 2>&1; rm -rf "$work"' EXIT
mkdir "$work/pg" && chown postgres "$work/pg"
as_pg mkdir "$work/pg/sock" && as_pg "$pgbin/initdb" -D "$work/pg/data" -U postgres --auth-local=peer --auth-host=scram-sha-256 >/dev/null ||
  { echo "initdb failed"; exit 1; }
# A port nobody uses: a start on one in use fails, and the next is tried.
port=$((20000 + $$ % 20000))
for try in $(seq 1 50); do
  as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w -o \
    "-c listen_addresses=localhost -c port=$port -c unix_socket_directories=$work/pg/sock" start >/dev/null 2>&1 && break
  port=$((port + 1))
  [ "$try" -lt 50 ] || { echo "the cluster would not start:"; cat "$work/pg/log"; exit 1; }
done
export PGHOST=$work/pg/sock PGPORT=$port
unset PGUSER PGDATABASE PGPASSWORD

# The section's block, from its "(" to its ")".
lines=$(awk '/^## Setting up on a PostgreSQL of your own/ { on = 1; next }
             on && /^    \($/ { take = 1 }
             take && /^    / { print substr($0, 5) }
             take && /^    \)$/ { exit }' "$top/README.md")
grep -q "^)$" <<<"$lines" && grep -q "PGPASSWORD=change-me KESTRIN_HOME" <<<"$lines" ||
  { echo "no set-up block in the README:"; echo "$lines"; exit 1; }
lines=${lines//\/var\/run\/postgresql/$work/pg/sock}
lines=${lines//\/var\/log\/kestrin/$work/log}
lines=${lines//build\/release\/dr\/main\/veksrv/$veksrv}
printf '%s\n' "$lines" >"$work/again"
lines=${lines//PGPASSWORD=change-me KESTRIN_HOME/PGPASSWORD=not-the-password KESTRIN_HOME}
printf '%s\n' "$lines" >"$work/lines"
mkdir "$work/log"
echo "Server startup completed (an earlier start's line)" >"$work/log/veksrv.log"

# A hang guard only: the lines end long before it.
out=$(cd "$top" && timeout 600 bash "$work/lines" 2>&1)
rc=$?
fail=0
[ $rc -ne 124 ] || { echo "the lines did not end"; fail=1; }
[ $rc -eq 3 ] || { echo "the lines ended with $rc, not the server's 3"; fail=1; }
for said in 'veksrv: .*password authentication failed for user "kestrin"' 'veksrv: the server stopped'; do
  grep -q -- "$said" <<<"$out" || { echo "no line \"$said\""; fail=1; }
done
n=$(as_pg psql -X -qAt -d postgres -c "SELECT count(*) FROM pg_roles WHERE rolname = 'alice'")
[ "$n" = 0 ] || { echo "the lines went on after the server ended"; fail=1; }
n=$(as_pg psql -X -qAt -d kestrin -c "SELECT count(*) FROM pg_namespace WHERE nspname = 'dispatcher'")
[ "$n" = 1 ] || { echo "the lines did not install the database side"; fail=1; }
[ $fail -eq 0 ] || { echo "--- the lines said:"; echo "$out"; }

# The servers registered in the database, and the servers' login's
# sessions: the lines' server has ended when both are none.
servers() {
  as_pg psql -X -qAt -d kestrin -c "SELECT (SELECT count(*) FROM draserm.server) + (SELECT count(*)
    FROM pg_stat_activity WHERE usename = 'kestrin')" 2>/dev/null
}
gone() {
  local i
  for i in $(seq 1 1200); do
    [ "$(servers)" = 0 ] && return 0
    sleep 0.1
  done
  return 1
}

# Again, as the README has it: everything the first run made is there.
# (Into a file: the server the lines leave running holds their output
# open, which a command substitution would wait on.)
(cd "$top" && timeout 600 bash "$work/again" >"$work/again.out" 2>&1)
rc=$?
again=$(cat "$work/again.out")
[ $rc -eq 0 ] || { echo "the lines run again ended with $rc:"; echo "$again"; fail=1; }
grep -q '{NULL,NULL,42' <<<"$again" || { echo "no answer 42 the second time:"; echo "$again"; fail=1; }
grep -q 'already exists' <<<"$again" && { echo "the second run made again what was there:"; echo "$again"; fail=1; }
# Once more while the server they started runs: no second server is
# started beside it, into the same log; the lines go on with that one.
(cd "$top" && timeout 600 bash "$work/again" >"$work/more.out" 2>&1)
rc=$?
more=$(cat "$work/more.out")
[ $rc -eq 0 ] || { echo "the lines run while their server runs ended with $rc:"; echo "$more"; fail=1; }
grep -q "a server of $work/log/veksrv.log runs already: it is not started again" <<<"$more" ||
  { echo "no word of the server that runs:"; echo "$more"; fail=1; }
grep -q '{NULL,NULL,42' <<<"$more" || { echo "no answer 42 from the server that runs:"; echo "$more"; fail=1; }
n=$(as_pg psql -X -qAt -d kestrin -c "SELECT count(*) FROM draserm.server")
[ "$n" = 1 ] || { echo "$n servers registered, not 1"; fail=1; }
# The server they left running is stopped by the shutdown command.
as_pg psql -X -qAt -d kestrin -c "CALL dispatcher.submit(21)" >/dev/null || fail=1
gone || { echo "the server the lines started did not end"; fail=1; }

# A third time, with alice's password no longer the one the lines give:
# her command fails, and the server the lines started is stopped.
as_pg psql -X -q -d kestrin -c "ALTER ROLE alice PASSWORD 'not-hers'" || fail=1
(cd "$top" && timeout 600 bash "$work/again" >"$work/third.out" 2>&1)
rc=$?
third=$(cat "$work/third.out")
[ $rc -ne 0 ] || { echo "the lines ended well without alice's password"; fail=1; }
grep -q 'password authentication failed for user "alice"' <<<"$third" ||
  { echo "no word of alice's password:"; echo "$third"; fail=1; }
gone || { echo "the lines left their server running after a failure"; fail=1; }
exit $fail
