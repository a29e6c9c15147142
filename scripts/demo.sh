#!/usr/bin/env bash
# Demo of the launcher doing its job end to end: a release of the stand-in
# gateway (1.0.0, signed with the test key) is published on a local update
# site served on 127.0.0.1, and the launcher's own `run` installs and starts
# it; 2.0.0 is then published, `update` asks for a check, and the launcher
# switches versions. The Windows build runs under Wine (a throw-away prefix)
# where Wine is already installed, else the native build; --native or
# --windows picks one. Only what the chosen platform needs is installed and
# built: the launcher, the release tool and the stand-in gateway of that
# platform, and the native update site. Everything it starts is ended on the
# way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/wine-prefix.sh
. scripts/wine-prefix.sh

mode=""
case "${1:-}" in
  --native) mode=native ;;
  --windows) mode=windows ;;
  "") ;;
  *) echo "uso: $0 [--native|--windows]" >&2; exit 2 ;;
esac
# Decided before the set-up, so that a fresh machine gets the quicker native
# demo unless asked for the other one.
if [ -z "$mode" ]; then
  if command -v wine >/dev/null; then mode=windows; else mode=native; fi
fi

started=$SECONDS
step=0
steps=8
# One progress line per stage, with the time since the start.
say() {
  step=$((step + 1))
  printf '\n[%d/%d %3ds] %s\n' "$step" "$steps" $((SECONDS - started)) "$*"
}

work=$(mktemp -d /tmp/kelvo-demo.XXXXXX)
home="$work/home"
log="$home/logs/launcher.log"
status_file="$home/data/launcher.json"
site_pid=""
run_pid=""
boot_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  if [ -n "$boot_pid" ]; then
    kill -KILL -- -"$boot_pid" 2>/dev/null || true
    wait "$boot_pid" 2>/dev/null || true
  fi
  # Ends every Wine process of the throw-away prefix, then the server itself.
  wine_prefix_close
  rm -rf "$work"
}
trap cleanup EXIT

say "preparando a máquina (pacotes da build $mode)"
bash scripts/setup-debian.sh "$mode"

# Builds quietly; the log is shown when it fails. A build folder keeps its
# settings (the tests' folders are reused as they are); a new one is
# configured without the test programs (no GoogleTest needed).
build() {
  local side=$1 tests=()
  shift
  [ -f "build/$side/CMakeCache.txt" ] || tests=(KELVO_BUILD_TESTS=OFF)
  if ! env "${tests[@]}" bash scripts/build.sh "$side" "$@" >"$work/build-$side.log" 2>&1; then
    tail -n 40 "$work/build-$side.log" >&2
    echo "a compilação falhou" >&2
    exit 1
  fi
}

native=build/native
if [ "$mode" = windows ]; then
  # The throw-away prefix boots while the compiler works, in a session of
  # its own: a build that fails ends the boot with all the Wine programs it
  # started, not only the shell that waits for them.
  wine_prefix_env "$work/wine"
  setsid bash -c '. scripts/wine-prefix.sh && wine_prefix_boot "$1"' demo-boot "$work/wineboot.log" &
  boot_pid=$!
  say "compilando build/windows (lançador, kelvo-release, gateway de teste) e o site local nativo"
  build windows kelvo-gateway-launcher kelvo-release fake-gateway
  build native update-site
  launcher=("${wine_norand[@]}" wine "$root/build/windows/kelvo-gateway-launcher.exe")
  release=("${wine_norand[@]}" wine "$root/build/windows/kelvo-release.exe")
  gateway=build/windows/fake-gateway/kelvo-gateway.exe
  platform=windows-amd64
  # The Windows programs see this machine's folders on drive Z:.
  winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
else
  say "compilando build/native (lançador, kelvo-release, gateway de teste, site local)"
  build native kelvo-gateway-launcher kelvo-release fake-gateway update-site
  launcher=("$root/$native/kelvo-gateway-launcher")
  release=("$root/$native/kelvo-release")
  gateway=$native/fake-gateway/kelvo-gateway
  platform=linux-amd64
  winpath() { printf '%s' "$1"; }
fi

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
started_version() { grep -F 'msg="gateway iniciado"' "$log" 2>/dev/null | grep -q -E "versao=$1( |\$)"; }

if [ -n "$boot_pid" ]; then
  code=0
  wait "$boot_pid" || code=$?
  boot_pid=""
  if [ "$code" != 0 ] || ! wine_prefix_serve "$work/wineboot.log"; then
    cat "$work/wineboot.log" >&2
    echo "o Wine não conseguiu criar o prefixo $WINEPREFIX" >&2
    exit 1
  fi
fi

key_id=kelvo-test-1
mkdir -p "$work/site" "$home"
# kelvo-release takes only programs of the platform: random bytes after one.
{ cat "$root/$gateway"; head -c 300000 /dev/urandom; } > "$work/vesk-server"

publish() {
  "${release[@]}" publish --site "$(winpath "$work/site")" --key "$(winpath "$root/tests/keys/test-release.key")" \
    --id "$key_id" --channel stable --version "$1" --platform "$platform" --gzip --part-size 262144 \
    "$(winpath "$root/$gateway")" "$(winpath "$work/vesk-server")" >/dev/null
  echo "  $(find "$work/site/v/$1" -type f | wc -l) arquivos em site/v/$1, canal site/channels/stable.json"
}

say "publicando a versão 1.0.0 do gateway de teste ($platform, assinada com a chave de teste)"
publish 1.0.0

"$native/tools/update-site/update-site" --root "$work/site" --port 0 --port-file "$work/port" >/dev/null &
site_pid=$!
wait_for 60 test -s "$work/port"
url="http://127.0.0.1:$(cat "$work/port")"

run_env=(KELVO_GATEWAY_HOME="$(winpath "$home")" KELVO_GATEWAY_UPDATE_URL="$url" KELVO_GATEWAY_LAUNCHER_TICK=1s)
if [ "$mode" = native ]; then
  # The native build runs with LeakSanitizer; OpenSSL's one-time set-up for
  # libcurl sometimes shows at exit as a leak of its allocator (OpenSSL
  # serves only libcurl here) and would turn a clean stop into exit code 1.
  printf 'leak:CRYPTO_zalloc\n' > "$work/lsan.supp"
  run_env+=(LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0")
fi

shown=("${launcher[@]}")
[ "$mode" != windows ] || shown=("${launcher[@]:${#wine_norand[@]}}")
say "'${shown[*]##*/} run' contra o site $url (base $home, verificação a cada 1 s)"
env "${run_env[@]}" "${launcher[@]}" run >"$work/run.out" 2>&1 &
run_pid=$!
wait_for 90 started_version 1.0.0
echo "  versão 1.0.0 baixada, conferida, instalada e no ar; $status_file:"
sed 's/^/    /' "$status_file"

say "publicando a versão 2.0.0 com o lançador rodando e pedindo a verificação ('update')"
publish 2.0.0
if out=$(env "${run_env[@]}" "${launcher[@]}" update 2>&1); then
  echo "  $out"
else
  # A build without the `update` command: the same request, written by hand.
  printf '1\n' > "$home/data/update.request"
  echo "  pedido gravado em $home/data/update.request"
fi

wait_for 90 started_version 2.0.0
say "trocou para a 2.0.0; a troca em $log"
sed -n '/pedido manual de verificação/,$p' "$log" | sed 's/^time=[^ ]* /  /'
echo "  pastas de versões: $(ls -A "$home/versions" | tr '\n' ' ')"

say "parando o lançador (Ctrl+C)"
kill -INT "$run_pid"
code=0
wait "$run_pid" || code=$?
run_pid=""
echo "  run saiu com código $code"
tail -n 2 "$log" | sed 's/^time=[^ ]* /  /'

other=--windows
[ "$mode" = native ] || other=--native
say "pronto em $((SECONDS - started)) s. Para continuar:"
cat <<EOF
  scripts/demo.sh $other
      a mesma demonstração com a outra build
  scripts/crash-test.sh --trials 20
      mata o run em momentos sorteados e confere o estado depois de cada morte
  scripts/test.sh
      todos os testes, como o CI (nativos, Wine, sanitizers, fuzzing, release)
EOF
exit "$code"
