#!/usr/bin/env bash
# Tells whether an Authenticode-signed executable is, signature aside, the
# same bytes as an unsigned build:
#   scripts/compare-signed.sh SIGNED UNSIGNED
# The signature is removed with `osslsigncode remove-signature`. Signing
# also pads the file with zeros to a multiple of 8 bytes (where the
# signature table must start) and rewrites the PE checksum over the padded
# file; removal keeps both. So the stripped file must be the unsigned one,
# byte for byte, except those zeros at the end and the 4 bytes of the PE
# checksum field: no code, data or resource byte may differ.
# Exits 0 when they match, 1 when not (saying where), 2 on wrong use.
set -euo pipefail
[ $# -eq 2 ] || { echo "uso: $0 ASSINADO SEM_ASSINATURA" >&2; exit 2; }
signed=$1 unsigned=$2
command -v osslsigncode >/dev/null || { echo "compare-signed: falta o osslsigncode" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! osslsigncode remove-signature -in "$signed" -out "$work/sem-assinatura" >"$work/remove.out" 2>&1; then
  cat "$work/remove.out" >&2
  echo "compare-signed: não deu para tirar a assinatura de $signed (está assinado?)" >&2
  exit 1
fi
stripped="$work/sem-assinatura"
size=$(stat -c %s "$unsigned")
got=$(stat -c %s "$stripped")
if [ "$got" -lt "$size" ] || [ "$got" -gt $(((size + 7) / 8 * 8)) ]; then
  echo "tamanhos diferentes: sem a assinatura $got bytes, a build sem assinatura $size" >&2
  exit 1
fi
if [ -n "$(tail -c +$((size + 1)) "$stripped" | tr -d '\0')" ]; then
  echo "o enchimento depois dos $size bytes da build não é só de zeros" >&2
  exit 1
fi
# The PE header's offset is at 0x3c; its checksum 88 bytes after it (cmp
# counts from 1).
pe=$(od -An -tu4 -j60 -N4 "$unsigned" | tr -d ' ')
first=$((pe + 89)) last=$((pe + 92))
cmp -l -n "$size" "$unsigned" "$stripped" >"$work/diff" || true
while read -r at _; do
  if [ "$at" -lt "$first" ] || [ "$at" -gt "$last" ]; then
    echo "byte $((at - 1)) difere da build sem assinatura ($(wc -l <"$work/diff") bytes diferentes ao todo)" >&2
    exit 1
  fi
done <"$work/diff"
echo "$signed: sem a assinatura, os mesmos bytes que $unsigned"
