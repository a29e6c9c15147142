#!/usr/bin/env bash
# Builds the release binaries of one commit twice, in two fresh clones in
# different folders, one after the other, and compares their SHA-256:
#   scripts/reproduce-release.sh [--signed FILE] [COMMIT]   (default HEAD)
# With --signed, FILE is a signed Windows file someone received, the
# launcher or the kelvo-release.exe shipped beside it (told apart by the
# name it was shipped under): its Authenticode signature is removed and the
# rest compared byte for byte with the first build's file of that name
# (scripts/compare-signed.sh), after the signature's own check
# (osslsigncode verify) and its signer are shown.
# The first build compiles without ccache, the second through it, as
# scripts/build.sh runs by default, so a difference the cache wrapper makes
# shows too. Release objects are cached per checkout, so both compile every
# file. Prints the sizes and hashes; exits 1 when any file differs.
# KELVO_EXTRA_KEYS, if set, goes to both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
first_env=(CCACHE_DISABLE=1)
first_what="sem ccache"
received=""
built=""
if [ "${1:-}" = --signed ]; then
  [ $# -ge 2 ] || { echo "uso: $0 [--signed ARQUIVO] [COMMIT]" >&2; exit 2; }
  received=$(realpath -e -- "$2")
  case "$(basename "$received")" in
    kelvo-gateway-launcher*.exe) built=build/release/windows/kelvo-gateway-launcher.exe ;;
    kelvo-release*.exe) built=build/release/windows/kelvo-release.exe ;;
    *) echo "$2: esperado kelvo-gateway-launcher.exe ou kelvo-release.exe (o nome com que foi distribuído)" >&2; exit 2 ;;
  esac
  command -v osslsigncode >/dev/null || { echo "falta o osslsigncode (apt-get install osslsigncode)" >&2; exit 2; }
  shift 2
fi
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")

a=$(mktemp -d /tmp/kelvo-repro-a.XXXXXX)
b=$(mktemp -d /var/tmp/kelvo-reproducao-b.XXXXXX)
trap 'rm -rf "$a" "$b"' EXIT
files=(build/release/windows/kelvo-gateway-launcher.exe build/release/windows/kelvo-gateway-launcher.exe.debug
       build/release/windows/kelvo-release.exe build/release/windows/kelvo-release.exe.debug
       build/release/native/kelvo-gateway-launcher build/release/native/kelvo-gateway-launcher.debug
       build/release/native/kelvo-release build/release/native/kelvo-release.debug)

# build_in DIR DESCRIPTION [NAME=VALUE...]
build_in() {
  local dir=$1 what=$2
  shift 2
  git clone -q --no-checkout "$root" "$dir/src"
  git -C "$dir/src" checkout -q --detach "$commit"
  echo "== $(date -u +%H:%M:%S) build de release de ${commit:0:12} em $dir/src ($what)"
  local t=$SECONDS
  if ! (cd "$dir/src" && env "$@" bash scripts/build.sh release >"$dir/build.log" 2>&1); then
    tail -n 40 "$dir/build.log" >&2
    echo "a build em $dir falhou" >&2
    exit 1
  fi
  echo "   $((SECONDS - t)) s"
}

build_in "$a" "$first_what" "${first_env[@]}"
build_in "$b" "com ccache"

differ=0
for f in "${files[@]}"; do
  ha=$(sha256sum "$a/src/$f" | cut -d' ' -f1)
  hb=$(sha256sum "$b/src/$f" | cut -d' ' -f1)
  if [ "$ha" = "$hb" ]; then
    printf '%s  %9d bytes  %s  iguais\n' "$ha" "$(stat -c %s "$a/src/$f")" "$f"
  else
    printf 'DIFERENTES  %s\n  %s  %s\n  %s  %s\n' "$f" "$ha" "$a" "$hb" "$b"
    differ=1
  fi
done
[ "$differ" = 0 ] && echo "as duas builds de ${commit:0:12} deram os mesmos bytes"
if [ -n "$received" ]; then
  echo "== $received, assinado"
  # The chain is judged against the system's CAs; a signature that does not
  # verify is reported, and the bytes are compared all the same.
  if osslsigncode verify -in "$received" >"$a/verify.out" 2>&1; then
    echo "   assinatura confere; titular: $(sed -n 's/^[[:space:]]*Subject: //p' "$a/verify.out" | head -n 1)"
  else
    echo "   a assinatura NÃO confere com as CAs deste sistema:"
    grep -E "Error|error|Subject" "$a/verify.out" | head -n 5 | sed 's/^/   | /'
    differ=1
  fi
  bash "$root/scripts/compare-signed.sh" "$received" "$a/src/$built" ||
    differ=1
fi
exit "$differ"
