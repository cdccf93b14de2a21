#!/usr/bin/env bash
# The whole program against its floors, on tmpfs: every figure is the median
# of interleaved runs (wall, user and system time) and is given as a ratio
# to its floor, and every output timed is checked.
#
#   one file of 256 MiB, ECB encryption and CBC decryption   floor: cp of the file
#   one file of 256 MiB, CBC encryption (a serial mode)      floor: the engine's own
#       time over the same bytes in memory (bench_file_engine time); openssl enc beside
#   100 x 1 MiB, CBC encryption, every processor and taskset -c 0
#                                                  against: the same bytes as one file on one processor
#   1,000 x 4 KiB, CBC encryption, every processor    against: the same bytes as one file on one processor
#   10,000 x 1 KiB, CBC encryption                    floor: cp -r of the folder
#   peak memory (maximum resident set) for one file of 1 GiB
#
# Outputs: a single file's reference is made once by `openssl enc -nopad`
# over the source completed with 0x1A to whole blocks; a batch's first
# outputs are checked against libcrypto (bench_file_engine check); every
# timed run must then give the same bytes.
#
# Usage: bench/files.sh path/to/kobalt [runs]          (runs: default 5)
# Environment:
#   KOBALT_EARLIER      a second kobalt binary (main's, say), timed beside
#                       the first in every case, interleaved
#   KOBALT_BENCH_DIR    where the files go (default /dev/shm; should be tmpfs)
#   KOBALT_BENCH_TOOLS  the folder of bench_file_engine (default: bench/ beside
#                       the kobalt binary)
#   KOBALT_LARGE_MIB    the size of the one file (default 256)
set -euo pipefail
kobalt=$(realpath "${1:-build/kobalt}")
runs=${2:-5}
earlier=${KOBALT_EARLIER:+$(realpath "$KOBALT_EARLIER")}
tools=${KOBALT_BENCH_TOOLS:-$(dirname "$kobalt")/bench}
engine=$tools/bench_file_engine
large_mib=${KOBALT_LARGE_MIB:-256}
if [[ ! -x $engine ]]; then
  echo "files.sh: $engine is missing (a build with -DKOBALT_BENCH=ON and libcrypto)" >&2
  exit 2
fi
work=$(mktemp -d "${KOBALT_BENCH_DIR:-/dev/shm}/kobalt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

key_text=13-34-57-79-9b-bc-df-f1          # odd parity, not weak
key_hex=133457799bbcdff1
iv_text=5c-a3-e1-07-9d-4b-f2-68
iv_hex=5ca3e1079d4bf268
openssl_enc=(openssl enc -provider legacy -provider default -nopad -K "$key_hex" -iv "$iv_hex")

echo "kobalt: $kobalt${earlier:+; earlier: $earlier}"
echo "files on $(stat -f -c %T .) ($work); $(nproc) processors; median of $runs interleaved runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# "wall user system" seconds of one run of the command given.
measure() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" > /dev/null 2> /dev/null; } 2>&1
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

fail() {
  echo "files.sh: $*" >&2
  exit 1
}

# A contender: a label, how to clear its output before a run (a shell
# snippet), the command (the name of an array), and how to check its output
# after (a shell snippet that fails when it differs).
labels=()
clears=()
commands=()
checks=()
contender() {
  labels+=("$1")
  clears+=("$2")
  commands+=("$3")
  checks+=("$4")
}
reset_contenders() { labels=(); clears=(); commands=(); checks=(); }

# Runs every contender `runs` times, in turn (the order reversed every other
# round); fills medians[i] with "wall user system".
medians=()
race() {
  local round i k w u s n=${#labels[@]}
  local -a walls users systems command
  for ((i = 0; i < n; i++)); do walls[i]=""; users[i]=""; systems[i]=""; done
  for ((round = 0; round < runs; round++)); do
    for ((k = 0; k < n; k++)); do
      i=$(( round % 2 ? n - 1 - k : k ))
      eval "${clears[i]}"
      eval "command=(\"\${${commands[i]}[@]}\")"
      read -r w u s < <(measure "${command[@]}")
      eval "${checks[i]}" || fail "${labels[i]}: the output differs from the reference"
      walls[i]+="$w "; users[i]+="$u "; systems[i]+="$s "
    done
  done
  medians=()
  for ((i = 0; i < n; i++)); do
    medians[i]="$(tr ' ' '\n' <<< "${walls[i]}" | grep . | median) $(tr ' ' '\n' <<< "${users[i]}" | grep . | median) $(tr ' ' '\n' <<< "${systems[i]}" | grep . | median)"
  done
}

# Prints the race's rows, each with its ratio to the wall time of row `floor`.
table() {
  local title=$1 floor=$2 i
  read -r floor_wall _ <<< "${medians[floor]}"
  printf '\n%-44s %9s %8s %8s %9s\n' "$title" "wall s" "user s" "sys s" "vs floor"
  for ((i = 0; i < ${#labels[@]}; i++)); do
    read -r w u s <<< "${medians[i]}"
    printf '%-44s %9.3f %8.3f %8.3f %9s\n' "${labels[i]}" "$w" "$u" "$s" "$(ratio "$w" "$floor_wall")"
  done
}

# The reference output of `openssl enc` for one file: MODE e|d SOURCE OUTPUT.
openssl_reference() {
  local flag=-e
  [[ $2 == d ]] && flag=-d
  # On encryption the source is completed with 0x1A to whole blocks.
  local size fill=0
  size=$(stat -c %s "$3")
  if [[ $2 == e && $1 != cfb8 ]]; then fill=$(( (8 - size % 8) % 8 )); fi
  { cat "$3"; head -c "$fill" /dev/zero | tr '\0' '\032'; } | "${openssl_enc[@]}" "-des-$1" "$flag" -out "$4"
}

# ---- One large file -------------------------------------------------------
head -c $((large_mib * 1024 * 1024)) /dev/urandom > large.bin
copy=(cp large.bin copy.bin)
for spec in "ECB E ecb e" "CBC D cbc d"; do
  read -r mode dir lower flag <<< "$spec"
  openssl_reference "$lower" "$flag" large.bin reference.bin
  reset_contenders
  contender "cp" "rm -f copy.bin" copy "cmp -s copy.bin large.bin"
  declare -a run_now=("$kobalt" large.bin out.bin "/K:$key_text" "/V:$iv_text" "/M:$mode" "/$dir" /B)
  contender "kobalt" "rm -f out.bin" run_now "cmp -s out.bin reference.bin"
  if [[ -n $earlier ]]; then
    declare -a run_earlier=("$earlier" large.bin out.bin "/K:$key_text" "/V:$iv_text" "/M:$mode" "/$dir" /B)
    contender "earlier kobalt" "rm -f out.bin" run_earlier "cmp -s out.bin reference.bin"
  fi
  race
  table "$large_mib MiB, $mode /$dir (floor: cp)" 0
done

# A serial mode: the engine's own time over the same bytes is the floor.
openssl_reference cbc e large.bin reference.bin
engine_seconds=$("$engine" time cbc e "$key_hex" "$iv_hex" large.bin 2> /dev/null)
reset_contenders
declare -a run_now=("$kobalt" large.bin out.bin "/K:$key_text" "/V:$iv_text" /M:CBC /E /B)
contender "kobalt" "rm -f out.bin" run_now "cmp -s out.bin reference.bin"
if [[ -n $earlier ]]; then
  declare -a run_earlier=("$earlier" large.bin out.bin "/K:$key_text" "/V:$iv_text" /M:CBC /E /B)
  contender "earlier kobalt" "rm -f out.bin" run_earlier "cmp -s out.bin reference.bin"
fi
declare -a run_openssl=("${openssl_enc[@]}" -des-cbc -e -in large.bin -out openssl.bin)
contender "openssl enc" "rm -f openssl.bin" run_openssl "cmp -s openssl.bin reference.bin"
race
printf '\n%-44s %9s %8s %8s %9s %9s\n' "$large_mib MiB, CBC /E (floor: the engine)" "wall s" "user s" "sys s" \
  "vs floor" "vs openssl"
printf '%-44s %9.3f %8s %8s %9s\n' "the engine alone, in memory" "$engine_seconds" "" "" "1.00"
read -r openssl_wall _ <<< "${medians[${#labels[@]} - 1]}"
for ((i = 0; i < ${#labels[@]}; i++)); do
  read -r w u s <<< "${medians[i]}"
  printf '%-44s %9.3f %8.3f %8.3f %9s %9s\n' "${labels[i]}" "$w" "$u" "$s" "$(ratio "$w" "$engine_seconds")" \
    "$(ratio "$w" "$openssl_wall")"
done
rm -f reference.bin out.bin copy.bin openssl.bin

# ---- Batches ----------------------------------------------------------------
# Makes COUNT files of SIZE bytes in FOLDER/in, and the same bytes as one
# file FOLDER/whole.bin.
make_batch() {
  local folder=$1 count=$2 size=$3 i
  rm -rf "$folder" && mkdir -p "$folder/in"
  head -c $((count * size)) /dev/urandom > "$folder/whole.bin"
  (cd "$folder/in" && split -a 5 -d -b "$size" ../whole.bin f && for f in f*; do mv "$f" "$f.dat"; done)
}

# The pairs of a batch's sources and outputs, for bench_file_engine check.
batch_pairs() {
  local folder=$1 f
  for f in "$folder"/in/*.dat; do
    printf '%s %s\n' "$f" "$folder/out/$(basename "$f" .dat).enc"
  done > "$folder/pairs.txt"
}

# Checks a batch's outputs: the first against libcrypto, kept as the
# reference, every later one against that.
check_batch() {
  local folder=$1
  if [[ ! -d $folder/reference ]]; then
    "$engine" check cbc e "$key_hex" "$iv_hex" "$folder/pairs.txt" || return 1
    cp -r "$folder/out" "$folder/reference"
  else
    diff -rq "$folder/out" "$folder/reference" > /dev/null
  fi
}

# The batch in FOLDER/in into FOLDER/out, CBC /E: kobalt on every
# processor, on one too when a second argument is given, and the earlier
# kobalt when there is one. The commands' arrays are global: race() reads
# them by name.
batch_contenders() {
  local folder=$1
  local -a files=("$folder/in/*.dat" "$folder/out/*.enc" "/K:$key_text" "/V:$iv_text" /M:CBC /E /B)
  local clear="rm -rf $folder/out; mkdir $folder/out"
  run_all=("$kobalt" "${files[@]}")
  contender "kobalt, every processor" "$clear" run_all "check_batch $folder"
  if [[ -n ${2:-} ]]; then
    run_one=(taskset -c 0 "$kobalt" "${files[@]}")
    contender "kobalt, taskset -c 0" "$clear" run_one "check_batch $folder"
  fi
  if [[ -n $earlier ]]; then
    run_earlier=("$earlier" "${files[@]}")
    contender "earlier kobalt, every processor" "$clear" run_earlier "check_batch $folder"
  fi
}

batch_case() {
  local count=$1 size=$2 label=$3 folder=batch
  make_batch "$folder" "$count" "$size"
  batch_pairs "$folder"
  openssl_reference cbc e "$folder/whole.bin" "$folder/whole.reference"
  reset_contenders
  declare -a run_whole=(taskset -c 0 "$kobalt" "$folder/whole.bin" "$folder/whole.enc" "/K:$key_text" "/V:$iv_text" /M:CBC /E /B)
  contender "one file of the same bytes, taskset -c 0" "rm -f $folder/whole.enc" run_whole \
    "cmp -s $folder/whole.enc $folder/whole.reference"
  batch_contenders "$folder" one
  race
  table "$label, CBC /E (against: one file, one processor)" 0
  rm -rf "$folder"
}

batch_case 100 1048576 "100 x 1 MiB"
batch_case 1000 4096 "1,000 x 4 KiB"

# Many small files against a copy of the folder.
folder=batch
make_batch "$folder" 10000 1024
batch_pairs "$folder"
reset_contenders
declare -a run_copy=(cp -r "$folder/in" "$folder/copy")
contender "cp -r" "rm -rf $folder/copy" run_copy "diff -rq $folder/in $folder/copy > /dev/null"
batch_contenders "$folder"
race
table "10,000 x 1 KiB, CBC /E (floor: cp -r)" 0
rm -rf "$folder"

# ---- Peak memory -------------------------------------------------------------
echo
echo "peak memory (maximum resident set size), one file of 1 GiB, /B:"
head -c $((1024 * 1024 * 1024)) /dev/urandom > big.bin
for spec in "ECB E" "CBC D" "CBC E"; do
  read -r mode dir <<< "$spec"
  line=$(printf '  %-4s /%s' "$mode" "$dir")
  for program in "$kobalt" ${earlier:+"$earlier"}; do
    rm -f big.out
    kib=$( { /usr/bin/time -f '%M' "$program" big.bin big.out "/K:$key_text" "/M:$mode" "/$dir" /B > /dev/null; } 2>&1 | tail -n 1)
    line+=$(printf '   %6.1f MiB' "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')")
  done
  echo "$line${earlier:+   (kobalt, earlier)}"
done
rm -f big.bin big.out
