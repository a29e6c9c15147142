#!/usr/bin/env bash
# Builds both test builds of the same sources (or one, named as the argument):
#   native   build/native   Linux, with AddressSanitizer and UBSan (tests, demo)
#   windows  build/windows  Windows x86-64, cross-compiled with MinGW-w64, static
# Test builds trust the test release key in addition to the built-in one, and
# must never be shipped. The binaries to ship come from
#   release  build/release/windows and build/release/native: the launcher
#            and kelvo-release of each; optimised, no tests, only the
#            built-in key plus KELVO_EXTRA_KEYS from the
#            environment (the configure step refuses the test key); stripped,
#            with the debug information beside them in <program>.debug, and
#            the same bytes for the same commit wherever and whenever built
#            (see scripts/reproduce-release.sh).
# Names after the first argument build only those targets, e.g.
#   scripts/build.sh native kelvo-gateway-launcher update-site
# KELVO_BUILD_TESTS=OFF configures a test build without its test programs
# (no GoogleTest needed); KELVO_WERROR=ON (CI) turns warnings in the
# project's own code into errors. Unset, both keep what the build folder was
# configured with (a flag that changes recompiles everything), or the
# defaults for a new folder: tests on, warnings not errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

which=${1:-all}
shift || true
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
extra_keys="kelvo-test-1=$(tr -d '\n' < tests/keys/test-release.pub)"
jobs=$(nproc)
werror=()
[ -z "${KELVO_WERROR:-}" ] || werror=(-DKELVO_WERROR="$KELVO_WERROR")
tests=()
[ -z "${KELVO_BUILD_TESTS:-}" ] || tests=(-DKELVO_BUILD_TESTS="$KELVO_BUILD_TESTS")
# ccache, when present, keeps rebuilds of other checkouts of the tree cheap:
# paths are hashed relative to the checkout.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ "$which" = release ]; then
  # ccache's base folder would hand the compiler relative paths, which the
  # file prefix map does not rewrite: the debug information would then name
  # the sources by another spelling than an uncached build. Release objects
  # are cached per checkout instead.
  unset CCACHE_BASEDIR
  # The commit's time stands in for any date a build could record.
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
  export SOURCE_DATE_EPOCH
  release_keys=${KELVO_EXTRA_KEYS:-}
  cmake -S . -B build/release/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_RELEASE=ON \
    -DKELVO_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKELVO_EXTRA_KEYS="$release_keys" "${werror[@]}" "${launcher[@]}" >/dev/null
  # The publishing tool ships beside the launcher, signed like it.
  cmake --build build/release/windows -j "$jobs" --target kelvo-gateway-launcher kelvo-release
  cmake -S . -B build/release/native -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_RELEASE=ON \
    -DKELVO_BUILD_TESTS=OFF -DKELVO_EXTRA_KEYS="$release_keys" "${werror[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/release/native -j "$jobs" --target kelvo-gateway-launcher kelvo-release
  for f in build/release/windows/kelvo-gateway-launcher.exe build/release/windows/kelvo-release.exe \
           build/release/native/kelvo-gateway-launcher build/release/native/kelvo-release; do
    printf '%s  %s bytes (debug: %s.debug)\n' "$(sha256sum "$f" | cut -d' ' -f1)" "$(stat -c %s "$f")" "$f"
  done
  exit 0
fi

if [ "$which" = all ] || [ "$which" = native ]; then
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON \
    -DKELVO_EXTRA_KEYS="$extra_keys" "${tests[@]}" "${werror[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/native -j "$jobs" "${targets[@]}"
fi

if [ "$which" = all ] || [ "$which" = windows ]; then
  cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKELVO_EXTRA_KEYS="$extra_keys" "${tests[@]}" "${werror[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/windows -j "$jobs" "${targets[@]}"
fi
