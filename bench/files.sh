#!/usr/bin/env bash
# File-level benchmark with public tools: kobalt against `openssl enc` on the
# same 64 MiB file, same key and vector, runs alternating, median times.
# Usage: bench/files.sh path/to/kobalt [runs]
set -euo pipefail
kobalt=$(realpath "${1:-build/kobalt}")
runs=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/kobalt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

key_text=13-34-57-79-9b-bc-df-f1          # odd parity, not weak
key_hex=133457799bbcdff1
iv_text=5c-a3-e1-07-9d-4b-f2-68
iv_hex=5ca3e1079d4bf268
openssl_enc=(openssl enc -provider legacy -provider default -nopad -K "$key_hex" -iv "$iv_hex")

head -c $((64 * 1024 * 1024)) /dev/urandom > data.bin

now() { date +%s.%N; }
# seconds taken by one run of the given command line (a shell snippet)
time_once() { local t0 t1; t0=$(now); bash -c "$1" > /dev/null 2>&1; t1=$(now); echo "$t1 - $t0" | bc -l; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs two commands alternately, prints "median_a median_b".
race() {
  local a=() b=() i
  for ((i = 0; i < runs; i++)); do
    a+=("$(time_once "$1")")
    b+=("$(time_once "$2")")
  done
  printf '%s %s\n' "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)"
}

row() { printf '%-34s %10.3f s %10.3f s %8.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"; }
mbps() { echo "64 * 1048576 / $1 / 1000000" | bc -l; }

printf '%-34s %12s %12s %8s %12s\n' "64 MiB file" "kobalt" "openssl" "ratio" "kobalt MB/s"
for mode in CBC ECB CFB8; do
  lower=$(echo "$mode" | tr 'A-Z' 'a-z')
  for dir in E D; do
    if [ "$dir" = E ]; then flag=-e; name=encrypt; else flag=-d; name=decrypt; fi
    k="'$kobalt' data.bin out.k /K:$key_text /V:$iv_text /M:$mode /$dir /B"
    o="${openssl_enc[*]} -des-$lower $flag -in data.bin -out out.o"
    read -r tk to < <(race "$k" "$o")
    printf '%-34s %10.3f s %10.3f s %8.2f %12.1f\n' "$mode $name" "$tk" "$to" "$(echo "$tk / $to" | bc -l)" "$(mbps "$tk")"
  done
done

echo
printf '%-34s %12s %12s %8s\n' "block counter, CBC encrypt" "counter" "/B" "ratio"
brief="'$kobalt' data.bin out.k /K:$key_text /M:CBC /E /B"
counted="'$kobalt' data.bin out.k /K:$key_text /M:CBC /E"
read -r tc tb < <(race "$counted > /dev/null" "$brief > /dev/null")
row "stdout to /dev/null" "$tc" "$tb"
read -r tc tb < <(race "$counted | cat > /dev/null" "$brief | cat > /dev/null")
row "stdout to a pipe" "$tc" "$tb"

echo
echo "peak memory (maximum resident set size), CBC encrypt /B:"
for size_mib in 64 1024; do
  head -c $((size_mib * 1024 * 1024)) /dev/zero > big.bin
  kib=$( { /usr/bin/time -f '%M' "$kobalt" big.bin big.out "/K:$key_text" /M:CBC /E /B > /dev/null; } 2>&1 | tail -n 1)
  printf '  %5d MiB file: %6.1f MiB\n' "$size_mib" "$(echo "$kib / 1024" | bc -l)"
  rm -f big.bin big.out
done
