#!/usr/bin/env bash
# Builds both builds of the same sources:
#   build/native   Linux, with AddressSanitizer and UBSan (tests, demo)
#   build/windows  Windows x86-64, cross-compiled with MinGW-w64, static
# Test builds trust the test release key in addition to the built-in one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

extra_keys="kelvo-test-1=$(tr -d '\n' < tests/keys/test-release.pub)"
jobs=$(nproc)

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON \
  -DKELVO_EXTRA_KEYS="$extra_keys" >/dev/null
cmake --build build/native -j "$jobs"

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKELVO_EXTRA_KEYS="$extra_keys" >/dev/null
cmake --build build/windows -j "$jobs"
