#!/usr/bin/env bash
# Demo of the launcher's main job against a local update site: a release of a
# stand-in gateway is published and signed (test key), served on 127.0.0.1,
# then fetched, verified and installed exactly as the launcher does it, and
# the launcher's service host runs in the foreground for a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup-debian.sh
bash scripts/build.sh native

bin=build/native
work=$(mktemp -d /tmp/kelvo-demo.XXXXXX)
site_pid=""
cleanup() {
  [ -z "$site_pid" ] || kill "$site_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

key_id=kelvo-test-1
pub="$key_id=$(tr -d '\n' < tests/keys/test-release.pub)"
home="$work/home"
mkdir -p "$work/site" "$home"
head -c 200000 /dev/urandom > "$work/vesk-server"

say() { printf '\n== %s\n' "$*"; }

say "publicando a versão 1.0.0 do gateway (gzip, partes de 64 KiB) no canal stable"
"$bin/kelvo-release" publish --site "$work/site" --key tests/keys/test-release.key --id "$key_id" \
  --channel stable --version 1.0.0 --platform linux-amd64 --gzip --part-size 65536 \
  "$bin/fake-gateway/kelvo-gateway" "$work/vesk-server"
find "$work/site" -type f | sed "s#$work/site/##" | sort

say "site de atualização local"
"$bin/tools/update-site/update-site" --root "$work/site" --port 0 --port-file "$work/port" >/dev/null &
site_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")"
echo "$url"

say "conferindo o arquivo do canal como o lançador confere"
"$bin/kelvo-release" verify --key "$pub" --channel stable "$work/site/channels/stable.json"

say "baixando, conferindo e instalando como o lançador faz"
"$bin/kelvo-release" fetch --url "$url" --channel stable --key "$pub" --platform linux-amd64 \
  --versions "$home/versions"
ls -la "$home/versions/1.0.0"

say "verificando de novo a pasta instalada"
"$bin/kelvo-release" verify-dir --key "$pub" --platform linux-amd64 "$home/versions/1.0.0"

say "uma parte adulterada no site é recusada"
part=$(find "$work/site/v" -type f | sort | head -n 1)
printf 'x' >> "$part"
"$bin/kelvo-release" fetch --url "$url" --channel stable --key "$pub" --platform linux-amd64 \
  --versions "$work/other" || echo "(recusado, como esperado)"

say "o lançador: ajuda"
KELVO_GATEWAY_HOME="$home" "$bin/kelvo-gateway-launcher" help | head -n 8

say "o lançador: 'run' em primeiro plano por 3 s (Ctrl+C ao fim)"
KELVO_GATEWAY_HOME="$home" KELVO_GATEWAY_UPDATE_URL="$url" "$bin/kelvo-gateway-launcher" run &
run_pid=$!
sleep 3
kill -INT "$run_pid"
wait "$run_pid" && echo "saiu com 0"
say "pastas criadas em $home"
ls "$home"
