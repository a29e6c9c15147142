#!/usr/bin/env bash
# Builds and runs the threaded code's tests (transports, client,
# downloads, installation, processes, the gateway child and the supervisor)
# under ThreadSanitizer in build/tsan, at -O1. The programs those tests start
# come from the native build (scripts/build.sh native first). Arguments go to the test program, e.g.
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

echo "== testes com ThreadSanitizer (transportes, cliente, downloads, instalação, processos, supervisor)"
# A race report fails the run even when the test itself passed.
export KELVO_TEST_PROGRAM_DIR="$root/build/native" TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
if [ $# -gt 0 ]; then
  exec build/tsan/kelvo_tsan_tests "$@"
fi
# A whole run ends with "tsan: N passed, N failed, N skipped"; with
# KELVO_STRICT_SKIPS=1 (CI) a skip not in tests/allowed-skips.txt fails it.
results="$root/build/tsan/gtest-results.xml"
rm -f "$results"
code=0
build/tsan/kelvo_tsan_tests --gtest_output="xml:$results" || code=$?
strict=()
[ "${KELVO_STRICT_SKIPS:-0}" != 1 ] || strict=(--strict)
record=()
[ -z "${KELVO_TEST_RECORD:-}" ] || record=(--record "$KELVO_TEST_RECORD")
python3 scripts/test-report.py gtest --suite tsan --platform native --file "$results" "${strict[@]}" "${record[@]}" ||
  code=1
exit "$code"
