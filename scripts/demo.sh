#!/usr/bin/env bash
# Demo of the launcher doing its job end to end: a release of the stand-in
# gateway (1.0.0, signed with the test key) is published on a local update
# site served on 127.0.0.1, and the launcher's own `run` installs and starts
# it; 2.0.0 is then published, `update` asks for a check, and the launcher
# switches versions. The Windows build runs under Wine (a throw-away prefix)
# where Wine is present, else the native build; --native or --windows picks
# one. Everything it starts is ended on the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=""
case "${1:-}" in
  --native) mode=native ;;
  --windows) mode=windows ;;
  "") ;;
  *) echo "uso: $0 [--native|--windows]" >&2; exit 2 ;;
esac

say() { printf '\n== %s\n' "$*"; }

say "preparando a máquina e compilando"
bash scripts/setup-debian.sh
if [ -z "$mode" ]; then
  if command -v wine >/dev/null; then mode=windows; else mode=native; fi
fi
bash scripts/build.sh native
[ "$mode" = native ] || bash scripts/build.sh windows

native=build/native
if [ "$mode" = windows ]; then
  launcher=(wine "$root/build/windows/kelvo-gateway-launcher.exe")
  gateway=build/windows/fake-gateway/kelvo-gateway.exe
  platform=windows-amd64
else
  launcher=("$root/$native/kelvo-gateway-launcher")
  gateway=$native/fake-gateway/kelvo-gateway
  platform=linux-amd64
fi

work=$(mktemp -d /tmp/kelvo-demo.XXXXXX)
home="$work/home"
log="$home/logs/launcher.log"
status_file="$home/data/launcher.json"
site_pid=""
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  # Ends every Wine process of the throw-away prefix, then the server itself.
  if [ "$mode" = windows ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    if [ "$SECONDS" -ge "$until" ]; then return 1; fi
    if [ -n "$run_pid" ] && ! kill -0 "$run_pid" 2>/dev/null; then
      echo "o lançador terminou antes da hora; sua saída:" >&2
      cat "$work/run.out" >&2
      return 1
    fi
    sleep 0.2
  done
}
started() { grep -F 'msg="gateway iniciado"' "$log" 2>/dev/null | grep -q -E "versao=$1( |\$)"; }

key_id=kelvo-test-1
mkdir -p "$work/site" "$home"
head -c 300000 /dev/urandom > "$work/vesk-server"

publish() {
  "$native/kelvo-release" publish --site "$work/site" --key tests/keys/test-release.key --id "$key_id" \
    --channel stable --version "$1" --platform "$platform" --gzip --part-size 262144 \
    "$gateway" "$work/vesk-server" >/dev/null
  find "$work/site/v/$1" -type f | sed "s#$work/site/##" | sort
}

say "publicando a versão 1.0.0 do gateway de teste ($platform, assinada com a chave de teste)"
publish 1.0.0

say "site de atualização local"
"$native/tools/update-site/update-site" --root "$work/site" --port 0 --port-file "$work/port" >/dev/null &
site_pid=$!
wait_for 10 test -s "$work/port"
url="http://127.0.0.1:$(cat "$work/port")"
echo "$url"

run_env=(KELVO_GATEWAY_UPDATE_URL="$url" KELVO_GATEWAY_LAUNCHER_TICK=1s)
if [ "$mode" = windows ]; then
  say "prefixo descartável do Wine"
  export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  echo "$WINEPREFIX"
  # The Windows program sees this machine's folders on drive Z:.
  run_env+=(KELVO_GATEWAY_HOME="Z:${home//\//\\}")
else
  run_env+=(KELVO_GATEWAY_HOME="$home")
  # The native build runs with LeakSanitizer; OpenSSL's one-time set-up for
  # libcurl sometimes shows at exit as a leak of its allocator (OpenSSL
  # serves only libcurl here) and would turn a clean stop into exit code 1.
  printf 'leak:CRYPTO_zalloc\n' > "$work/lsan.supp"
  run_env+=(LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0")
fi

say "o lançador: '${launcher[*]##*/} run' (base $home, verificação a cada 1 s)"
env "${run_env[@]}" "${launcher[@]}" run >"$work/run.out" 2>&1 &
run_pid=$!
wait_for 90 started 1.0.0
echo "versão 1.0.0 baixada, conferida, instalada e no ar"

say "arquivo de status do lançador ($status_file)"
cat "$status_file"

say "publicando a versão 2.0.0 com o lançador rodando"
publish 2.0.0

say "pedindo a verificação de atualização"
if out=$(env "${run_env[@]}" "${launcher[@]}" update 2>&1); then
  echo "$out"
else
  # A build without the `update` command: the same request, written by hand.
  printf '1\n' > "$home/data/update.request"
  echo "pedido gravado em $home/data/update.request"
fi

wait_for 90 started 2.0.0
say "arquivo de status depois da troca"
cat "$status_file"

say "a troca no log do lançador ($log)"
sed -n '/pedido manual de verificação/,$p' "$log" | sed 's/^time=[^ ]* //'

say "pastas de versões"
ls -A "$home/versions"

say "parando o lançador (Ctrl+C)"
kill -INT "$run_pid"
code=0
wait "$run_pid" || code=$?
run_pid=""
echo "run saiu com código $code"
tail -n 3 "$log" | sed 's/^time=[^ ]* //'
exit "$code"
