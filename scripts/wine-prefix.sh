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
#                              wine_prefix_serve in turn; on failure it
#                              closes what it began, so nothing later uses
#                              a half-made prefix
#   wine_prefix_env DIR        exports WINEPREFIX=DIR, WINEDEBUG and
#                              WINEDLLOVERRIDES
#   wine_prefix_boot LOG       makes the prefix and lets its first boot end
#   wine_prefix_serve LOG      keeps one server and the system processes
#                              until wine_prefix_close
#   wine_prefix_close          ends every program of the prefix and its
#                              server; safe to call when nothing was opened
# Each step returns 1 on failure with Wine's output in LOG. A step that does
# not end within its limit (far above what it takes on a loaded machine) is
# a failure too: a hung prefix must not hang the run. The limit ends only the
# program it bounds (--foreground keeps it in the caller's process group, so
# a caller can still end the whole group); wine_prefix_close ends the rest.
#
# Every Windows program of a run starts through wine_norand: without address
# space randomisation (setarch -R, which every process it starts inherits).
# With randomisation the kernel puts the Wine loader's heap anywhere in the
# gigabyte above the loader, and about one start in ten thousand it lands on
# the fixed address of Windows' shared user data (0x7ffe0000): that program
# ends at its first instant ("failed to map the shared user data: c0000018"
# with WINEDEBUG=err+all), seen by
# the tests as a program that failed in 0.01 s without output, or as
# "CreateProcess ...: Internal error" when a test had started it.
wine_norand=(setarch "$(uname -m)" -R)
wine_prefix_dir=""
wine_prefix_boot_limit_s=600
wine_prefix_probe_limit_s=120

wine_prefix_env() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine_prefix_dir=$1
}

wine_prefix_boot() {
  local log=$1
  # The first boot ends with its own server's exit: services registered
  # while it is still settling are not seen by the service manager.
  local limit=$wine_prefix_boot_limit_s
  if ! timeout --foreground -k 10 "$limit" "${wine_norand[@]}" wineboot -i >"$log" 2>&1 ||
     ! timeout --foreground -k 10 "$limit" wineserver -w >>"$log" 2>&1; then
    echo "wineboot falhou (ou não terminou em $limit s)" >>"$log"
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
  local probe="$WINEPREFIX/kelvo-probe.out" code=0
  timeout --foreground -k 10 "$wine_prefix_probe_limit_s" "${wine_norand[@]}" wine cmd.exe /c echo kelvo-prefixo-ok \
    >"$probe" 2>&1 </dev/null || code=$?
  if [ "$code" != 0 ] || ! grep -q kelvo-prefixo-ok "$probe"; then
    local why="saída $code"
    [ "$code" != 124 ] || why="não terminou em $wine_prefix_probe_limit_s s"
    echo "um programa do Windows não roda no prefixo $WINEPREFIX ($why): $(cat "$probe")" >>"$log"
    return 1
  fi
}

wine_prefix_open() {
  wine_prefix_env "$1"
  if ! wine_prefix_boot "$2" || ! wine_prefix_serve "$2"; then
    wine_prefix_close
    return 1
  fi
}

wine_prefix_close() {
  [ -n "$wine_prefix_dir" ] || return 0
  WINEPREFIX="$wine_prefix_dir" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$wine_prefix_dir" wineserver -w >/dev/null 2>&1 || true
  wine_prefix_dir=""
}
