#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the demonstration need.
# Run as root; does nothing when every package is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config          # compiler and build
  libgtest-dev libgmock-dev libbenchmark-dev # tests and benchmarks
  clang libclang-rt-14-dev                   # libFuzzer targets
  libsqlite3-dev                             # the registry store
  libssl-dev openssl                         # TLS, PKCS#12, MD5; certificates in tests
  gsoap libgsoap-dev                         # soapcpp2 and the SOAP runtime
  libsystemd-dev systemd                     # service status reports and unit checks
  curl                                       # a second SOAP client in tests and the demo
  zlib1g-dev                                 # gzip request bodies made by the tests
  qt6-base-dev fonts-dejavu-core             # VmdConfig's dialogs (Qt 6 Widgets) and their font
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
