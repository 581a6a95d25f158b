#!/usr/bin/env bash
# Ctrl-C in a terminal while db/install runs a file: db/install says where
# it stops, and lines pasted into the terminal that ran it (as the README's
# are, in parentheses, with an INT trap of their own) stop at once too,
# saying so, and never go on after it. A psql that stands in for the real
# one (no database is needed) waits as a long statement does, and ends as
# psql does when Ctrl-C cancels its statement: with an exit code, not by
# the signal. The terminal is a pseudo-terminal; the signal is sent once
# that psql runs.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 0; }
work=$(mktemp -d /tmp/kes-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/psql" <<EOF
#!/usr/bin/env bash
# The install's first question (are its login and database there?) is
# answered at once, with nothing missing.
case " \$* " in *" template1 "*) exit 0 ;; esac
trap 'exit 3' INT
touch "$work/running"
sleep 60 & wait
EOF
chmod 755 "$work/bin/psql"
cat >"$work/lines" <<EOF
export PATH=$work/bin:\$PATH
( set -eu
  trap 'echo "stopping: the lines end" >&2; exit 130' INT
  $top/db/install
  echo "the lines went on" ); echo "lines ended with \$?"
EOF
out=$(python3 "$top/tests/scripts/ctrl_c_in_terminal.py" "$work")
fail=0
expect() {  # what, a line the terminal shows after the Ctrl-C
  grep -q -- "$2" <<<"${out#*^C}" || { echo "$1: no line \"$2\""; fail=1; }
}
[ -e "$work/running" ] || { echo "db/install never ran its psql:"; echo "$out"; exit 1; }
expect "db/install says where it stops" "^stopping: db/install ends at 00_roles.sql: run it again"
expect "the lines say that they stop" "^stopping: the lines end"
expect "the lines stop with exit code 130" "^lines ended with 130"
if grep -q "^the lines went on" <<<"${out#*^C}"; then
  echo "the lines went on after db/install"
  fail=1
fi
[ $fail -eq 0 ] || { echo "--- the terminal:"; echo "$out"; }
exit $fail
