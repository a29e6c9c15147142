#!/usr/bin/env bash
# Checks that a channel file signed by an unrelated Ed25519 implementation
# (openssl) verifies with kelvo-release, and that one changed payload byte is
# rejected. Usage: release_tool_interop.sh /path/to/kelvo-release
set -euo pipefail

tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
# The last 32 bytes of the DER public key are the raw key.
pub="$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)"

hash="$(printf '%064d' 0 | tr 0 a)"
# Many parts make the manifest larger than 64 KiB, a size where naive
# signature code over S-expressions breaks.
parts=""
for i in $(seq 0 599); do
  parts+="{\"path\":\"v/3.1.4/windows-amd64/kelvo-gateway.exe.$i\",\"size\":1,\"sha256\":\"$hash\"},"
done
parts="${parts%,}"
cat > "$work/manifest.json" <<JSON
{"schema":1,"product":"kelvo-gateway","channel":"beta","version":"3.1.4",
 "published":"2026-03-01T12:00:00Z","allowDowngrade":false,
 "platforms":{"windows-amd64":{"files":[
  {"name":"kelvo-gateway.exe","size":600,"sha256":"$hash","encoding":"identity","parts":[$parts]},
  {"name":"vesk-server.exe","size":1,"sha256":"$hash","encoding":"identity",
   "parts":[{"path":"v/3.1.4/windows-amd64/vesk-server.exe.0","size":1,"sha256":"$hash"}]}]}}}
JSON
size=$(wc -c < "$work/manifest.json")
[ "$size" -gt 65536 ] || { echo "manifest only $size bytes"; exit 1; }

envelope() {  # payload-file -> channel file on stdout, signature over the first argument
  local signed="$1" sent="$2"
  openssl pkeyutl -sign -rawin -inkey "$work/key.pem" -in "$signed" -out "$work/sig.bin"
  printf '{"keyId":"interop-1","sig":"%s","payload":"%s"}\n' \
    "$(base64 -w0 < "$work/sig.bin")" "$(base64 -w0 < "$sent")"
}

envelope "$work/manifest.json" "$work/manifest.json" > "$work/beta.json"
out="$("$tool" verify --key "interop-1=$pub" --channel beta "$work/beta.json")"
[ "${out%%$'\n'*}" = "ok 3.1.4" ] || { echo "unexpected output: $out"; exit 1; }

# Same signature, one payload byte changed.
sed 's/"3.1.4"/"3.1.5"/' "$work/manifest.json" > "$work/changed.json"
cmp -s "$work/manifest.json" "$work/changed.json" && { echo "payload not changed"; exit 1; }
envelope "$work/manifest.json" "$work/changed.json" > "$work/bad.json"
set +e
err="$("$tool" verify --key "interop-1=$pub" "$work/bad.json" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 1 ] || { echo "exit code $code, want 1"; exit 1; }
[ "$err" = "$work/bad.json: atualização inválida: assinatura não confere" ] || { echo "unexpected error: $err"; exit 1; }
echo "release tool interop: ok"
