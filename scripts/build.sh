#!/usr/bin/env bash
# Builds both test builds of the same sources (or one, named as the argument):
#   native   build/native   Linux, with AddressSanitizer and UBSan (tests, demo)
#   windows  build/windows  Windows x86-64, cross-compiled with MinGW-w64, static
# Test builds trust the test release key in addition to the built-in one, and
# must never be shipped. The binaries to ship come from
#   release  build/release/windows and build/release/native: optimised, no
#            tests, only the built-in key plus KELVO_EXTRA_KEYS from the
#            environment (the configure step refuses the test key).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

which=${1:-all}
extra_keys="kelvo-test-1=$(tr -d '\n' < tests/keys/test-release.pub)"
jobs=$(nproc)
# KELVO_WERROR=ON (CI) turns warnings in the project's own code into errors.
werror=(-DKELVO_WERROR="${KELVO_WERROR:-OFF}")
# ccache, when present, keeps rebuilds of other checkouts of the tree cheap:
# paths are hashed relative to the checkout.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ "$which" = release ]; then
  release_keys=${KELVO_EXTRA_KEYS:-}
  cmake -S . -B build/release/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_RELEASE=ON \
    -DKELVO_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKELVO_EXTRA_KEYS="$release_keys" "${launcher[@]}" >/dev/null
  cmake --build build/release/windows -j "$jobs" --target kelvo-gateway-launcher
  cmake -S . -B build/release/native -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_RELEASE=ON \
    -DKELVO_BUILD_TESTS=OFF -DKELVO_EXTRA_KEYS="$release_keys" "${launcher[@]}" >/dev/null
  cmake --build build/release/native -j "$jobs" --target kelvo-gateway-launcher kelvo-release
  exit 0
fi

if [ "$which" = all ] || [ "$which" = native ]; then
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON \
    -DKELVO_EXTRA_KEYS="$extra_keys" "${werror[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/native -j "$jobs"
fi

if [ "$which" = all ] || [ "$which" = windows ]; then
  cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKELVO_EXTRA_KEYS="$extra_keys" "${werror[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/windows -j "$jobs"
fi
