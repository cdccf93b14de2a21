#!/usr/bin/env bash
# Demonstration: encrypt the sample files into a temporary folder, decrypt
# them back and compare, with kobalt's own console output shown.
# Usage: examples/demo.sh [path/to/kobalt]
set -euo pipefail
kobalt=$(realpath "${1:-build/kobalt}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$here"/samples/* "$work"/
cd "$work"
mkdir vault plain stream

# Runs kobalt with the arguments shown, then its exit status.
run() {
  printf '\n$ kobalt'
  local arg
  for arg in "$@"; do printf " '%s'" "$arg"; done
  printf '\n'
  local status=0
  "$kobalt" "$@" || status=$?
  printf '[exit status %d]\n' "$status"  # kobalt's output ends with a line break
  return "$status"
}

# True when `copy` is `original` followed by at most seven fill bytes 0x1A
# that complete the last 8-byte block.
matches_with_fill() {
  local original=$1 copy=$2
  local size padded
  size=$(stat -c %s "$original")
  padded=$(( (size + 7) / 8 * 8 ))
  [ "$(stat -c %s "$copy")" -eq "$padded" ] || return 1
  cmp -s -n "$size" "$original" "$copy" || return 1
  [ "$(tail -c +"$((size + 1))" "$copy" | tr -d '\032' | wc -c)" -eq 0 ]
}

echo "== kobalt without arguments shows its usage (status 1)"
run || true

echo
echo "== every sample encrypted in CBC under a keyphrase into the folder vault/"
run '*.*' 'vault/' '/K:correct horse battery' /E /M:CBC
ls -l vault

echo
echo "== decrypted again into plain/"
run 'vault/*' 'plain/' '/K:correct horse battery' /D /M:CBC
for f in *.*; do
  if matches_with_fill "$f" "plain/$f"; then
    echo "$f: plain/$f matches (the last block keeps its fill bytes 0x1A)"
  else
    echo "$f: plain/$f DIFFERS" >&2
    exit 1
  fi
done

echo
echo "== 8-bit CFB with a hex key and an own vector: the length stays; brief mode"
run '*.txt' 'stream/*.cfb' /K:01-23-45-67-89-AB-CD-EF /V:10-32-54-76-98-ba-dc-fe /E /M:CFB8 /B
run 'stream/*.cfb' 'stream/*.txt' /K:01-23-45-67-89-AB-CD-EF /V:10-32-54-76-98-ba-dc-fe /D /M:CFB8 /B
for f in *.txt; do
  if cmp -s "$f" "stream/$f"; then echo "$f: 8-bit CFB round trip is exact"; else echo "$f: DIFFERS" >&2; exit 1; fi
done
if command -v openssl >/dev/null 2>&1 &&
   openssl enc -d -des-cfb8 -nopad -K 0123456789abcdef -iv 1032547698badcfe \
     -provider legacy -provider default -in stream/notes.cfb -out stream/notes.openssl 2>/dev/null; then
  if cmp -s notes.txt stream/notes.openssl; then
    echo "notes.txt: openssl enc -d -des-cfb8 decrypts kobalt's file too"
  fi
fi

echo
echo "== /S: encrypt a scratch copy and securely erase the source"
cp sales.csv scratch.csv
run scratch.csv vault/scratch.enc /K:01-23-45-67-89-AB-CD-EF /E /M:OFB /S
[ ! -e scratch.csv ] && echo "scratch.csv is gone; vault/scratch.enc holds it"

echo
echo "== refused before any file is touched: two sources, one destination"
run '*.txt' 'vault/one.enc' /K:01-23-45-67-89-AB-CD-EF /E /S || true
ls *.txt
