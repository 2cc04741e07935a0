#!/usr/bin/env bash
# write_floor_test.sh FIXTUREGEN WRITE_FLOOR: the fixturegen benchmark's
# write floors write the files of a set, named and sized as fixturegen
# writes them, into a new directory and over an older set, and leave no
# temporary.
set -euo pipefail
fixturegen=$1 floor=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
listing() { (cd "$1" && find . -type f -printf '%s %P\n' | sort -k2); }
"$fixturegen" --synthetic 40 --seed 1 -o "$work/set" 2>/dev/null
listing "$work/set" >"$work/list"
"$fixturegen" --synthetic 40 --seed 2 -o "$work/older" 2>/dev/null
status=0
for mode in renamed plain; do
  "$floor" "$mode" "$work/list" "$work/$mode" 3
  if ! diff -u "$work/list" <(listing "$work/$mode"); then
    echo "write_floor_test: the $mode floor's files are not the set's" >&2
    status=1
  fi
done
"$floor" renamed "$work/list" "$work/older" 3
if ! diff -u "$work/list" <(listing "$work/older"); then
  echo "write_floor_test: the renamed floor over an older set left other files" >&2
  status=1
fi
if "$floor" 2>/dev/null; [ $? -ne 2 ]; then
  echo "write_floor_test: a floor without arguments does not exit with status 2" >&2
  status=1
fi
exit "$status"
