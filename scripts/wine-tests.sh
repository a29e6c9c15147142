#!/usr/bin/env bash
# Runs the Windows test program under Wine in a throw-away prefix. The native
# test update site runs beside it on 127.0.0.1 so that the WinHTTP tests have
# a server: its address and folder reach the tests as KELVO_TEST_SITE_URL and
# KELVO_TEST_SITE_ROOT (without them those tests skip).
# KELVO_NATIVE_BUILD and KELVO_WINDOWS_BUILD choose other build folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
native_build=${KELVO_NATIVE_BUILD:-build/native}
windows_build=${KELVO_WINDOWS_BUILD:-build/windows}

prefix=$(mktemp -d /tmp/kelvo-wine.XXXXXX)
site_dir=$(mktemp -d /tmp/kelvo-site.XXXXXX)
site_pid=""
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix" "$site_dir"
}
trap cleanup EXIT

start_site() {
  local bin="$native_build/tools/update-site/update-site"
  if [ ! -x "$bin" ]; then
    echo "aviso: $bin não existe; os testes de WinHTTP serão pulados" >&2
    return
  fi
  mkdir -p "$site_dir/files"
  "$bin" --root "$site_dir/files" --port 0 --port-file "$site_dir/port" >/dev/null &
  site_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$site_dir/port" ] && break
    kill -0 "$site_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$site_dir/port" ]; then
    echo "aviso: o site de teste não iniciou; os testes de WinHTTP serão pulados" >&2
    return
  fi
  export KELVO_TEST_SITE_URL="http://127.0.0.1:$(cat "$site_dir/port")"
  export KELVO_TEST_SITE_ROOT="$site_dir/files"
}

start_site
# Let the first boot of the prefix finish completely: services registered
# while it is still settling are not seen by the service manager.
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
(cd "$windows_build" && ctest --output-on-failure)
