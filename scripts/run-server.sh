#!/usr/bin/env bash
# The main job: installs what is missing, builds, prepares a ready demonstration set-up under
# build/demo/ and runs VerimondServer in the console on it. Ctrl+C stops the server.
#
# The set-up has its own registry store and key file, a self-signed certificate for 127.0.0.1
# with a generated password, the listen port (VERIMOND_DEMO_PORT, default 8443), the appliance as
# trusted client at 127.0.0.1 with a generated shared secret, and the sample IMV. Secrets stay in
# files readable by their owner only; none is put on a command line.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)" --target VerimondServer vmdreg vmdsecret sample_imv

build=$PWD/build
demo=$build/demo
port=${VERIMOND_DEMO_PORT:-8443}
vmdreg=$build/tools/vmdreg/vmdreg
vmdsecret=$build/tools/vmdsecret/vmdsecret
sample_imv=$build/engine/sample_imv/sample_imv.so

umask 077
mkdir -p "$demo"
export VERIMOND_REGISTRY=$demo/registry.db
export VERIMOND_KEYFILE=$demo/keys.bin

# Made once; later runs keep them.
[ -s "$demo/certificate-password" ] || openssl rand -hex 16 > "$demo/certificate-password"
[ -s "$demo/appliance-secret" ] || openssl rand -hex 16 > "$demo/appliance-secret"
if [ ! -s "$demo/server.pem" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -days 365 \
    -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
    -keyout "$demo/key.pem" -out "$demo/certificate.pem" -passout "file:$demo/certificate-password" 2>/dev/null
  cat "$demo/certificate.pem" "$demo/key.pem" > "$demo/server.pem"
  rm "$demo/key.pem"
fi

product='HKLM\Software\Corvane\Verimond Server'
client="$product\\Clients\\ClientInfo0"
imv='HKLM\Software\Trusted Computing Group\TNC\IMVs\Sample IMV'
"$vmdreg" set "$product" SecureSoapPort REG_DWORD "$port"
"$vmdreg" set "$product" Certificate REG_SZ "$demo/server.pem"
"$vmdreg" set "$product" CertInfo REG_SZ "$("$vmdsecret" < "$demo/certificate-password")"
"$vmdreg" set "$client" IPAddress REG_DWORD 0x7F000001
"$vmdreg" set "$client" Range REG_DWORD 1
"$vmdreg" set "$client" Enabled REG_DWORD 1
"$vmdreg" set "$client" SharedSecret REG_SZ "$("$vmdsecret" < "$demo/appliance-secret")"
"$vmdreg" set "$imv" Path REG_SZ "$sample_imv"
"$vmdreg" set "$imv" Description REG_SZ 'Sample IMV'

# curl reads the credentials from this file, so the secret stays off its command line too.
printf 'user = "appliance:%s"\n' "$(cat "$demo/appliance-secret")" > "$demo/appliance.curl"
cat > "$demo/get_imv_info.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" xmlns:ns="urn:malvory-kmq-verimond">
  <env:Body><ns:GetImvInfo/></env:Body>
</env:Envelope>
XML

cat <<TEXT
Verimond demonstration set-up in $demo
  service:   https://127.0.0.1:$port/ (SOAP 1.2, HTTP Basic authentication)
  appliance: trusted client 127.0.0.1, password in $demo/appliance-secret
  log:       $demo/vmd.log
Ask the server for its IMVs from another terminal:
  curl -K '$demo/appliance.curl' --cacert '$demo/certificate.pem' -H 'Content-Type: application/soap+xml; charset=utf-8' --data-binary @'$demo/get_imv_info.xml' https://127.0.0.1:$port/
Ctrl+C stops the server.

TEXT

cd "$demo"
exec "$build/service/VerimondServer" -debug
