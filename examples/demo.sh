#!/usr/bin/env bash
# Demonstration: encrypt the sample files into a temporary folder, decrypt
# them back and compare. Usage: examples/demo.sh path/to/kobalt
set -euo pipefail
kobalt=$(realpath "${1:-build/kobalt}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$here"/samples/* "$work"/
cd "$work"
mkdir vault plain

echo "== kobalt without arguments"
"$kobalt" || true
echo
echo "== encrypting the samples"
"$kobalt" '*.txt' 'vault/*.enc' '/K:correct horse battery' /E /M:CBC || true
echo
echo "== decrypting them again"
"$kobalt" 'vault/*.enc' 'plain/*.txt' '/K:correct horse battery' /D /M:CBC || true
echo
for f in *.txt; do
  if [ -f "plain/$f" ] && cmp -s <(tr -d '\032' < "plain/$f") "$f"; then
    echo "$f: decrypted copy matches (fill bytes 0x1A removed for the comparison)"
  else
    echo "$f: no decrypted copy yet"
  fi
done
