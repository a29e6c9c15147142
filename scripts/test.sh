#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds both builds and runs every test:
# the native tests under ctest, the Windows tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup-debian.sh
# Sanitized programs started by the tests and scripts share one list of
# third-party leaks to ignore.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# CI treats warnings in the project's own code as errors.
KELVO_WERROR=ON bash scripts/build.sh

echo "== testes nativos"
(cd build/native && ctest --output-on-failure --timeout 1200)
bash scripts/crash-test.sh --native --trials 6

# ThreadSanitizer over the threaded code (context, transports, client,
# downloads, installation, processes, the supervisor), and a short run of
# every fuzz target.
bash scripts/tsan-tests.sh
echo "== fuzzing (5 s por alvo)"
bash scripts/fuzz.sh 5

echo "== testes Windows (Wine)"
bash scripts/wine-tests.sh
