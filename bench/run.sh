#!/usr/bin/env bash
# Builds the benchmarks in Release without sanitizers (build/bench) and runs
# them once: installation and verification of 256 MiB, side by side with
# curl, openssl and sha256sum. Extra arguments go to kelvo-bench (--runs N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_SANITIZE=OFF -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j2 --target kelvo-bench
echo "máquina: $(nproc) núcleos, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "comando: bench/run.sh $*"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
build/bench/kelvo-bench --work "$work" "$@"
