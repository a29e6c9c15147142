#!/usr/bin/env bash
# Checks the binaries to ship (scripts/build.sh release) the way an attacker
# holding the repository's test key would meet them: a channel file signed
# with the test key, served on 127.0.0.1, must be refused by the release
# launcher's own `run`, which installs and starts nothing. Also checks that
# the shipped files are stripped and name their .debug file, that no library
# can be planted beside them (the Windows programs import only Windows' known
# DLLs, the native ones have no RPATH or RUNPATH), and that the Windows
# launcher and kelvo-release.exe signed with Authenticode (a throw-away
# certificate made here) verify, still work (the launcher still refuses that
# channel), and are the reproducible build's bytes once their signatures are
# removed.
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

# Windows' known DLLs (the KnownDLLs of Windows 10 and 11), which the loader
# takes from the system folder whatever lies beside the program, and ntdll,
# which every process has loaded before its imports. The loader looks for any
# other name in the program's folder first, before main and before the
# program can restrict the search: a download's folder belongs to its user,
# and the wizard runs the download elevated. DLLs outside this list are
# loaded at run time from the system folder (platform/system_dll_windows.h).
known_dlls=" advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
  normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 "
known_dlls=${known_dlls//$'\n'/ }

# The DLLs of the file's import table are all known DLLs, and it has no
# delay-load table (whose names objdump does not list); says what it found,
# or names the first other DLL.
check_imports() {
  local file=$1 table dll name found=()
  table=$(x86_64-w64-mingw32-objdump -p "$file") || { echo "objdump não leu $file"; return 1; }
  if grep -E 'Delay Import Directory' <<<"$table" | grep -q -v -E ' 0+ 0+ Delay'; then
    echo "$file tem uma tabela de importação atrasada (delay-load): $(grep -E 'Delay Import Directory' <<<"$table")"
    return 1
  fi
  while read -r dll; do
    name=${dll,,}
    name=${name%.dll}
    [[ "$known_dlls" == *" $name "* ]] || { echo "$file importa $dll, que não é uma DLL conhecida do Windows"; return 1; }
    found+=("$name")
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table")
  [[ " ${found[*]} " == *" kernel32 "* ]] || { echo "$file: a tabela de importação não foi lida (sem kernel32)"; return 1; }
  echo "importa só DLLs conhecidas (${found[*]})"
}

# The ELF file names no RPATH or RUNPATH: ld.so then takes its libraries from
# the system's folders only, never from beside the program.
check_no_rpath() {
  local file=$1 dynamic
  dynamic=$(readelf -d "$file") || { echo "readelf não leu $file"; return 1; }
  grep -q -F '(NEEDED)' <<<"$dynamic" || { echo "$file: a seção dinâmica não foi lida"; return 1; }
  if grep -q -E '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    echo "$file tem caminho de busca de bibliotecas: $(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" | head -n 1 | tr -s ' ')"
    return 1
  fi
  echo "sem RPATH nem RUNPATH"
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
  local why loader
  if ! why=$(check_stripped "$objdump" "$launcher"); then fail "$n" "$why"; return; fi
  if [ "$p" = windows ]; then
    loader=$(check_imports "$launcher") || { fail "$n" "$loader"; return; }
  else
    loader=$(check_no_rpath "$launcher") || { fail "$n" "$loader"; return; }
  fi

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
  echo "  $n: $(basename "$launcher") ($(stat -c %s "$launcher") bytes, sem símbolos, $(basename "$launcher").debug ao lado," \
    "$loader)" \
    "recusou o canal assinado com kelvo-test-1: $(grep -F 'msg="verificação de atualização falhou"' "$log" | head -n 1 |
      grep -o 'assinado com chave desconhecida[^;]*')"
  passed=$((passed + 1))
}

# The Windows release files signed the way a release is
# (scripts/sign-release.sh): the launcher and the kelvo-release.exe shipped
# beside it, with a certificate made for this run and deleted with it. Each
# signature verifies, and without it each file is the reproducible build's
# bytes; a changed byte is caught by both checks. The signed tool still
# runs (it checks the Windows site folder published above), and the signed
# launcher then meets the test key's channel like the unsigned one
# (check_platform).
check_signing() {
  local dir="$work/assinatura" pass f name why
  local unsigned=(build/release/windows/kelvo-gateway-launcher.exe build/release/windows/kelvo-release.exe)
  command -v osslsigncode >/dev/null || { fail assinatura "falta o osslsigncode (scripts/setup-debian.sh)"; return 1; }
  for f in "${unsigned[@]}"; do
    [ -f "$f" ] || { fail assinatura "falta $f (scripts/build.sh release)"; return 1; }
  done
  # The launcher's own check (check_platform) covers it; the tool is stripped
  # the same way.
  if ! why=$(check_stripped x86_64-w64-mingw32-objdump "${unsigned[1]}"); then fail assinatura "$why"; return 1; fi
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
  local signed=()
  for f in "${unsigned[@]}"; do
    cp "$f" "$dir/"
    cp "$f.debug" "$dir/"
    signed+=("$dir/$(basename "$f")")
  done
  if ! KELVO_SIGN_PKCS12="$dir/assinatura.p12" KELVO_SIGN_PKCS12_PASSWORD=$pass KELVO_SIGN_CA_FILE="$dir/cert.pem" \
       bash scripts/sign-release.sh "${signed[@]}" >"$dir/sign.out" 2>&1; then
    fail assinatura "scripts/sign-release.sh falhou" "$dir/sign.out"
    return 1
  fi
  for f in "${signed[@]}"; do
    name=$(basename "$f")
    if ! grep -F "$f: assinado (SHA-256" "$dir/sign.out" | grep -q -F "por /CN=Kelvo Gateway CI descartavel/O=Kelvo" ||
       ! osslsigncode verify -CAfile "$dir/cert.pem" -in "$f" >"$dir/verify-$name.out" 2>&1; then
      fail assinatura "a assinatura de $name não confere ou o titular não foi mostrado" "$dir/verify-$name.out"
      return 1
    fi
  done
  echo "  assinatura: $(tr '\n' ';' <"$dir/sign.out" | sed 's/;$//; s/;/; /g')"
  passed=$((passed + 1))
  local i
  for i in "${!signed[@]}"; do
    name=$(basename "${signed[$i]}")
    if ! bash scripts/compare-signed.sh "${signed[$i]}" "${unsigned[$i]}" >"$dir/compare-$name.out" 2>&1; then
      fail assinatura "sem a assinatura, $name não é a build reproduzível" "$dir/compare-$name.out"
    else
      echo "  assinatura: $(cat "$dir/compare-$name.out")"
      passed=$((passed + 1))
    fi
  done
  cp "${signed[0]}" "$dir/alterado.exe"
  printf '\001' | dd of="$dir/alterado.exe" bs=1 seek=4096 conv=notrunc status=none
  if bash scripts/compare-signed.sh "$dir/alterado.exe" "${unsigned[0]}" >/dev/null 2>&1 ||
     osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/alterado.exe" >/dev/null 2>&1; then
    fail assinatura "um byte alterado depois da assinatura passou despercebido"
  else
    echo "  assinatura: um byte alterado depois da assinatura é recusado pela verificação e pela comparação"
    passed=$((passed + 1))
  fi
  check_signed_tool "${signed[1]}"
}

# The signed kelvo-release.exe, under Wine, checks the channel and every
# part of the site folder that check_platform published for Windows.
check_signed_tool() {
  local tool=$1 site="$work/site/windows" out="$work/assinatura/verify-site.out"
  [ -f "$site/channels/stable.json" ] || { fail assinatura "falta o site publicado para windows em $site"; return; }
  if [ -z "$wine_prefix_dir" ] && ! wine_prefix_open "$work/wine" "$work/wineboot.out"; then
    fail assinatura "o prefixo do Wine não pôde ser criado (wineboot)" "$work/wineboot.out"
    return
  fi
  if ! wine "$tool" verify-site --site "$(winpath "$site")" --channel stable \
       --key "kelvo-test-1=$(tr -d '\n' < tests/keys/test-release.pub)" >"$out" 2>&1 </dev/null; then
    fail assinatura "o kelvo-release.exe assinado não conferiu o site publicado" "$out"
    return
  fi
  echo "  assinatura: kelvo-release.exe assinado roda: verify-site conferiu o canal e as partes de windows-amd64"
  passed=$((passed + 1))
}

echo "== binários de release contra um canal assinado com a chave de teste"
for p in "${platforms[@]}"; do check_platform "$p"; done
# The publisher's tool: the native one from the release build, the Windows one
# (shipped beside the launcher) from the test build.
echo "== kelvo-release: bibliotecas só das pastas do sistema"
for p in "${platforms[@]}"; do
  if [ "$p" = windows ]; then tool=$windows/kelvo-release.exe check=check_imports; else
    tool=build/release/native/kelvo-release check=check_no_rpath
  fi
  if [ ! -f "$tool" ]; then fail "kelvo-release-$p" "falta $tool"; continue; fi
  if why=$("$check" "$tool"); then echo "  kelvo-release-$p: $why"; passed=$((passed + 1)); else
    fail "kelvo-release-$p" "$why"
  fi
done
if [[ " ${platforms[*]} " == *" windows "* ]]; then
  echo "== lançador e kelvo-release.exe de release assinados (Authenticode, certificado descartável)"
  if check_signing; then check_platform windows "$work/assinatura/kelvo-gateway-launcher.exe" windows-assinado; fi
fi
echo "release: $passed passed, $failed failed"
[ "$failed" = 0 ]
