#!/usr/bin/env bash
# Checks the binaries to ship (scripts/build.sh release) the way an attacker
# holding the repository's test key would meet them: a channel file signed
# with the test key, served on 127.0.0.1, must be refused by the release
# launcher's own `run`, which installs and starts nothing. Also checks that
# the shipped files are stripped and name their .debug file, and that the
# Windows launcher signed with Authenticode (a throw-away certificate made
# here) verifies, still refuses that channel, and is the reproducible
# build's bytes once its signature is removed.
#
#   scripts/release-check.sh [--native] [--windows]   (both by default)
#
# The test build's tools publish and serve the release (build/native:
# kelvo-release, update-site; the stand-in gateway of each platform).
# Prints "release: N passed, N failed" at the end; leaves nothing running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/wine-prefix.sh
. scripts/wine-prefix.sh

platforms=()
for a in "$@"; do
  case "$a" in
    --native) platforms+=(native) ;;
    --windows) platforms+=(windows) ;;
    *) echo "uso: $0 [--native] [--windows]" >&2; exit 2 ;;
  esac
done
[ ${#platforms[@]} -gt 0 ] || platforms=(native windows)

native=${KELVO_NATIVE_BUILD:-build/native}
windows=${KELVO_WINDOWS_BUILD:-build/windows}
work=$(mktemp -d /tmp/kelvo-release-check.XXXXXX)
site_pid=""
run_pid=""
wine_broken=""
cleanup() {
  if [ -n "$run_pid" ]; then
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  wine_prefix_close
  rm -rf "$work"
}
trap cleanup EXIT

winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}

for tool in "$native/kelvo-release" "$native/tools/update-site/update-site"; do
  [ -x "$tool" ] || { echo "release-check: falta $tool (scripts/build.sh native)" >&2; exit 1; }
done

mkdir -p "$work/site"
"$native/tools/update-site/update-site" --root "$work/site" --port 0 --port-file "$work/port" >/dev/null &
site_pid=$!
wait_for 60 test -s "$work/port" || { echo "release-check: o site de atualização não iniciou em 60 s" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")"

passed=0
failed=0
fail() {
  echo "  FALHOU ($1): $2"
  if [ -n "${3:-}" ] && [ -f "$3" ]; then sed 's/^/    | /' "$3" | tail -n 15; fi
  failed=$((failed + 1))
}

# The file is stripped (no debug sections, no symbol table) and its
# .gnu_debuglink names the .debug file beside it, which holds the symbols.
check_stripped() {
  local objdump=$1 file=$2 sections
  sections=$("$objdump" -h "$file")
  if grep -q -E ' \.debug_(info|line) ' <<<"$sections"; then echo "$file tem informação de depuração"; return 1; fi
  if [ "$objdump" = objdump ] && grep -q -E ' \.symtab ' <<<"$sections"; then echo "$file tem tabela de símbolos"; return 1; fi
  grep -q ' \.gnu_debuglink ' <<<"$sections" || { echo "$file não aponta para $file.debug"; return 1; }
  # Read whole before grep: with pipefail, grep -q leaving early would fail
  # the pipe by the writer's SIGPIPE.
  sections=$("$objdump" -h "$file.debug")
  grep -q -E ' \.debug_info ' <<<"$sections" || { echo "$file.debug sem informação de depuração"; return 1; }
}

# check_platform PLATFORM [LAUNCHER NAME]: another launcher file of the
# platform (the signed one) is checked under its own name.
check_platform() {
  local p=$1 launcher gateway key objdump home n=${3:-$1}
  if [ "$p" = windows ]; then
    launcher=build/release/windows/kelvo-gateway-launcher.exe
    gateway=$windows/fake-gateway/kelvo-gateway.exe
    key=windows-amd64
    objdump=x86_64-w64-mingw32-objdump
  else
    launcher=build/release/native/kelvo-gateway-launcher
    gateway=$native/fake-gateway/kelvo-gateway
    key=linux-amd64
    objdump=objdump
  fi
  [ -z "${2:-}" ] || launcher=$2
  local program=$launcher
  [[ "$program" == /* ]] || program=$root/$program
  for f in "$launcher" "$gateway"; do
    [ -f "$f" ] || { fail "$n" "falta $f (scripts/build.sh release; scripts/build.sh $p)"; return; }
  done
  local why
  if ! why=$(check_stripped "$objdump" "$launcher"); then fail "$n" "$why"; return; fi

  # A site folder of this platform's own, its channel signed with the test key.
  # kelvo-release takes only programs of the platform: random bytes after one.
  { cat "$gateway"; head -c 100000 /dev/urandom; } > "$work/vesk-$n"
  if ! "$native/kelvo-release" publish --site "$work/site/$n" --key tests/keys/test-release.key --id kelvo-test-1 \
       --channel stable --version 9.9.9 --platform "$key" "$gateway" "$work/vesk-$n" >"$work/publish-$n.out" 2>&1; then
    fail "$n" "kelvo-release publish falhou" "$work/publish-$n.out"
    return
  fi

  home="$work/home-$n"
  mkdir -p "$home"
  local log="$home/logs/launcher.log" cmd env_home
  if [ "$p" = windows ]; then
    # One prefix for every Windows check of the run; one that could not be
    # made fails each of them, never to be tried again or used half-made.
    if [ -n "$wine_broken" ]; then
      fail "$n" "o prefixo do Wine não pôde ser criado (veja acima)"
      return
    fi
    if [ -z "$wine_prefix_dir" ] && ! wine_prefix_open "$work/wine" "$work/wineboot.out"; then
      wine_broken=1
      fail "$n" "o prefixo do Wine não pôde ser criado (wineboot)" "$work/wineboot.out"
      return
    fi
    cmd=("${wine_norand[@]}" wine "$program" run)
    env_home=$(winpath "$home")
  else
    cmd=("$program" run)
    env_home=$home
  fi
  env KELVO_GATEWAY_HOME="$env_home" KELVO_GATEWAY_UPDATE_URL="$url/$n" KELVO_GATEWAY_CHANNEL=stable \
    KELVO_GATEWAY_LAUNCHER_TICK=1s "${cmd[@]}" >"$work/run-$n.out" 2>&1 &
  run_pid=$!
  refused() { grep -F 'msg="verificação de atualização falhou"' "$log" 2>/dev/null | grep -q -F 'chave desconhecida'; }
  if ! wait_for 60 refused; then
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
    fail "$n" "o lançador de release não recusou o canal assinado com a chave de teste" "$log"
    return
  fi
  kill -INT "$run_pid"
  local code=0
  wait "$run_pid" || code=$?
  run_pid=""
  if [ "$code" != 0 ]; then fail "$n" "run saiu com $code depois de SIGINT" "$work/run-$n.out"; return; fi
  if grep -q -F 'msg="gateway iniciado"' "$log"; then fail "$n" "um gateway foi iniciado" "$log"; return; fi
  if [ -n "$(find "$home/versions" -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' 2>/dev/null)" ]; then
    fail "$n" "uma versão foi instalada: $(ls "$home/versions")"
    return
  fi
  echo "  $n: $(basename "$launcher") ($(stat -c %s "$launcher") bytes, sem símbolos, $(basename "$launcher").debug ao lado)" \
    "recusou o canal assinado com kelvo-test-1: $(grep -F 'msg="verificação de atualização falhou"' "$log" | head -n 1 |
      grep -o 'assinado com chave desconhecida[^;]*')"
  passed=$((passed + 1))
}

# The release launcher signed the way a release is (scripts/sign-release.sh),
# with a certificate made for this run and deleted with it: the signature
# verifies, and without it the file is the reproducible build's bytes; a
# changed byte is caught by both. The signed file then meets the test key's
# channel like the unsigned one (check_platform).
check_signing() {
  local unsigned=build/release/windows/kelvo-gateway-launcher.exe dir="$work/assinatura"
  local signed="$dir/kelvo-gateway-launcher.exe" pass
  [ -f "$unsigned" ] || { fail assinatura "falta $unsigned (scripts/build.sh release)"; return 1; }
  command -v osslsigncode >/dev/null || { fail assinatura "falta o osslsigncode (scripts/setup-debian.sh)"; return 1; }
  mkdir -p "$dir"
  pass=$(head -c 18 /dev/urandom | base64)
  if ! openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=Kelvo Gateway CI descartavel/O=Kelvo" \
       -addext "extendedKeyUsage=codeSigning" -keyout "$dir/chave.pem" -out "$dir/cert.pem" >"$dir/openssl.out" 2>&1 ||
     ! KELVO_CI_SIGN_PASS=$pass openssl pkcs12 -export -inkey "$dir/chave.pem" -in "$dir/cert.pem" \
       -out "$dir/assinatura.p12" -passout env:KELVO_CI_SIGN_PASS >>"$dir/openssl.out" 2>&1; then
    fail assinatura "o certificado descartável não pôde ser feito" "$dir/openssl.out"
    return 1
  fi
  rm -f "$dir/chave.pem"
  cp "$unsigned" "$signed"
  cp "$unsigned.debug" "$signed.debug"
  if ! KELVO_SIGN_PKCS12="$dir/assinatura.p12" KELVO_SIGN_PKCS12_PASSWORD=$pass KELVO_SIGN_CA_FILE="$dir/cert.pem" \
       bash scripts/sign-release.sh "$signed" >"$dir/sign.out" 2>&1; then
    fail assinatura "scripts/sign-release.sh falhou" "$dir/sign.out"
    return 1
  fi
  if ! grep -q -F "por /CN=Kelvo Gateway CI descartavel/O=Kelvo" "$dir/sign.out" ||
     ! osslsigncode verify -CAfile "$dir/cert.pem" -in "$signed" >"$dir/verify.out" 2>&1; then
    fail assinatura "a assinatura não confere ou o titular não foi mostrado" "$dir/verify.out"
    return 1
  fi
  echo "  assinatura: $(cat "$dir/sign.out")"
  passed=$((passed + 1))
  if ! bash scripts/compare-signed.sh "$signed" "$unsigned" >"$dir/compare.out" 2>&1; then
    fail assinatura "sem a assinatura, o lançador não é a build reproduzível" "$dir/compare.out"
  else
    echo "  assinatura: $(cat "$dir/compare.out")"
    passed=$((passed + 1))
  fi
  cp "$signed" "$dir/alterado.exe"
  printf '\001' | dd of="$dir/alterado.exe" bs=1 seek=4096 conv=notrunc status=none
  if bash scripts/compare-signed.sh "$dir/alterado.exe" "$unsigned" >/dev/null 2>&1 ||
     osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/alterado.exe" >/dev/null 2>&1; then
    fail assinatura "um byte alterado depois da assinatura passou despercebido"
  else
    echo "  assinatura: um byte alterado depois da assinatura é recusado pela verificação e pela comparação"
    passed=$((passed + 1))
  fi
}

echo "== binários de release contra um canal assinado com a chave de teste"
for p in "${platforms[@]}"; do check_platform "$p"; done
if [[ " ${platforms[*]} " == *" windows "* ]]; then
  echo "== lançador de release assinado (Authenticode, certificado descartável)"
  if check_signing; then check_platform windows "$work/assinatura/kelvo-gateway-launcher.exe" windows-assinado; fi
fi
echo "release: $passed passed, $failed failed"
[ "$failed" = 0 ]
