#!/bin/sh
# Makes a throw-away test CA (ca.pem, ca.key) and a server certificate signed
# by it for 127.0.0.1, ::1 and localhost (server.pem, server.key) in folder
# DIR. Both the in-process TLS site of the native tests and the standalone
# site beside the Windows tests under Wine use these files.
set -eu
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "uso: make-test-certs.sh DIR" >&2
  exit 2
fi
d=$1
cat >"$d/server.ext" <<'EXT'
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
EXT
# Short-lived P-256 keys: quick to make and accepted by every TLS stack used.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 -subj '/CN=Kelvo Test CA' \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$d/server.key" -out "$d/server.csr" -subj /CN=127.0.0.1
openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
  -out "$d/server.pem" -days 2 -extfile "$d/server.ext"
