#!/usr/bin/env bash
# What CI runs (.ci/run): sets up a fresh Debian machine, builds the two test
# builds and the release binaries, and runs every suite:
#   nativos  the native tests under ctest, one entry per test
#   crash    crash consistency of `run` under SIGKILL (6 trials)
#   release  the release binaries refuse a channel signed with the test key
#   tsan     the threaded code's tests under ThreadSanitizer
#   fuzz     5 s of every fuzz target
#   windows  the Windows tests under Wine, one ctest entry per test
# Each suite ends with its line "NAME: N passed, N failed[, N skipped]". A
# skip fails the run unless tests/allowed-skips.txt lists it, with its
# reason, for that platform. A failed suite does not stop the next ones; the
# run ends with every suite's counts and the allowed skips taken, and exits 1
# if any suite failed. A failed set-up or build stops it at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

started=$SECONDS
stage_start=$SECONDS
stage() {
  printf '== %s (em %dm%02ds)\n' "$1" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
  stage_start=$SECONDS
}
took() { printf '   (%ds)\n' $((SECONDS - stage_start)); }

stage "preparando a máquina"
bash scripts/setup-debian.sh
# Sanitized programs started by the tests and scripts share one list of
# third-party leaks to ignore.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export KELVO_STRICT_SKIPS=1
mkdir -p build/logs
export KELVO_TEST_RECORD="$root/build/logs/results.jsonl"
rm -f "$KELVO_TEST_RECORD"

# CI treats warnings in the project's own code as errors.
stage "compilando as builds de teste"
KELVO_WERROR=ON KELVO_BUILD_TESTS=ON bash scripts/build.sh >build/logs/build.log 2>&1 ||
  { tail -n 60 build/logs/build.log; echo "a compilação falhou (build/logs/build.log)"; exit 1; }
took
stage "compilando os binários de release"
KELVO_WERROR=ON bash scripts/build.sh release >build/logs/build-release.log 2>&1 ||
  { tail -n 60 build/logs/build-release.log; echo "a compilação de release falhou"; exit 1; }
tail -n 4 build/logs/build-release.log
took

failed=0
# A suite that prints its own closing line "NAME: N passed, N failed"; the
# counts go to the recap.
script_suite() {
  local name=$1 code=0 line
  shift
  "$@" 2>&1 | tee "build/logs/$name.log" || code=$?
  line=$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed" "build/logs/$name.log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "$name: 0 passed, 1 failed"
    line="$name: 0 passed, 1 failed"
  fi
  local p f
  p=$(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$line")
  f=$(sed -E 's/.*, ([0-9]+) failed.*/\1/' <<<"$line")
  [ "$code" = 0 ] || [ "$f" != 0 ] || f=1
  python3 scripts/test-report.py record --suite "$name" --passed "$p" --failed "$f" --record "$KELVO_TEST_RECORD" ||
    failed=1
}

stage "nativos"
code=0
(cd build/native && ctest -j "${KELVO_TEST_JOBS:-2}" --timeout 300 --output-on-failure \
  --output-junit "$root/build/native/ctest-junit.xml") || code=$?
python3 scripts/test-report.py junit --suite nativos --platform native --file build/native/ctest-junit.xml --strict \
  --record "$KELVO_TEST_RECORD" || code=1
[ "$code" = 0 ] || failed=1
took

stage "crash"
script_suite crash bash scripts/crash-test.sh --native --trials 6
took

stage "release"
script_suite release bash scripts/release-check.sh
took

# ThreadSanitizer over the threaded code (transports, client, downloads,
# installation, processes, the supervisor), and a short run of every fuzz
# target.
stage "tsan"
bash scripts/tsan-tests.sh || failed=1
took
stage "fuzz"
script_suite fuzz bash scripts/fuzz.sh 5
took

stage "windows"
bash scripts/wine-tests.sh || failed=1
took

stage "fim"
python3 scripts/test-report.py recap --record "$KELVO_TEST_RECORD" || failed=1
exit "$failed"
