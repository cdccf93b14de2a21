#!/usr/bin/env bash
# Cross-builds the DES engine's GoogleTest tests and the program for s390x, a
# big-endian machine, and runs them under qemu user-mode emulation: the
# engine's tests (every known answer of tests/data/des-kat.txt, the
# Monte-Carlo rows included, through every entry and in split calls; and a
# check that the byte order is big-endian indeed), and the program over the
# FIPS 81 example in each mode.
# Installs the cross compiler and qemu when they are missing.
# Usage: tests/bigendian/run.sh [build folder, default build-s390x]
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build-s390x}
jobs=${JOBS:-2}

need=()
dpkg-query -W -f='${Status}' g++-s390x-linux-gnu 2>/dev/null | grep -q "install ok installed" ||
  need+=(g++-s390x-linux-gnu)
if ! command -v qemu-s390x-static >/dev/null && ! command -v qemu-s390x >/dev/null; then
  need+=(qemu-user-static)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${need[@]}"
fi
emulator=$(command -v qemu-s390x-static || command -v qemu-s390x)
cxx=s390x-linux-gnu-g++

# The program's own sources, built as usual but for s390x; static linking
# spares the emulator a tree of s390x libraries.
cmake -S . -B "$out" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=s390x \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOBALT_TESTS=OFF -DKOBALT_BENCH=OFF
cmake --build "$out" -j "$jobs" --target kobalt_core kobalt

# The engine's own tests, against GoogleTest built from the sources that
# libgtest-dev brings; those that need libcrypto stay on the host. Death
# tests start the test program anew, which only works where the kernel
# hands s390x programs to qemu by itself (binfmt_misc), so they are left out.
gtest=/usr/src/googletest/googletest
[ -f "$gtest/src/gtest-all.cc" ] || {
  echo "no GoogleTest sources in $gtest (package googletest)" >&2
  exit 1
}
"$cxx" -std=c++20 -O1 -I"$gtest/include" -I"$gtest" -c "$gtest/src/gtest-all.cc" -o "$out/gtest-all.o"
"$cxx" -std=c++20 -O1 -I"$gtest/include" -c "$gtest/src/gtest_main.cc" -o "$out/gtest_main.o"
mapfile -t engine_tests < <(grep -L -e 'openssl/' -e 'libcrypto_reference.h' tests/des_*_test.cpp)
"$cxx" -std=c++20 -O2 -I. -I"$gtest/include" -DKOBALT_BINARY="\"$(realpath "$out/kobalt")\"" \
  -DKOBALT_TEST_DATA="\"$PWD/tests/data\"" "${engine_tests[@]}" tests/des_support.cpp tests/support.cpp \
  "$out/gtest-all.o" "$out/gtest_main.o" "$out/libkobalt_core.a" -static -pthread -o "$out/des_tests" 2>&1 |
  { grep -v -e 'statically linked applications requires at runtime' -e 'in function' || true; }
KOBALT_EXPECT_BIG_ENDIAN=1 "$emulator" "$out/des_tests" --gtest_filter='-*DeathTest*' | tee "$out/des_tests.log"
# The byte-order test skips itself unless asked; here it must have run.
grep -q '^\[       OK \] DesKnownAnswers.RunsBigEndianWhereAsked' "$out/des_tests.log" || {
  echo "the engine's tests did not check the byte order" >&2
  exit 1
}

# The whole program: the FIPS 81 example file in each mode of the vectors,
# encrypted to the known ciphertext and decrypted back.
kobalt=$(realpath "$out/kobalt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
plain_hex=4e6f77206973207468652074696d6520666f7220616c6c20
printf 'Now is the time for all ' >"$work/plain.txt"
modes=0
while read -r mode expected; do
  upper=$(echo "$mode" | tr a-z A-Z)
  (cd "$work" && "$emulator" "$kobalt" plain.txt "$mode.enc" /K:01-23-45-67-89-ab-cd-ef \
    /V:12-34-56-78-90-ab-cd-ef "/M:$upper" /E /B >/dev/null &&
    "$emulator" "$kobalt" "$mode.enc" "$mode.dec" /K:01-23-45-67-89-ab-cd-ef \
    /V:12-34-56-78-90-ab-cd-ef "/M:$upper" /D /B >/dev/null)
  actual=$(od -An -v -tx1 "$work/$mode.enc" | tr -d ' \n')
  back=$(od -An -v -tx1 "$work/$mode.dec" | tr -d ' \n')
  if [ "$actual" != "$expected" ] || [ "$back" != "$plain_hex" ]; then
    echo "kobalt on s390x, $upper: wrote $actual, decrypted $back" >&2
    exit 1
  fi
  modes=$((modes + 1))
done < <(awk -v p="$plain_hex" 'NF == 5 && $2 == "0123456789abcdef" && $3 == "1234567890abcdef" && $4 == p { print $1, $5 }' \
  tests/data/des-kat.txt)
[ "$modes" -gt 0 ] || { echo "no FIPS 81 example in tests/data/des-kat.txt" >&2; exit 1; }
echo "kobalt on s390x: $modes modes encrypt and decrypt the FIPS 81 example"
