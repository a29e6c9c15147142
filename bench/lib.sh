# Shared by the benchmark scripts that run the launcher's own `run` against
# a loopback update site. Sourced from the repository's root with `name`
# set to the script's name for messages.

# Builds the launcher and its tools in Release without sanitizers in
# build/bench-idle (that build also trusts the test key, which signs the
# releases the benchmarks publish) and sets `build`.
bench_build() {
  build=build/bench-idle
  local extra_keys launcher_opts=()
  extra_keys="kelvo-test-1=$(tr -d '\n' < tests/keys/test-release.pub)"
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    launcher_opts=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_SANITIZE=OFF -DKELVO_BUILD_TESTS=OFF \
    -DKELVO_EXTRA_KEYS="$extra_keys" "${launcher_opts[@]}" >/dev/null
  cmake --build "$build" -j2 --target kelvo-gateway-launcher fake-gateway kelvo-release update-site
}

# Makes the work folder `work` (home below it) and ends, on exit, the
# launcher (`run_pid`, with Ctrl+C) and the site (`site_pid`) the script
# started, then removes the folder.
bench_workspace() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-$1.XXXXXX")
  home="$work/home"
  site_pid=""
  run_pid=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if [ -n "$run_pid" ]; then
    kill -INT "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# wait_for SECONDS POLL COMMAND...: runs COMMAND every POLL seconds until it
# succeeds; ends the script when SECONDS have passed.
wait_for() {
  local until=$((SECONDS + $1)) poll=$2
  shift 2
  until "$@"; do
    if [ "$SECONDS" -ge "$until" ]; then
      echo "$name: tempo esgotado esperando: $*" >&2
      exit 1
    fi
    sleep "$poll"
  done
}
