#!/usr/bin/env bash
# Cross-builds the DES engine's GoogleTest tests and the program for s390x, a
# big-endian machine, and runs them under qemu user-mode emulation: the
# engine's tests (every known answer of tests/data/des-kat.txt, the
# Monte-Carlo rows included, through every entry and in split calls; and a
# check that the byte order is big-endian indeed), and the program over the
# FIPS 81 example in each of the six modes.
# Installs the cross compiler and qemu when they are missing (as root; else
# prints the apt-get line to run: scripts/install-deps bigendian).
# Usage: tests/bigendian/run.sh [build folder, default build-s390x]
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build-s390x}
jobs=${JOBS:-2}

bash scripts/install-deps bigendian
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

# The whole program: the FIPS 81 example file in each of the six modes,
# encrypted to the known ciphertext and decrypted back (ECB has no vector).
kobalt=$(realpath "$out/kobalt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
plain_hex=4e6f77206973207468652074696d6520666f7220616c6c20
printf 'Now is the time for all ' >"$work/plain.txt"
done_modes=()
while read -r mode vector expected; do
  upper=$(echo "$mode" | tr a-z A-Z)
  switches=(/K:01-23-45-67-89-ab-cd-ef "/M:$upper" /B)
  [ "$vector" = - ] || switches+=(/V:12-34-56-78-90-ab-cd-ef)
  (cd "$work" && "$emulator" "$kobalt" plain.txt "$mode.enc" "${switches[@]}" /E >/dev/null &&
    "$emulator" "$kobalt" "$mode.enc" "$mode.dec" "${switches[@]}" /D >/dev/null)
  actual=$(od -An -v -tx1 "$work/$mode.enc" | tr -d ' \n')
  back=$(od -An -v -tx1 "$work/$mode.dec" | tr -d ' \n')
  if [ "$actual" != "$expected" ] || [ "$back" != "$plain_hex" ]; then
    echo "kobalt on s390x, $upper: wrote $actual, decrypted $back" >&2
    exit 1
  fi
  done_modes+=("$upper")
done < <(awk -v p="$plain_hex" 'NF == 5 && $2 == "0123456789abcdef" && ($3 == "1234567890abcdef" || $3 == "-") &&
  $4 == p { print $1, $3, $5 }' tests/data/des-kat.txt)
if [ "${done_modes[*]}" != "ECB CBC CFB CFB8 OFB OFB8" ]; then
  echo "kobalt on s390x: the FIPS 81 example ran in ${done_modes[*]:-no mode}, not in the six modes" >&2
  exit 1
fi
echo "kobalt on s390x: all six modes (${done_modes[*]}) encrypt and decrypt the FIPS 81 example"
