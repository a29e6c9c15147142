#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-19, ASan + UBSan) in
# build/fuzz and runs each for the given number of seconds (default 60):
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# New inputs found go to build/fuzz/corpus/<target>; the seeds in
# fuzz/corpus/<target> are only read. A crash, a sanitizer report or a failed
# property fails the target, with the input saved as build/fuzz/crash-*; the
# run ends with "fuzz: N passed, N failed", one per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(manifest envelope url status state time gunzip)

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  "${launcher[@]}" >/dev/null
cmake --build build/fuzz -j "$(nproc)"

passed=0
failed=0
for t in "${targets[@]}"; do
  echo "== fuzz $t (${seconds}s)"
  mkdir -p "build/fuzz/corpus/$t"
  set +e
  "build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/crash-$t-" "build/fuzz/corpus/$t" "fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1
  status=$?
  set -e
  grep -E "^(Done [0-9]+ runs|stat::new_units_added|==[0-9]+==ERROR|SUMMARY|.*propriedade falhou)" "build/fuzz/$t.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "build/fuzz/$t.log" >&2
    echo "fuzz $t: falhou (saída $status); entrada em build/fuzz/crash-$t-*" >&2
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
