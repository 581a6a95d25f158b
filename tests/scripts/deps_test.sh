#!/usr/bin/env bash
# scripts/deps on a machine without sudo, run by a user who is not root: it
# names the missing packages and stops, calling neither sudo nor apt-get.
# Run by root while another package manager holds the lock: it says once
# that it waits, and goes on once the lock is free; a lock that stays
# held ends it after its bounded wait, saying to run it again.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/bin"
cp "$top/scripts/deps" "$work/scripts/deps"
printf '# test list\nkes-missing-one\nkes-missing-two\n' >"$work/scripts/packages.txt"
# Stand-ins: no package is installed, the user is not root, apt-get notes
# that it ran. No sudo on the path.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
printf '#!/bin/sh\ntouch "%s/apt-ran"\n' "$work" >"$work/bin/apt-get"
chmod +x "$work/bin/"*
for tool in bash grep cat dirname touch; do ln -s "$(command -v $tool)" "$work/bin/$tool"; done
out=$(PATH="$work/bin" "$work/bin/bash" "$work/scripts/deps" 2>&1)
rc=$?
fail=0
[ $rc -ne 0 ] || { echo "deps went on without sudo"; fail=1; }
echo "$out" | grep -q "apt-get install kes-missing-one kes-missing-two" ||
  { echo "not told what to install: $out"; fail=1; }
! echo "$out" | grep -q "not found" || { echo "called what is not there: $out"; fail=1; }
[ ! -e "$work/apt-ran" ] || { echo "apt-get ran"; fail=1; }

# As root: apt-get answers as it does while another holds the lock, the
# first `locked` times it is called (a count it keeps); sleep returns at
# once.
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
cat >"$work/bin/apt-get" <<STUB
#!/usr/bin/env bash
n=0
[ -f "$work/calls" ] && read -r n <"$work/calls"
echo \$((n + 1)) >"$work/calls"
read -r locked <"$work/locked"
if [ \$n -lt \$locked ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 99 (unattended-upgr)" >&2
  exit 100
fi
STUB
printf '#!/bin/sh\n' >"$work/bin/sleep"
chmod +x "$work/bin/"*
ln -s "$(command -v env)" "$work/bin/env"
for c in "2 0 4" "1000 1 121"; do
  read -r locked wantrc calls <<<"$c"
  echo "$locked" >"$work/locked"
  rm -f "$work/calls"
  out=$(PATH="$work/bin" "$work/bin/bash" "$work/scripts/deps" 2>&1)
  rc=$?
  read -r n <"$work/calls"
  [ $((rc != 0)) -eq "$wantrc" ] || { echo "locked $locked times: exit code $rc: $out"; fail=1; }
  [ "$n" = "$calls" ] || { echo "locked $locked times: apt-get called $n times, not $calls"; fail=1; }
  [ "$(grep -c "waiting for it, at most 10 minutes" <<<"$out")" = 1 ] ||
    { echo "locked $locked times: not said once that it waits: $out"; fail=1; }
  if [ "$wantrc" = 1 ]; then
    grep -q "run this again once it is done" <<<"$out" || { echo "not told to run it again: $out"; fail=1; }
  fi
done
exit $fail
