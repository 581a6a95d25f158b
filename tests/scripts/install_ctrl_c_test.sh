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
out=$(python3 - "$work" <<'EOF'
import os, pty, select, sys, time
work = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
seen = b""
def read_until(done, limit):
    global seen
    end = time.time() + limit
    while not done() and time.time() < end:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
os.write(fd, open(work + "/lines", "rb").read())
read_until(lambda: os.path.exists(work + "/running"), 60)
mark = len(seen)
os.write(fd, b"\x03")
read_until(lambda: b"lines ended with " in seen[mark:], 60)
os.write(fd, b"exit\n")
read_until(lambda: False, 0.5)
sys.stdout.write(seen.decode(errors="replace"))
EOF
)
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
