#!/usr/bin/env bash
# File-level benchmark with public tools: kobalt against `openssl enc` on the
# same 64 MiB file, same key and vector, runs alternating, median times; then
# batches of files against a shell loop of `openssl enc` and against kobalt
# held to one processor (taskset -c 0), wall and CPU time side by side.
# Usage: bench/files.sh path/to/kobalt [runs] [path/to/earlier/kobalt]
# An earlier kobalt (for instance one built from an older commit) is timed on
# the batches too, on one processor.
set -euo pipefail
kobalt=$(realpath "${1:-build/kobalt}")
runs=${2:-5}
earlier=${3:+$(realpath "$3")}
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

# ---- Batches ----------------------------------------------------------------
# "wall user system" seconds of one run of a shell snippet.
cpu_once() { /usr/bin/time -f '%e %U %S' bash -c "$1" 2>&1 > /dev/null | tail -n 1; }
# Runs the snippets in turn, `runs` times; prints one line per snippet with
# the medians of wall, user and system time.
race_cpu() {
  local i j out
  local -a results=()
  for ((i = 0; i < runs; i++)); do
    for ((j = 1; j <= $#; j++)); do
      out=$(cpu_once "${!j}")
      results+=("$j $out")
    done
  done
  for ((j = 1; j <= $#; j++)); do
    local w u s
    w=$(printf '%s\n' "${results[@]}" | awk -v k="$j" '$1 == k { print $2 }' | median)
    u=$(printf '%s\n' "${results[@]}" | awk -v k="$j" '$1 == k { print $3 }' | median)
    s=$(printf '%s\n' "${results[@]}" | awk -v k="$j" '$1 == k { print $4 }' | median)
    echo "$w $u $s"
  done
}

batch() {
  local count=$1 size=$2 folder=batch-$1x$2
  rm -rf "$folder" && mkdir -p "$folder/in" "$folder/out"
  for ((i = 0; i < count; i++)); do head -c "$size" /dev/urandom > "$folder/in/f$i.dat"; done
  echo "$folder"
}

echo
echo "batches, encryption (processors allowed: $(nproc); median of $runs; wall, user and system seconds)"
printf '%-24s %-26s %8s %8s %8s %10s\n' "batch" "program" "wall" "user" "system" "vs all"
for spec in "100 1048576 100 x 1 MiB" "1000 4096 1000 x 4 KiB"; do
  read -r count size label_a label_b label_c label_d <<< "$spec"
  folder=$(batch "$count" "$size")
  for mode in CBC ECB; do
    lower=$(echo "$mode" | tr 'A-Z' 'a-z')
    all="cd $folder && '$kobalt' 'in/*.dat' 'out/*.enc' /K:$key_text /V:$iv_text /M:$mode /E /B"
    one="cd $folder && taskset -c 0 '$kobalt' 'in/*.dat' 'out/*.enc' /K:$key_text /V:$iv_text /M:$mode /E /B"
    loop="cd $folder && for f in in/*.dat; do ${openssl_enc[*]} -des-$lower -e -in \$f -out out/\$(basename \$f .dat).ossl; done"
    names=("kobalt, every processor" "kobalt, taskset -c 0" "openssl enc, shell loop")
    snippets=("$all" "$one" "$loop")
    if [ -n "$earlier" ]; then
      names+=("earlier kobalt, -c 0")
      snippets+=("cd $folder && taskset -c 0 '$earlier' 'in/*.dat' 'out/*.enc' /K:$key_text /V:$iv_text /M:$mode /E /B")
    fi
    mapfile -t lines < <(race_cpu "${snippets[@]}")
    read -r base _ <<< "${lines[0]}"
    for ((k = 0; k < ${#names[@]}; k++)); do
      read -r w u s <<< "${lines[$k]}"
      printf '%-24s %-26s %8.3f %8.3f %8.3f %10.2f\n' "$label_a $label_b $label_c $label_d $mode" "${names[$k]}" \
        "$w" "$u" "$s" "$(echo "$w / $base" | bc -l)"
    done
  done
  rm -rf "$folder"
done

echo
echo "peak memory (maximum resident set size), CBC encrypt /B:"
for size_mib in 64 1024; do
  head -c $((size_mib * 1024 * 1024)) /dev/zero > big.bin
  kib=$( { /usr/bin/time -f '%M' "$kobalt" big.bin big.out "/K:$key_text" /M:CBC /E /B > /dev/null; } 2>&1 | tail -n 1)
  printf '  %5d MiB file: %6.1f MiB\n' "$size_mib" "$(echo "$kib / 1024" | bc -l)"
  rm -f big.bin big.out
done
folder=$(batch 1000 65536)
kib=$( { cd "$folder" && /usr/bin/time -f '%M' "$kobalt" 'in/*.dat' 'out/*.enc' "/K:$key_text" /M:CBC /E /B > /dev/null; } 2>&1 | tail -n 1)
printf '  batch of 1000 x 64 KiB: %6.1f MiB\n' "$(echo "$kib / 1024" | bc -l)"
rm -rf "$folder"
