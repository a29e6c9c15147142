# Sourced by the scripts that run Windows programs under Wine: one throw-away
# prefix per run, served by one Wine server from the first boot to the end.
#
# Debian's wineserver wrapper starts every server with "-p0": the server
# shuts down the moment its last program ends, taking the prefix's system
# processes (services.exe, explorer.exe) down with it. A program started
# while that shutdown is under way, which happens all the time when tests
# start one program after another on a busy machine, may end at once with
# no output, or fail to start its own children ("CreateProcess: Internal
# error"). A persistent server never begins that shutdown: the prefix stays
# as it is until wine_prefix_close.
#
#   wine_prefix_open DIR LOG   wine_prefix_env, wine_prefix_boot and
#                              wine_prefix_serve in turn
#   wine_prefix_env DIR        exports WINEPREFIX=DIR, WINEDEBUG and
#                              WINEDLLOVERRIDES
#   wine_prefix_boot LOG       makes the prefix and lets its first boot end
#   wine_prefix_serve LOG      keeps one server and the system processes
#                              until wine_prefix_close
#   wine_prefix_close          ends every program of the prefix and its
#                              server; safe to call when nothing was opened
# Each step returns 1 on failure with Wine's output in LOG.
wine_prefix_dir=""

wine_prefix_env() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine_prefix_dir=$1
}

wine_prefix_boot() {
  local log=$1
  # The first boot ends with its own server's exit: services registered
  # while it is still settling are not seen by the service manager.
  if ! wineboot -i >"$log" 2>&1 || ! wineserver -w >>"$log" 2>&1; then
    echo "wineboot falhou" >>"$log"
    return 1
  fi
}

wine_prefix_serve() {
  local log=$1
  # A later -p overrides the wrapper's -p0: no time-out at all.
  if ! wineserver -p >>"$log" 2>&1; then
    echo "wineserver -p falhou" >>"$log"
    return 1
  fi
  # The first program starts the prefix's system processes, which inherit
  # its output and now outlive it: never a pipe that someone reads to its
  # end, or that reader would wait for them.
  local probe="$WINEPREFIX/kelvo-probe.out"
  if ! wine cmd.exe /c echo kelvo-prefixo-ok >"$probe" 2>&1 </dev/null || ! grep -q kelvo-prefixo-ok "$probe"; then
    echo "um programa do Windows não roda no prefixo $WINEPREFIX: $(cat "$probe")" >>"$log"
    return 1
  fi
}

wine_prefix_open() {
  wine_prefix_env "$1"
  wine_prefix_boot "$2" && wine_prefix_serve "$2"
}

wine_prefix_close() {
  [ -n "$wine_prefix_dir" ] || return 0
  WINEPREFIX="$wine_prefix_dir" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$wine_prefix_dir" wineserver -w >/dev/null 2>&1 || true
  wine_prefix_dir=""
}
