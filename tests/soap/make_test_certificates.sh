#!/usr/bin/env bash
# Makes the key files of the TLS tests in the folder given: a root CA, an intermediate CA and
# server certificates, as PEM bundles and PKCS#12 files.
set -euo pipefail
out=$1
cd "$out"

pem_password=pem-secret
p12_password=p12-secret

mkdir -p ca/new
: > ca/index.txt
echo 1000 > ca/serial
cat > openssl.cnf <<CNF
[ca]
default_ca = intermediate_ca
[intermediate_ca]
dir = $out/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
certificate = $out/inter.pem
private_key = $out/inter.key
default_md = sha256
default_days = 365
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[req]
distinguished_name = name
prompt = no
[name]
CN = unused
[v3_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[v3_inter]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[v3_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
CNF
export OPENSSL_CONF=$out/openssl.cnf

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# issue NAME SUBJECT [openssl ca options...]: a server certificate signed by the intermediate.
issue() {
  local name=$1 subject=$2
  shift 2
  new_key "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=$subject" -out "$name.csr"
  openssl ca -batch -notext -extensions v3_server -in "$name.csr" -out "$name.pem" "$@" 2>/dev/null
}
utc() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

new_key root.key
openssl req -x509 -new -key root.key -subj "/CN=Verimond Test Root" -extensions v3_root -days 3650 -out root.pem
new_key inter.key
openssl req -new -key inter.key -subj "/CN=Verimond Test Intermediate" -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -extfile openssl.cnf \
  -extensions v3_inter -days 3650 -sha256 -out inter.pem 2>/dev/null

issue server "Verimond Test Server"
issue other "Verimond Other Server"
issue expired "Verimond Expired Server" -startdate "$(utc '-3 days')" -enddate "$(utc '-1 day')"
issue future "Verimond Future Server" -startdate "$(utc '+1 day')" -enddate "$(utc '+3 days')"
cat inter.pem root.pem > chain.pem

# PEM: server certificate, intermediate, then the key encrypted with the password.
openssl pkey -in server.key -aes256 -passout "pass:$pem_password" -out server_encrypted.key
cat server.pem inter.pem server_encrypted.key > server_chain.pem
cat server.pem inter.pem > server_without_key.pem

export_p12() {
  local output=$1
  shift
  openssl pkcs12 -export -passout "pass:$p12_password" -out "$output" "$@"
}
export_p12 server.p12 -inkey server.key -in server.pem -certfile chain.pem
export_p12 server_legacy.p12 -legacy -inkey server.key -in server.pem -certfile chain.pem
export_p12 expired.p12 -inkey expired.key -in expired.pem -certfile chain.pem
export_p12 future.p12 -inkey future.key -in future.pem -certfile chain.pem
export_p12 no_key.p12 -nokeys -in server.pem -certfile chain.pem
# The matching certificate comes first, the other end-entity certificate later in the file.
export_p12 two_end_entities.p12 -inkey server.key -in server.pem -certfile other.pem
openssl pkcs12 -export -passout pass: -inkey server.key -in server.pem -certfile chain.pem -out empty_password.p12
# A self-signed certificate as an administrator makes one with the system's configuration
# (CA:TRUE), packed with its key.
env -u OPENSSL_CONF openssl req -x509 -newkey rsa:2048 -nodes -keyout self_signed.key -out self_signed.pem -days 30 \
  -subj "/CN=Verimond Self-Signed" 2>/dev/null
export_p12 self_signed.p12 -inkey self_signed.key -in self_signed.pem
export_p12 self_signed_legacy.p12 -legacy -inkey self_signed.key -in self_signed.pem

openssl x509 -in server.pem -outform DER -out server.der
echo "not a key file" > not_a_key.txt
