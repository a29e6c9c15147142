#!/usr/bin/env bash
# Runs the Windows test program under Wine in a throw-away prefix. The native
# test update site runs beside it on 127.0.0.1 so that the WinHTTP tests have
# a server: its address and folder reach the tests as KELVO_TEST_SITE_URL and
# KELVO_TEST_SITE_ROOT. A site that does not start fails the run: the tests
# that need it must not quietly skip. A second one serves the
# same folder over HTTPS with a throw-away test CA, named by
# KELVO_TEST_TLS_SITE_URL and KELVO_TEST_TLS_CA_FILE; the tests that use it
# put that CA in the prefix's root store only while they need it.
# KELVO_NATIVE_BUILD and KELVO_WINDOWS_BUILD choose other build folders.
# A prefix that Wine cannot make, or in which a Windows program does not
# run, fails the run at once. One Wine server serves the whole run (see
# scripts/wine-prefix.sh).
#
# ctest runs each test as a program of its own, several at a time
# (KELVO_TEST_JOBS, default 4; the tests that use what the whole prefix
# shares run one at a time, see cmake/testing.cmake), and the run ends with
# "windows: N passed, N failed, N skipped". With KELVO_STRICT_SKIPS=1 (CI) a
# skip that tests/allowed-skips.txt does not list fails the run.
# Arguments, if any, go to the test program instead of running ctest, e.g.
#   scripts/wine-tests.sh --gtest_filter='HttpTransportTest.*'.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
native_build=${KELVO_NATIVE_BUILD:-build/native}
windows_build=${KELVO_WINDOWS_BUILD:-build/windows}

# shellcheck source=scripts/wine-prefix.sh
. scripts/wine-prefix.sh
prefix=$(mktemp -d /tmp/kelvo-wine.XXXXXX)
site_dir=$(mktemp -d /tmp/kelvo-site.XXXXXX)
site_pid=""
tls_pid=""
cleanup() {
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  if [ -n "$tls_pid" ]; then
    kill "$tls_pid" 2>/dev/null || true
    wait "$tls_pid" 2>/dev/null || true
  fi
  wine_prefix_close
  rm -rf "$prefix" "$site_dir"
}
trap cleanup EXIT

# Starts update-site with the given extra arguments and waits for its port
# file (a minute at most: a sanitizer build starting on a loaded machine
# takes seconds); sets run_pid and run_port, or leaves run_pid empty when it
# did not start.
run_site() {
  local bin=$1 port_file=$2
  shift 2
  "$bin" --root "$site_dir/files" --port 0 --port-file "$port_file" "$@" >/dev/null &
  local pid=$!
  run_pid="" run_port=""
  for _ in $(seq 1 600); do
    [ -s "$port_file" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$port_file" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return
  fi
  run_pid=$pid
  run_port=$(cat "$port_file")
}

start_site() {
  local bin="$native_build/tools/update-site/update-site"
  if [ ! -x "$bin" ]; then
    echo "erro: $bin não existe; os testes de WinHTTP precisam dele" >&2
    exit 1
  fi
  mkdir -p "$site_dir/files" "$site_dir/certs"
  run_site "$bin" "$site_dir/port"
  if [ -z "$run_pid" ]; then
    echo "erro: o site de teste não iniciou" >&2
    exit 1
  fi
  site_pid=$run_pid
  export KELVO_TEST_SITE_URL="http://127.0.0.1:$run_port"
  export KELVO_TEST_SITE_ROOT="$site_dir/files"

  if ! sh tests/support/make-test-certs.sh "$site_dir/certs" >"$site_dir/certs.log" 2>&1; then
    echo "erro: openssl falhou; os testes de HTTPS precisam dos certificados" >&2
    cat "$site_dir/certs.log" >&2
    exit 1
  fi
  run_site "$bin" "$site_dir/tls-port" --cert "$site_dir/certs/server.pem" --key "$site_dir/certs/server.key"
  if [ -z "$run_pid" ]; then
    echo "erro: o site HTTPS de teste não iniciou" >&2
    exit 1
  fi
  tls_pid=$run_pid
  export KELVO_TEST_TLS_SITE_URL="https://127.0.0.1:$run_port"
  # The tests turn a Unix path into the Z: drive path Wine shows it as.
  export KELVO_TEST_TLS_CA_FILE="$site_dir/certs/ca.pem"
}

start_site
if ! wine_prefix_open "$prefix" "$site_dir/wineboot.log"; then
  echo "erro: o prefixo do Wine $prefix está quebrado" >&2
  cat "$site_dir/wineboot.log" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  "${wine_norand[@]}" wine "$windows_build/kelvo_tests.exe" "$@"
  exit
fi
results="$(cd "$windows_build" && pwd)/ctest-junit.xml"
code=0
# KELVO_CTEST_ARGS adds ctest options, e.g. KELVO_CTEST_ARGS="-R InstallCli".
read -r -a ctest_args <<<"${KELVO_CTEST_ARGS:-}"
(cd "$windows_build" && ctest -j "${KELVO_TEST_JOBS:-4}" --timeout "${KELVO_CTEST_TIMEOUT_S:-300}" --output-on-failure \
  --output-junit "$results" "${ctest_args[@]}") || code=$?
strict=()
[ "${KELVO_STRICT_SKIPS:-0}" != 1 ] || strict=(--strict)
record=()
[ -z "${KELVO_TEST_RECORD:-}" ] || record=(--record "$KELVO_TEST_RECORD")
python3 scripts/test-report.py junit --suite windows --platform windows --file "$results" "${strict[@]}" \
  "${record[@]}" || code=1
exit "$code"
