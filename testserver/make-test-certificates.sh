#!/bin/sh
# Makes the TLS material of the local update server: a test CA, a server
# certificate for localhost and 127.0.0.1, one for another host name, and a
# self-signed one that no CA vouches for. Never committed; made per build.
set -eu
dir=$1
openssl=${2:-openssl}
mkdir -p "$dir"
cd "$dir"
rm -f ./*.pem ./*.csr ./*.ext ./*.srl

key() { "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

key ca-key.pem
"$openssl" req -x509 -new -key ca-key.pem -sha256 -days 3650 -subj "/CN=QV-734wifi Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem

leaf() {
  name=$1 cn=$2 san=$3
  key "$name-key.pem"
  "$openssl" req -new -key "$name-key.pem" -subj "/CN=$cn" -out "$name.csr"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$san" > "$name.ext"
  "$openssl" x509 -req -in "$name.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 -sha256 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

leaf server localhost "DNS:localhost,IP:127.0.0.1"
leaf other other.example "DNS:other.example"

key untrusted-key.pem
"$openssl" req -x509 -new -key untrusted-key.pem -sha256 -days 3650 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out untrusted.pem
rm -f ca.srl
