#!/usr/bin/env bash
# scripts/pgcluster lets each local account into its cluster as its own
# roles only: the calling account as the superuser, as the servers' login
# and as the roles it is allowed; the servers' account as the servers' login
# and nothing else; any other account not at all. Other accounts are tried
# only when the caller is root, who alone can take them on.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
pgbin=${KES_PGBIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$pgbin/initdb" ]; then
  echo "no PostgreSQL binaries in $pgbin: skipped"
  exit 0
fi
work=$(mktemp -d /tmp/kes-pgaccess-test.XXXXXX)
chmod 755 "$work"
trap '"$top/scripts/pgcluster" remove "$work" >/dev/null 2>&1; rm -rf "$work"' EXIT
unset KES_PG_OWNER
env=$("$top/scripts/pgcluster" start "$work") || { echo "the cluster did not start"; exit 1; }
eval "$env"
fail=0
check() {  # what, expected, got
  [ "$2" = "$3" ] || { echo "$1: expected '$2', got '$3'"; fail=1; }
}
# "in" when the account (- for the caller) logs in as the role, else "out".
login() {
  local out
  local ask=("$pgbin/psql" -X -At -h "$PGHOST" -p "$PGPORT" -U "$2" -d postgres -c "SELECT current_user")
  if [ "$1" = - ]; then
    out=$("${ask[@]}" 2>&1)
  else
    out=$(cd / && HOME=/ setpriv --reuid="$1" --regid="$(id -g "$1")" --init-groups -- "${ask[@]}" 2>&1)
  fi
  if [ "$out" = "$2" ]; then echo in; else echo out; fi
}

"$pgbin/psql" -X -q -h "$PGHOST" -p "$PGPORT" -U postgres -d postgres \
  -c "CREATE ROLE kes_alice LOGIN" -c "CREATE ROLE kes_bob LOGIN" || { echo "no roles made"; exit 1; }
check "the caller as postgres" in "$(login - postgres)"
check "the caller as the servers' login" in "$(login - "$PGUSER")"
check "the caller as a role it was not allowed" out "$(login - kes_alice)"
"$top/scripts/pgcluster" allow kes_alice || { echo "allow failed"; exit 1; }
check "the caller as a role it was allowed" in "$(login - kes_alice)"
check "the caller as another role" out "$(login - kes_bob)"

if [ "$(id -u)" -eq 0 ]; then
  "$top/scripts/server-account" setup
  acct=$("$top/scripts/server-account" name)
  check "the servers' account as the servers' login" in "$(login "$acct" "$PGUSER")"
  for role in postgres kes_alice kes_bob; do
    check "the servers' account as $role" out "$(login "$acct" "$role")"
  done
  for role in postgres "$PGUSER" kes_alice kes_bob; do
    check "nobody as $role" out "$(login nobody "$role")"
  done
else
  echo "not root: other accounts not tried"
fi
exit $fail
