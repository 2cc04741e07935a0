#!/usr/bin/env bash
# What a shell user would write for the dependency table of a directory of
# objects: `nm -u` for each object's needs, `readelf -r` for the symbols its
# __ksymtab relocations name, then sort and join on the symbol.
# Prints "symbol<TAB>needed by<TAB>exported by", one line per need or export.
set -euo pipefail
dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$dir"/*.o; do nm -A -u "$f"; done |
  awk '{ sub(/:$/, "", $1); n = split($1, p, "/"); m = p[n]; sub(/\.o$/, "", m); print $NF "\t" m }' |
  sort >"$work/needs"

for f in "$dir"/*.o; do echo "== $f"; readelf -rW "$f"; done |
  awk '/^== / { n = split($2, p, "/"); m = p[n]; sub(/\.o$/, "", m); next }
       /^Relocation section/ { in_ksymtab = ($3 == "'"'"'.rela__ksymtab'"'"'"); next }
       in_ksymtab && NF >= 5 && $1 ~ /^[0-9a-f]+$/ { print $5 "\t" m }' |
  sort >"$work/exports"

join -t "$(printf '\t')" -a 1 -a 2 -e - -o 0,1.2,2.2 "$work/needs" "$work/exports"
