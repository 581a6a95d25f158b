#!/usr/bin/env bash
# Ctrl-C in a terminal while the README's "Running veksrv by hand" lines
# wait on a statement that psql runs (a submit waiting for its reply): psql
# takes the signal itself, cancels the statement and ends with its exit
# code 1, so the lines' INT trap never runs. They still say that they are
# stopping, stop their server and remove their cluster, and their last line
# says with which exit code they stopped. The lines are the README's own
# traps; a psql that stands in for the real one waits as a long statement
# does and ends as psql does, and scripts/pgcluster notes that it ran.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 0; }
work=$(mktemp -d /tmp/kes-readme-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/scripts"
cat >"$work/bin/psql" <<STUB
#!/usr/bin/env bash
trap 'echo "ERROR:  canceling statement due to user request" >&2; exit 1' INT
touch "$work/running"
sleep 60 & wait
STUB
printf '#!/bin/sh\ntouch "%s/removed"\n' "$work" >"$work/scripts/pgcluster"
chmod 755 "$work/bin/psql" "$work/scripts/pgcluster"
# The block's lines from its "pg=$(mktemp" to its last trap.
traps=$(awk '/^## Running veksrv by hand/ { on = 1; next }
             on && /^    pg=\$\(mktemp/ { take = 1 }
             take && /^    / { print substr($0, 5) }
             take && /^    trap .* TERM$/ { exit }' "$top/README.md")
grep -q "' EXIT$" <<<"$traps" && grep -q "^trap .* INT$" <<<"$traps" ||
  { echo "no traps in the README's lines:"; echo "$traps"; exit 1; }
cat >"$work/lines" <<LINES
cd $work; export PATH=$work/bin:\$PATH
( set -eu
$traps
  psql -c "CALL dispatcher.submit(38, '1000', 'cat')"
  echo "the lines went on" ); echo "lines ended with \$?"
LINES
out=$(python3 "$top/tests/scripts/ctrl_c_in_terminal.py" "$work")
fail=0
expect() {  # what, a line the terminal shows after the Ctrl-C
  grep -q -- "$2" <<<"${out#*^C}" || { echo "$1: no line \"$2\""; fail=1; }
}
[ -e "$work/running" ] || { echo "the lines never ran their psql:"; echo "$out"; exit 1; }
expect "the lines say that they stop" "^stopping: the server and the cluster go first"
expect "the last line says how they stopped" "^the lines stopped with exit code 1; cluster /tmp/kes-pg\..* removed"
expect "they stop with psql's exit code" "^lines ended with 1"
[ -e "$work/removed" ] || { echo "the cluster was not removed"; fail=1; }
if grep -q "^the lines went on" <<<"${out#*^C}"; then
  echo "the lines went on after psql"
  fail=1
fi
[ $fail -eq 0 ] || { echo "--- the terminal:"; echo "$out"; }
exit $fail
