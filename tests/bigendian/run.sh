#!/usr/bin/env bash
# Cross-builds the DES engine and its known-answer check for s390x, a
# big-endian machine, and runs the check under qemu user-mode emulation.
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
cmake --build "$out" -j "$jobs" --target kobalt_core
"$cxx" -std=c++20 -O2 -Wall -Wextra -Wpedantic -I. tests/bigendian/des_check.cpp \
  "$out/libkobalt_core.a" -static -o "$out/des_check"

"$emulator" "$out/des_check" tests/data/des-kat.txt | tee "$out/des_check.log"
grep -qx "byte order: big-endian" "$out/des_check.log" || {
  echo "des_check did not run big-endian" >&2
  exit 1
}
