#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, for one use or all of them:
#   scripts/setup-debian.sh [all|native|windows]
#   native   build and run the native programs (the native demo)
#   windows  that, plus the MinGW-w64 cross compiler and Wine (the demo
#            under Wine)
#   all      that, plus what the tests need: GoogleTest, clang-19 for
#            fuzzing, openssl, python3 (scripts/test.sh)
# Quick when everything is already there.
set -euo pipefail

which=${1:-all}
native=(
  build-essential cmake ninja-build pkg-config ccache
  nlohmann-json3-dev zlib1g-dev libgcrypt20-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
)
windows=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  osslsigncode wine wine64)
tests=(
  libgtest-dev libgmock-dev googletest
  openssl curl python3
  clang-19 libclang-rt-19-dev
)
case "$which" in
  native) packages=("${native[@]}") ;;
  windows) packages=("${native[@]}" "${windows[@]}") ;;
  all) packages=("${native[@]}" "${windows[@]}" "${tests[@]}") ;;
  *) echo "uso: $0 [all|native|windows]" >&2; exit 2 ;;
esac

missing=()
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
for p in "${packages[@]}"; do
  grep -q -x "$p install ok installed" <<<"$installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "instalando: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
