#!/usr/bin/env bash
# Crash consistency of the launcher's `run`: it is killed hard (SIGKILL; under
# Wine, SIGKILL to the wine process of the launcher) at random moments while
# it downloads a release (or copies the unchanged vesk-server from the
# installed version), switches versions and writes its state, and after
# every kill the invariants below are checked, before the next start and
# once it has started again:
#   - state.json loads; one that does not is copied to state.json.corrupt by
#     the next start, which rebuilds the state from the newest version folder
#     that verifies (some trials damage the file on purpose to check this);
#   - the current version verifies (kelvo-release verify-dir), or the next
#     start repairs it without running it (some trials damage a file of the
#     current version on purpose to check this);
#   - no ".download-" staging folder is ever started (the fake gateway writes
#     its own path to FAKE_GATEWAY_ECHO_FILE at each start), and the next
#     start removes those a kill left behind;
#   - no gateway outlives the launcher: every gateway process of this run
#     (found by the pids the gateway recorded and by a scan of /proc) is gone
#     soon after the kill.
# Every killed launcher must have been running until the kill (its exit
# status is SIGKILL's), no program may print a sanitizer report, and a
# state.json that a trial did not damage on purpose must load. A last start
# must then reach the newest release, run it and stop cleanly on SIGINT. The
# first broken invariant ends the script with exit code 1; the last line is
# "crash: N passed, N failed", counting the trials and the last start.
#
#   scripts/crash-test.sh [--trials N] [--native|--windows] [--seed S]
#                         [--slow MS] [--keep]
#
# --slow delays every answer of the update site (MS milliseconds, default
# 25), so that a download of a release (the gateway and 3 MiB of padding in
# parts of 256 KiB) takes a while; --keep leaves the
# work folder for a look afterwards. Builds what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/wine-prefix.sh
. scripts/wine-prefix.sh

trials=6
mode=native
seed=$(( $(date +%s) % 32768 ))
slow_ms=25
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --trials) trials=$2; shift 2 ;;
    --native) mode=native; shift ;;
    --windows) mode=windows; shift ;;
    --seed) seed=$2; shift 2 ;;
    --slow) slow_ms=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "uso: $0 [--trials N] [--native|--windows] [--seed S] [--slow MS] [--keep]" >&2; exit 2 ;;
  esac
done
RANDOM=$seed

native=${KELVO_NATIVE_BUILD:-build/native}
windows=${KELVO_WINDOWS_BUILD:-build/windows}
[ -x "$native/kelvo-release" ] && [ -x "$native/tools/update-site/update-site" ] &&
  [ -x "$native/fake-gateway/kelvo-gateway" ] || bash scripts/build.sh native
if [ "$mode" = windows ]; then
  command -v wine >/dev/null || { echo "crash-test: wine não está instalado" >&2; exit 2; }
  [ -f "$windows/kelvo-gateway-launcher.exe" ] || bash scripts/build.sh windows
  launcher=("${wine_norand[@]}" wine "$root/$windows/kelvo-gateway-launcher.exe")
  gateway="$windows/fake-gateway/kelvo-gateway.exe"
  vesk_name=vesk-server.exe
  platform=windows-amd64
else
  launcher=("$root/$native/kelvo-gateway-launcher")
  gateway="$native/fake-gateway/kelvo-gateway"
  vesk_name=vesk-server
  platform=linux-amd64
fi
release="$native/kelvo-release"

work=$(mktemp -d /tmp/kelvo-crash.XXXXXX)
token=$(basename "$work")
home="$work/home"
versions="$home/versions"
log="$home/logs/launcher.log"
echo_file="$work/echo.jsonl"
site_pid=""
run_pid=""

# Windows programs see this machine's folders on drive Z:.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Every gateway process of this run still alive (zombies count as ended):
# the pids the gateways recorded, and any process whose program name is a
# kelvo-gateway inside this run's folder (under Wine the recorded ids are
# Windows ones, so only the scan finds those).
gateway_pids() {
  local d a0 pid stat state
  local -A seen=()
  local candidates=()
  if [ -f "$echo_file" ]; then
    while read -r pid; do candidates+=("/proc/$pid"); done < <(grep -o '"pid":[0-9]*' "$echo_file" | cut -d: -f2)
  fi
  for d in "${candidates[@]}" /proc/[0-9]*; do
    pid=${d#/proc/}
    [ -z "${seen[$pid]:-}" ] || continue
    seen[$pid]=1
    a0=""
    { IFS= read -r -d '' a0 < "$d/cmdline"; } 2>/dev/null || true
    case "${a0,,}" in
      *"${token,,}"*/kelvo-gateway | *"${token,,}"*[/\\]kelvo-gateway.exe) ;;
      *) continue ;;
    esac
    { IFS= read -r stat < "$d/stat"; } 2>/dev/null || continue
    state=${stat##*) }
    [ "${state%% *}" = Z ] || printf '%s ' "$pid"
  done
}

# Each pid with its state and program, so that a failure about processes
# that stay (or never show) says what they are.
describe_pids() {
  local pid stat a0
  for pid in "$@"; do
    stat="" a0=""
    { IFS= read -r stat < "/proc/$pid/stat"; } 2>/dev/null || true
    { IFS= read -r -d '' a0 < "/proc/$pid/cmdline"; } 2>/dev/null || true
    if [ -z "$stat" ]; then printf '%s (já terminou) ' "$pid"; continue; fi
    stat=${stat##*) }
    printf '%s (estado %s, %s) ' "$pid" "${stat%% *}" "${a0:-?}"
  done
}

cleanup() {
  local rc=$?
  if [ -n "$run_pid" ]; then
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  for pid in $(gateway_pids 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  wine_prefix_close
  if [ "$keep" = 1 ] || [ "$rc" != 0 ]; then
    echo "crash-test: pasta de trabalho mantida em $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

passed=0
fail() {
  echo "crash-test: FALHA (semente $seed, tentativa ${trial:-?}): $*" >&2
  if [ -f "$log" ]; then
    echo "--- fim de $log:" >&2
    tail -n 25 "$log" >&2
  fi
  if [ -s "$work/run.out" ]; then
    echo "--- fim de $work/run.out:" >&2
    tail -n 25 "$work/run.out" >&2
  fi
  echo "crash: $passed passed, 1 failed"
  exit 1
}

# A report of AddressSanitizer, UBSan or LeakSanitizer from the launcher or a
# gateway (whose error output the launcher logs when it stops unexpectedly).
check_sanitizers() {
  local f
  for f in "$work/run.out" "$log"; do
    [ -f "$f" ] || continue
    if grep -q -E '==[0-9]+==ERROR: |runtime error: |SUMMARY: [A-Za-z]+Sanitizer' "$f"; then
      fail "relatório de sanitizer em $f: $(grep -m 1 -E '==[0-9]+==ERROR: |runtime error: |SUMMARY: [A-Za-z]+Sanitizer' "$f")"
    fi
  done
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$(( $(now_ms) + $1 * 1000 ))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}

log_count() {
  if [ -f "$log" ]; then grep -c -F -- "$1" "$log" || true; else echo 0; fi
}
# The last log line with message $1 has key $2 equal to $3.
last_log_has() {
  local value=${3//./\\.}
  grep -F -- "msg=\"$1\"" "$log" 2>/dev/null | tail -n 1 | grep -q -E -- "(^| )$2=$value( |\$)"
}
log_count_above() { [ "$(log_count "$1")" -gt "$2" ]; }

key_id=kelvo-test-1
pub="$key_id=$(tr -d '\n' < tests/keys/test-release.pub)"
mkdir -p "$work/site" "$home"
# kelvo-release takes only programs of the platform: random bytes after one.
{ cat "$gateway"; head -c $((3 * 1024 * 1024)) /dev/urandom; } > "$work/vesk-server"
published_n=0
newest=""

# Publishes the next release (1.0.<n>, a minute later than the one before);
# odd ones gzip-compressed. Only the two newest stay on the site.
publish_next() {
  published_n=$((published_n + 1))
  newest="1.0.$published_n"
  local gz=()
  [ $((published_n % 2)) = 1 ] && gz=(--gzip)
  "$release" publish --site "$work/site" --key tests/keys/test-release.key --id "$key_id" \
    --channel stable --version "$newest" --platform "$platform" --part-size 262144 "${gz[@]}" \
    --published "$(date -u -d "2026-01-01 00:00:00 UTC + $published_n minutes" +%Y-%m-%dT%H:%M:%SZ)" \
    "$gateway" "$work/vesk-server" >/dev/null || fail "publish $newest falhou"
  local old="1.0.$((published_n - 2))"
  [ $published_n -le 2 ] || rm -rf "$work/site/v/$old"
}

"$native/tools/update-site/update-site" --root "$work/site" --port 0 --port-file "$work/port" >/dev/null &
site_pid=$!
wait_for 60 test -s "$work/port" || fail "o site de atualização não iniciou em 60 s"
url="http://127.0.0.1:$(cat "$work/port")/slow/$slow_ms"

if [ "$mode" = windows ]; then
  # A prefix that cannot be made ends the run here, not in a trial.
  wine_prefix_open "$work/wine" "$work/wineboot.out" ||
    { cat "$work/wineboot.out" >&2; fail "wineboot falhou: o prefixo do Wine está quebrado"; }
  run_env=(KELVO_GATEWAY_HOME="$(winpath "$home")" FAKE_GATEWAY_ECHO_FILE="$(winpath "$echo_file")")
else
  run_env=(KELVO_GATEWAY_HOME="$home" FAKE_GATEWAY_ECHO_FILE="$echo_file")
fi
run_env+=(KELVO_GATEWAY_UPDATE_URL="$url" KELVO_GATEWAY_LAUNCHER_TICK=1s)
# The native build runs with LeakSanitizer. OpenSSL's one-time set-up inside
# curl_global_init, which the first check runs on a thread of its own,
# sometimes shows up at exit as a leak of OpenSSL's allocator; OpenSSL serves
# only libcurl here (the launcher's own cryptography is libgcrypt).
printf 'leak:CRYPTO_zalloc\n' > "$work/lsan.supp"
run_env+=(LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0")

start_run() {
  env "${run_env[@]}" "${launcher[@]}" run >>"$work/run.out" 2>&1 &
  run_pid=$!
}

# Kills the launcher, which must still be running: a launcher that ended on
# its own before the kill (a crash, an error exit) fails the trial.
kill_run() {
  local code=0
  kill -KILL "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || code=$?
  run_pid=""
  [ "$code" = 137 ] || fail "o lançador terminou sozinho antes da morte (código $code, não o do SIGKILL)"
  check_sanitizers
}

# "ok <current> <previous>", "missing" or "invalid <why>".
state_of() {
  python3 - "$versions/state.json" <<'EOF'
import json, sys
try:
    text = open(sys.argv[1], "rb").read()
except FileNotFoundError:
    print("missing"); sys.exit()
try:
    st = json.loads(text)
    cur, prev = st.get("current", ""), st.get("previous", "")
    assert isinstance(cur, str) and isinstance(prev, str) and isinstance(st.get("bad"), list)
except Exception as e:
    print("invalid", type(e).__name__); sys.exit()
print("ok", cur or "-", prev or "-")
EOF
}

verifies() {
  "$release" verify-dir --key "$pub" --platform "$platform" "$versions/$1" >/dev/null 2>&1
}

# Every start recorded by the gateway came from a version folder: never
# from a staging folder, never from anywhere else.
check_starts() {
  [ -f "$echo_file" ] || return 0
  local exe
  while IFS= read -r exe; do
    exe=${exe//\\\\//}
    case "$exe" in
      *.download-*) fail "um gateway foi iniciado de uma pasta de download: $exe" ;;
    esac
    echo "$exe" | grep -q -i -E '/versions/[0-9]+\.[0-9]+\.[0-9]+/kelvo-gateway(\.exe)?$' ||
      fail "um gateway foi iniciado fora de uma pasta de versão: $exe"
  done < <(grep -o '"exe":"[^"]*"' "$echo_file" | cut -d'"' -f4)
  [ "$(grep -c '"exe":' "$echo_file")" = "$(wc -l < "$echo_file")" ] || fail "linha do eco sem \"exe\" em $echo_file"
}

# The waits for processes to end or to appear are for a condition, with a
# limit far above what they take (well under a second, a few on a loaded
# machine under Wine): a process that ends must still be scheduled to run its
# exit, and a Wine program names itself only once its loader has run.
gateways_gone() { [ -z "$(gateway_pids)" ]; }

# After a kill: the launcher's gateways die with it, and what it left on disk
# is judged. Sets pre_state and pre_repair for the next start.
check_after_kill() {
  local t
  t=$(now_ms)
  # shellcheck disable=SC2046
  wait_for 60 gateways_gone ||
    fail "gateway ainda rodando $(( $(now_ms) - t )) ms depois de matar o lançador: $(describe_pids $(gateway_pids))"
  check_starts
  pre_state=$(state_of)
  pre_repair=""
  case "$pre_state" in
    invalid*)
      # Every write of the file is atomic: a kill never leaves it torn.
      fail "state.json ilegível depois da morte sem ter sido estragado de propósito ($pre_state)"
      ;;
    ok*)
      local current
      current=$(echo "$pre_state" | cut -d' ' -f2)
      if [ "$current" != - ] && ! verifies "$current"; then
        echo "  aviso: a versão atual $current não confere depois da morte; a próxima partida não deve rodá-la"
        pre_repair=$current
      fi
      ;;
  esac
}

# Damages state.json as a disk fault would.
damage_state() {
  printf '{"current": "1.0.' > "$versions/state.json"
  echo "  (state.json estragado de propósito)"
  pre_state="invalid (de propósito)"
  pre_repair=""
  expect_recovery
}

# Damages a file of the current version as a disk fault would.
damage_current() {
  local current
  current=$(state_of | cut -d' ' -f2)
  case "$current" in -|missing|invalid|"") return 0 ;; esac
  printf 'X' | dd of="$versions/$current/$vesk_name" bs=1 seek=1000 conv=notrunc status=none
  echo "  ($vesk_name da versão atual $current estragado de propósito)"
  pre_repair=$current
}

# Keeps the unreadable state.json for comparison with the copy the next start
# must make, and works out the version that start must rebuild the state
# from: the newest folder that verifies.
expect_recovery() {
  cp "$versions/state.json" "$work/unreadable"
  local d v best=""
  for d in "$versions"/[0-9]*; do
    [ -d "$d" ] || continue
    v=$(basename "$d")
    verifies "$v" || continue
    if [ -z "$best" ] || [ "$(printf '%s\n%s\n' "$best" "$v" | sort -V | tail -n 1)" = "$v" ]; then best=$v; fi
  done
  expect_rebuilt=$best
}

# The log lines written since the start numbered $1 (counting from 1).
log_since_start() {
  awk -v n="$1" '/msg="lançador iniciado"/ { seen++ } seen >= n' "$log"
}

# Once started again: what the kill left must have been dealt with.
check_after_start() {
  local starts_before=$1
  wait_for 30 log_count_above 'msg="lançador iniciado"' "$starts_before" ||
    fail "o lançador não chegou a iniciar (saída em $work/run.out)"
  # The start may begin the same download again under the same name; the
  # mark put in the old folder tells the two apart.
  for d in "${staging[@]}"; do
    [ ! -e "$d/.left-by-kill" ] || fail "a pasta de download interrompido $(basename "$d") continua lá depois da partida"
  done
  case "$pre_state" in
    invalid*)
      cmp -s "$work/unreadable" "$versions/state.json.corrupt" ||
        fail "state.json.corrupt não guarda o state.json ilegível"
      local rebuilt_msg='estado do lançador ilegível; versão atual reconstruída a partir das pastas instaladas (canal e endereço de atualização voltam ao padrão ou às variáveis do serviço: refaça o install --channel/--update-url se usava outros)'
      last_log_has "$rebuilt_msg" atual "${expect_rebuilt:-\"\"}" ||
        fail "estado reconstruído não aponta para ${expect_rebuilt:-nenhuma versão}: $(grep -F 'estado do lançador ilegível' "$log" | tail -n 1)"
      case "$(state_of)" in ok*) ;; *) fail "state.json continua ilegível depois da partida" ;; esac
      ;;
  esac
  if [ -n "$pre_repair" ]; then
    # Repaired: the current version verifies again (another one, or this one
    # downloaded anew), and the broken copy never ran in between.
    current_verifies() {
      local c
      c=$(state_of | cut -d' ' -f2)
      [ "$c" != - ] && verifies "$c"
    }
    wait_for 60 current_verifies || fail "a versão atual não confere e não foi reparada: $(state_of)"
    log_since_start $((starts_before + 1)) | awk -v v="versao=$pre_repair" '
      /msg="gateway atualizado"/ && index($0, v " ") { exit }
      /msg="gateway iniciado"/ && index($0, v " ") { bad = 1; exit }
      END { exit bad }' || fail "a versão $pre_repair, que não confere, foi iniciada"
  fi
}

# The staging folders a kill left, each marked to be seen going.
mark_staging() {
  mapfile -t staging < <(find "$versions" -maxdepth 1 -name '.download-*' 2>/dev/null)
  local d
  for d in "${staging[@]}"; do : > "$d/.left-by-kill"; done
}

gateway_runs() { [ -n "$(gateway_pids)" ]; }

echo "crash-test: $mode, $trials tentativas, semente $seed, site $url"
echo "crash-test: pasta $work"

trial=0
publish_next
staging=()
pre_state=missing
pre_repair=""
t0=$(now_ms)
start_run
wait_for 60 log_count_above 'msg="gateway iniciado"' 0 || fail "a primeira instalação não terminou"
install_ms=$(( $(now_ms) - t0 ))
wait_for 60 gateway_runs || fail "nenhum gateway rodando 60 s depois de \"gateway iniciado\""
echo "  primeira instalação em ${install_ms} ms; morte com o gateway no ar"
kill_run
check_after_kill

for trial in $(seq 1 "$trials"); do
  mark_staging
  kind=$((RANDOM % 4))
  # Now and then a disk fault on top of the kill, to see the repairs work.
  case $((trial % 5)) in
    0) damage_state ;;
    3) [ -n "$pre_repair" ] || [ "${pre_state%% *}" != ok ] || damage_current ;;
  esac
  starts=$(log_count 'msg="lançador iniciado"')
  case $kind in
    0)
      publish_next
      what="download e troca na partida ($newest)"
      window=$((install_ms * 13 / 10))
      start_run
      check_after_start "$starts"
      ;;
    1)
      gw=$(log_count 'msg="gateway iniciado"')
      start_run
      check_after_start "$starts"
      wait_for 60 log_count_above 'msg="gateway iniciado"' "$gw" || fail "o gateway não voltou ao ar"
      publish_next
      what="troca com o gateway no ar ($newest, pedido manual)"
      printf '1\n' > "$home/data/update.request"
      # A tick of 1 s, then the download and the switch.
      window=$((1000 + install_ms * 13 / 10))
      ;;
    2)
      what="partida sem versão nova"
      window=$((install_ms * 13 / 10))
      start_run
      check_after_start "$starts"
      ;;
    3)
      # vesk-server is the same in every release, so a new version begins
      # by copying it from the installed one: the kill lands in that copy
      # or just after it, before the slow site has answered for a part.
      publish_next
      what="cópia local do vesk-server na partida ($newest)"
      fetching=$(log_count 'msg="nova versão do gateway disponível; baixando"')
      start_run
      check_after_start "$starts"
      wait_for 60 log_count_above 'msg="nova versão do gateway disponível; baixando"' "$fetching" ||
        fail "a versão $newest não começou a ser instalada"
      window=20
      ;;
  esac
  delay=$(( (RANDOM * 32768 + RANDOM) % (window + 1) ))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  echo "  $trial: $what; morte após ${delay} ms"
  kill_run
  check_after_kill
  passed=$((passed + 1))
done

trial=final
mark_staging
starts=$(log_count 'msg="lançador iniciado"')
start_run
check_after_start "$starts"
converged() {
  [ "$(state_of | cut -d' ' -f1-2)" = "ok $newest" ] && last_log_has "gateway iniciado" versao "$newest"
}
wait_for 60 converged || fail "a última partida não chegou à versão $newest: $(state_of)"
wait_for 60 gateway_runs || fail "a versão $newest não está rodando 60 s depois de \"gateway iniciado\""
verifies "$newest" || fail "a versão atual $newest não confere"
check_starts
[ -z "$(find "$versions" -maxdepth 1 -name '.download-*')" ] || fail "sobrou pasta de download"
kill -INT "$run_pid"
code=0
wait "$run_pid" || code=$?
run_pid=""
[ "$code" = 0 ] || fail "run saiu com $code depois de SIGINT"
check_sanitizers
# shellcheck disable=SC2046
wait_for 60 gateways_gone || fail "gateway ainda rodando 60 s depois da parada: $(describe_pids $(gateway_pids))"
tmp_left=$(find "$home" -name '.*.tmp*' | wc -l)
echo "crash-test: ok ($trials tentativas; $(wc -l < "$echo_file") partidas do gateway; $tmp_left temporários de gravação interrompida)"
passed=$((passed + 1))
echo "crash: $passed passed, 0 failed"
