#!/usr/bin/env bash
# The README's lines of "Text in other scripts", followed as they stand with
# the server this build made: a default server and a Cyrillic one, three
# Russian paragraphs indexed under a policy that names the set of its text,
# and found by their words in either case. They end well, with both
# servers and their cluster gone. Needs root (the lines are root's) and
# PostgreSQL's programs; skipped without them.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
veksrv=${1:-$top/build/release/dr/main/veksrv}
pgbin=${KES_PGBIN:-/usr/lib/postgresql/15/bin}
[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 0; }
[ -x "$pgbin/initdb" ] && [ -x "$veksrv" ] || { echo "no PostgreSQL programs or $veksrv: skipped"; exit 0; }
work=$(mktemp -d /tmp/kes-readme-ru.XXXXXX)
trap 'rm -rf "$work"' EXIT
lines=$(awk '/^## Text in other scripts/ { on = 1; next }
             on && /^    \($/ { take = 1 }
             take && /^    / { print substr($0, 5) }
             take && /^    \)$/ { exit }' "$top/README.md")
grep -q "^)$" <<<"$lines" && grep -q "CL8MSWIN1251" <<<"$lines" ||
  { echo "no Russian block in the README:"; echo "$lines"; exit 1; }
printf '%s\n' "${lines//build\/release\/dr\/main\/veksrv/$veksrv}" >"$work/lines"
# (a hang guard only; the output into a file, which no server the lines
# left behind would hold open)
(cd "$top" && env -u PGHOST -u PGPORT -u PGUSER -u PGDATABASE timeout 600 bash "$work/lines" \
   >"$work/out" 2>&1)
rc=$?
fail=0
[ $rc -eq 0 ] || { echo "the lines ended with $rc"; fail=1; }
for said in '| DQM         | WE8ISO8859P1' '| DQM         | CL8MSWIN1251' \
            '| {NULL,NULL,2,NULL' '| {NULL,NULL,1,NULL' '| {NULL,NULL,0,10,4,310:,' 'both servers ended'; do
  grep -qF -- "$said" "$work/out" || { echo "no line with \"$said\""; fail=1; }
done
[ $fail -eq 0 ] || { echo "--- the lines said:"; cat "$work/out"; }
exit $fail
