#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (default 60), starting from its seeds in tests/fuzz/corpus/<target>/.
# Inputs in tests/fuzz/regressions/<target>/ (each once broke an invariant)
# run first; tests/fuzz/<target>.dict, where present, lends the fuzzer the
# input's keywords. New inputs and any crash go into the build folder, never into
# the seeds.
# Installs clang when it is missing (as root; else prints the apt-get line to
# run: scripts/install-deps fuzz).
# Usage: tests/fuzz/run.sh [build folder, default build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-2}

bash scripts/install-deps fuzz
cmake -S . -B "$out" -DKOBALT_FUZZ=ON -DKOBALT_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$out" -j "$jobs" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
passed=()
failed=()
mkdir -p "$out/crashes" "$out/logs"
for target in "$out"/fuzz/fuzz_*; do
  name=$(basename "$target")
  work="$out/corpus/$name"
  log="$out/logs/$name.log"
  mkdir -p "$work"
  : >"$log"
  echo "== $name: ${seconds} s (log: $log)"
  # Inputs that once broke an invariant run first, each once.
  regressions=()
  [ -d "tests/fuzz/regressions/$name" ] && regressions=("tests/fuzz/regressions/$name"/*)
  if [ ${#regressions[@]} -gt 0 ] && ! "$target" "${regressions[@]}" >>"$log" 2>&1; then
    failed+=("$name")
    tail -n 60 "$log"
    continue
  fi
  dictionary=()
  [ -f "tests/fuzz/$name.dict" ] && dictionary=(-dict="tests/fuzz/$name.dict")
  if "$target" "${dictionary[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$name-" "$work" "tests/fuzz/corpus/$name" >>"$log" 2>&1; then
    passed+=("$name")
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done )' "$log" || true
  else
    failed+=("$name")
    tail -n 60 "$log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $out/crashes/)" >&2
fi
echo "fuzz: ${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
