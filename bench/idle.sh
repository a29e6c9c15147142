#!/usr/bin/env bash
# What the launcher's `run` costs while it has nothing to do: it is started
# natively with a gateway installed and the same version on the update site,
# left to settle, and then watched for a while (60 s by default): the CPU
# time of the launcher process (utime+stime of /proc/<pid>/stat, all its
# threads, and the finer run time of each thread's schedstat), its resident
# memory (VmRSS, VmHWM) and its wake-ups (voluntary and involuntary context
# switches of each of its threads). The tick keeps its
# default of 30 s unless --tick is given.
#
#   bench/idle.sh [--seconds N] [--settle N] [--tick DURATION]
#
# Builds the launcher and its tools in Release without sanitizers in
# build/bench-idle; that build also trusts the test key, which signs the
# release it installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=60
settle=5
tick=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --tick) tick=$2; shift 2 ;;
    *) echo "uso: $0 [--seconds N] [--settle N] [--tick DURAÇÃO]" >&2; exit 2 ;;
  esac
done

name=idle
. bench/lib.sh
bench_build
bench_workspace idle

mkdir -p "$work/site" "$home"
# kelvo-release takes only programs of the platform: random bytes after one.
{ cat "$build/fake-gateway/kelvo-gateway"; head -c 1000000 /dev/urandom; } > "$work/vesk-server"
"$build/kelvo-release" publish --site "$work/site" --key tests/keys/test-release.key --id kelvo-test-1 \
  --channel stable --version 1.0.0 --platform linux-amd64 \
  "$build/fake-gateway/kelvo-gateway" "$work/vesk-server" >/dev/null
"$build/tools/update-site/update-site" --root "$work/site" --port 0 --port-file "$work/port" >/dev/null &
site_pid=$!
wait_for 10 0.2 test -s "$work/port"

env_vars=(KELVO_GATEWAY_HOME="$home" KELVO_GATEWAY_UPDATE_URL="http://127.0.0.1:$(cat "$work/port")")
[ -z "$tick" ] || env_vars+=(KELVO_GATEWAY_LAUNCHER_TICK="$tick")
env "${env_vars[@]}" "$build/kelvo-gateway-launcher" run 2>"$work/run.err" &
run_pid=$!
log="$home/logs/launcher.log"
gateway_started() { grep -q -F 'msg="gateway iniciado"' "$log" 2>/dev/null; }
wait_for 60 0.2 gateway_started
sleep "$settle"

clk=$(getconf CLK_TCK)
# utime and stime are fields 14 and 15; the command name in field 2 may hold
# spaces, so count from the closing parenthesis.
cpu_ticks() { sed 's/.*) //' "/proc/$run_pid/stat" | awk '{ print $12 + $13 }'; }
# "<tid> <voluntary> <involuntary> <cpu ns>" for each thread; the CPU time of
# schedstat has the nanosecond resolution that utime+stime lacks.
threads() {
  local t
  for t in /proc/"$run_pid"/task/*; do
    printf '%s %s %s %s\n' "$(basename "$t")" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")" \
      "$(awk '/^nonvoluntary_ctxt_switches/ { print $2 }' "$t/status")" \
      "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0)"
  done
}
mem() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$run_pid/status"; }

cpu0=$(cpu_ticks)
threads | sort > "$work/th0"
t0=$(date +%s%N)
sleep "$seconds"
cpu1=$(cpu_ticks)
t1=$(date +%s%N)
threads | sort > "$work/th1"
rss=$(mem VmRSS)
hwm=$(mem VmHWM)
count=$(wc -l < "$work/th1")

elapsed_ms=$(( (t1 - t0) / 1000000 ))
cpu_ms=$(( (cpu1 - cpu0) * 1000 / clk ))
echo "máquina: $(nproc) núcleos, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "comando: bench/idle.sh --seconds $seconds --settle $settle${tick:+ --tick $tick} (build Release sem sanitizers, $build)"
echo "tick: ${tick:-30s (padrão)}; medição de $((elapsed_ms / 1000)).$(( elapsed_ms % 1000 / 100 )) s depois de $settle s de acomodação"
echo "CPU do lançador: $cpu_ms ms (resolução $((1000 / clk)) ms)"
echo "memória residente: VmRSS $((rss / 1024)).$(( rss % 1024 * 10 / 1024 )) MiB, VmHWM $((hwm / 1024)).$(( hwm % 1024 * 10 / 1024 )) MiB"
echo "despertares e CPU por thread ($count threads; trocas de contexto voluntárias + involuntárias no período):"
join "$work/th0" "$work/th1" | awk -v main="$run_pid" '{ v = $5 - $2; n = $6 - $3; c = ($7 - $4) / 1e6;
  tv += v; tn += n; tc += c
  printf "  %-8s %-10s %4d + %-4d %8.3f ms\n", $1, ($1 == main ? "principal" : ""), v, n, c }
  END { printf "  total               %4d + %-4d %8.3f ms\n", tv, tn, tc }'
