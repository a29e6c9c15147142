#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds both builds and runs every test:
# the native tests under ctest, the Windows tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup-debian.sh
bash scripts/build.sh

echo "== testes nativos"
(cd build/native && ctest --output-on-failure)

echo "== testes Windows (Wine)"
bash scripts/wine-tests.sh
