#!/usr/bin/env bash
# How long an update takes, from `update` to the new gateway running, with
# the update site on loopback: the launcher's `run` (native, Release, no
# sanitizers) with a 1 s tick has version 1.0.0 installed and running; each
# round publishes a new version whose gateway changed, writes the update
# request as `update` does, and reads the phases off the launcher's log:
#   espera do tick   request written -> "pedido manual de verificação de atualização"
#   manifesto        -> "nova versão do gateway disponível; baixando"
#   download         copies and download ("nova versão baixada e conferida", download=)
#   verificação      the staged folder verified before it is named (verificacao=)
#   troca            -> "gateway iniciado" of the new version (old gateway stopped,
#                    state saved, new folder verified again, new gateway started)
# Half of the rounds also change vesk-server, so it is downloaded; in the
# others it is copied from the installed version.
#
#   bench/update-latency.sh [--rounds N] [--vesk-mib N]
#
# Builds in build/bench-idle, as bench/idle.sh does (that build also trusts
# the test key, which signs the releases).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rounds=6
vesk_mib=96
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --vesk-mib) vesk_mib=$2; shift 2 ;;
    *) echo "uso: $0 [--rounds N] [--vesk-mib N]" >&2; exit 2 ;;
  esac
done

name=update-latency
. bench/lib.sh
bench_build
bench_workspace latency
log="$home/logs/launcher.log"

n=0
publish() {
  n=$((n + 1))
  cp "$build/fake-gateway/kelvo-gateway" "$work/kelvo-gateway"
  # Bytes after the end of the program change the file, not what it does.
  head -c 4096 /dev/urandom >> "$work/kelvo-gateway"
  chmod +x "$work/kelvo-gateway"
  if [ "$1" = novo ] || [ ! -f "$work/vesk-server" ]; then
    # kelvo-release takes only programs of the platform: random bytes after one.
    { cat "$build/fake-gateway/kelvo-gateway"; head -c $((vesk_mib * 1024 * 1024)) /dev/urandom; } > "$work/vesk-server"
  fi
  "$build/kelvo-release" publish --site "$work/site" --key tests/keys/test-release.key --id kelvo-test-1 \
    --channel stable --version "1.0.$((n - 1))" --platform linux-amd64 \
    --published "$(date -u -d "2026-01-01 00:00:00 UTC + $n minutes" +%Y-%m-%dT%H:%M:%SZ)" \
    "$work/kelvo-gateway" "$work/vesk-server" >/dev/null
}

mkdir -p "$work/site" "$home"
publish novo
"$build/tools/update-site/update-site" --root "$work/site" --port 0 --port-file "$work/port" >/dev/null &
site_pid=$!
wait_for 10 0.02 test -s "$work/port"
KELVO_GATEWAY_HOME="$home" KELVO_GATEWAY_UPDATE_URL="http://127.0.0.1:$(cat "$work/port")" \
  KELVO_GATEWAY_LAUNCHER_TICK=1s "$build/kelvo-gateway-launcher" run 2>"$work/run.err" &
run_pid=$!
started() { grep -F 'msg="gateway iniciado"' "$log" 2>/dev/null | grep -q -F "versao=$1 "; }
wait_for 120 0.02 started 1.0.0

ms_of() { date -d "$1" +%s%3N; }
# The time of the last line with message $1 (and text $2), in ms.
when() { ms_of "$(grep -F "msg=\"$1\"" "$log" | grep -F -- "${2:-}" | tail -n 1 | sed 's/^time=\([^ ]*\).*/\1/')"; }
# A duration key of the last line with message $1, in ms ("1.5s", "830.2ms", "1m2s").
dur() {
  grep -F "msg=\"$1\"" "$log" | tail -n 1 | grep -o " $2=[^ ]*" | cut -d= -f2 | awk '{
    s = $0; t = 0
    if (match(s, /^[0-9.]+m[^s]/)) { t += substr(s, 1, RLENGTH - 2) * 60000; s = substr(s, RLENGTH) }
    if (s ~ /ms$/) t += s * 1; else if (s ~ /µs$/ || s ~ /us$/) t += s / 1000; else if (s ~ /ns$/) t += s / 1e6; else t += s * 1000
    printf "%d", t }'
}

printf '%-10s %6s %6s %6s %6s %6s %6s\n' vesk tick manif downl verif troca total
for r in $(seq 1 "$rounds"); do
  kind=copiado
  [ $((r % 2)) = 0 ] && kind=novo
  publish "$kind"
  v="1.0.$((n - 1))"
  sync
  t0=$(date +%s%3N)
  printf '1\n' > "$home/data/update.request"
  wait_for 300 0.02 started "$v"
  t_tick=$(when "pedido manual de verificação de atualização")
  t_dl=$(when "nova versão do gateway disponível; baixando" "versao=$v ")
  t_done=$(when "nova versão baixada e conferida" "versao=$v ")
  t_run=$(when "gateway iniciado" "versao=$v ")
  verif=$(dur "nova versão baixada e conferida" verificacao)
  down=$(( t_done - t_dl - verif ))
  printf '%-10s %6d %6d %6d %6d %6d %6d\n' "$kind" $((t_tick - t0)) $((t_dl - t_tick)) "$down" "$verif" \
    $((t_run - t_done)) $((t_run - t0)) | tee -a "$work/rows"
done
echo "máquina: $(nproc) núcleos, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "comando: bench/update-latency.sh --rounds $rounds --vesk-mib $vesk_mib (ms; tick de 1 s; site em 127.0.0.1)"
for kind in copiado novo; do
  awk -v k="$kind" 'BEGIN { n = 0 } $1 == k { for (i = 2; i <= 7; i++) v[i, n] = $i + 0; n++ }
    END { if (!n) exit
      printf "mediana, vesk %-8s", k
      for (i = 2; i <= 7; i++) { m = 0; for (a = 0; a < n; a++) c[a] = v[i, a]
        for (a = 0; a < n; a++) for (b = a + 1; b < n; b++) if (c[b] < c[a]) { t = c[a]; c[a] = c[b]; c[b] = t }
        printf " %6d", (n % 2) ? c[int(n / 2)] : (c[n / 2 - 1] + c[n / 2]) / 2 }
      printf "\n" }' "$work/rows"
done
grep -F 'msg="arquivos copiados de versões instaladas em vez de baixados"' "$log" | tail -n 1 | sed 's/^/exemplo: /'
