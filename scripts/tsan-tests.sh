#!/usr/bin/env bash
# Builds and runs the threaded code's tests (context, transports, client,
# downloads, installation) under ThreadSanitizer in build/tsan, at -O1 and
# from only the sources they need. Arguments go to the test program, e.g.
#   scripts/tsan-tests.sh --gtest_filter='InstallTest.*'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE= -DKELVO_TSAN=ON -DKELVO_WERROR=ON \
  -DKELVO_EXTRA_KEYS="kelvo-test-1=$(tr -d '\n' < tests/keys/test-release.pub)" "${launcher[@]}" >/dev/null
cmake --build build/tsan -j "$(nproc)" --target kelvo_tsan_tests

echo "== testes com ThreadSanitizer (contexto, transportes, cliente, downloads, instalação)"
# A race report fails the run even when the test itself passed.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" build/tsan/kelvo_tsan_tests "$@"
