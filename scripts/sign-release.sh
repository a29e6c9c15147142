#!/usr/bin/env bash
# Signs release executables in place with Authenticode (osslsigncode, from
# Debian's package), SHA-256:
#   scripts/sign-release.sh FILE...
# (the release launcher, build/release/windows/kelvo-gateway-launcher.exe,
# and the kelvo-release.exe shipped beside it). The certificate and key come
# from outside the repository, named by the environment:
#   KELVO_SIGN_PKCS12            a PKCS#12 file (certificate chain and key)
#   KELVO_SIGN_PKCS12_PASSWORD   its password
# or a PKCS#11 token (a smart card, an HSM):
#   KELVO_SIGN_PKCS11_MODULE     the token's PKCS#11 module (.so)
#   KELVO_SIGN_PKCS11_KEY        the key's PKCS#11 URI
#   KELVO_SIGN_PKCS11_CERT       the certificate: a PKCS#11 URI or a PEM file
#   KELVO_SIGN_PKCS11_PIN        the token's PIN, when it asks for one
# KELVO_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamping server,
# so the signature stays valid after the certificate expires.
# KELVO_SIGN_CA_FILE, when set, is the CA bundle the new signature is
# verified against (by default the system's).
# Passwords and PINs reach osslsigncode through a pipe, never on its command
# line. Each file is verified after signing and the signer's subject printed;
# a file that fails is left as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "sign-release: $*" >&2; exit 1; }
[ $# -gt 0 ] || { echo "uso: $0 ARQUIVO..." >&2; exit 2; }
command -v osslsigncode >/dev/null || die "falta o osslsigncode (apt-get install osslsigncode)"

# A key kept in the repository would be shipped to everyone who clones it.
outside_repository() {
  local what=$1 path
  path=$(realpath -e -- "$2") || die "$what não existe: $2"
  case "$path/" in "$root"/*) die "$what está dentro do repositório ($path): guarde a chave fora dele" ;; esac
  printf '%s' "$path"
}

secret=""
key_args=()
if [ -n "${KELVO_SIGN_PKCS12:-}" ]; then
  [ -z "${KELVO_SIGN_PKCS11_MODULE:-}" ] || die "defina KELVO_SIGN_PKCS12 ou KELVO_SIGN_PKCS11_MODULE, não os dois"
  [ -n "${KELVO_SIGN_PKCS12_PASSWORD+x}" ] || die "falta KELVO_SIGN_PKCS12_PASSWORD (a senha do arquivo PKCS#12)"
  key_args=(-pkcs12 "$(outside_repository KELVO_SIGN_PKCS12 "$KELVO_SIGN_PKCS12")")
  secret=$KELVO_SIGN_PKCS12_PASSWORD
elif [ -n "${KELVO_SIGN_PKCS11_MODULE:-}" ]; then
  [ -n "${KELVO_SIGN_PKCS11_KEY:-}" ] || die "falta KELVO_SIGN_PKCS11_KEY (a URI PKCS#11 da chave)"
  [ -n "${KELVO_SIGN_PKCS11_CERT:-}" ] || die "falta KELVO_SIGN_PKCS11_CERT (URI PKCS#11 ou arquivo PEM do certificado)"
  key_args=(-pkcs11module "$KELVO_SIGN_PKCS11_MODULE" -key "$KELVO_SIGN_PKCS11_KEY")
  case "$KELVO_SIGN_PKCS11_CERT" in
    pkcs11:*) key_args+=(-pkcs11cert "$KELVO_SIGN_PKCS11_CERT") ;;
    *) key_args+=(-certs "$(outside_repository KELVO_SIGN_PKCS11_CERT "$KELVO_SIGN_PKCS11_CERT")") ;;
  esac
  secret=${KELVO_SIGN_PKCS11_PIN:-}
else
  die "nenhuma chave: defina KELVO_SIGN_PKCS12 (e KELVO_SIGN_PKCS12_PASSWORD) ou KELVO_SIGN_PKCS11_MODULE, KELVO_SIGN_PKCS11_KEY e KELVO_SIGN_PKCS11_CERT"
fi
ts_args=()
[ -z "${KELVO_SIGN_TIMESTAMP_URL:-}" ] || ts_args=(-ts "$KELVO_SIGN_TIMESTAMP_URL")
ca_args=()
[ -z "${KELVO_SIGN_CA_FILE:-}" ] || ca_args=(-CAfile "$KELVO_SIGN_CA_FILE")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$@"; do
  [ -f "$f" ] || die "não é um arquivo: $f"
  signed="$work/$(basename "$f").assinado"
  rm -f "$signed"
  if ! osslsigncode sign "${key_args[@]}" -readpass <(printf '%s' "$secret") -h sha256 -n "Kelvo Gateway" \
       "${ts_args[@]}" -in "$f" -out "$signed" >"$work/sign.out" 2>&1; then
    cat "$work/sign.out" >&2
    die "a assinatura de $f falhou"
  fi
  if ! osslsigncode verify "${ca_args[@]}" -in "$signed" >"$work/verify.out" 2>&1; then
    cat "$work/verify.out" >&2
    die "a assinatura recém-feita de $f não conferiu"
  fi
  # The first Subject of the signer's certificate section.
  subject=$(sed -n '/^Signer.s certificate:/,$ s/^[[:space:]]*Subject: //p' "$work/verify.out" | head -n 1)
  [ -n "$subject" ] || subject=$(sed -n 's/^[[:space:]]*Subject: //p' "$work/verify.out" | head -n 1)
  # Renamed over the original, so an interruption never leaves half a file.
  cp "$signed" "$f.assinando"
  chmod --reference="$f" "$f.assinando"
  mv -f "$f.assinando" "$f"
  echo "$f: assinado (SHA-256$([ ${#ts_args[@]} -eq 0 ] || echo ", carimbo de tempo")) por $subject"
done
