#!/usr/bin/env bash
# Load on the SOAP server over HTTPS: builds the load driver and the two servers in a release
# build folder, then runs complete handshakes against the ceiling (the smallest gSOAP TLS server
# with our threading) and against our server with LogLevel 0 and at the default level, with 1,
# 16 and 128 concurrent keep-alive clients, and prints each run and its ratio to the ceiling.
#
# Each configuration runs REPEATS times and its median run by rate is shown: the figures are only
# as steady as the machine is quiet.
#
# Usage: bench/run-soap-load.sh [BUILD_FOLDER]
#   SECONDS_PER_RUN (10), CONNECTIONS ("1 16 128") and REPEATS (3) may be set in the environment.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-soap-load}
seconds=${SECONDS_PER_RUN:-10}
connections=${CONNECTIONS:-1 16 128}
repeats=${REPEATS:-3}
secret="bench client secret"

build_log=$build/run-soap-load-build.log
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVMD_BUILD_BENCH=ON &&
  cmake --build "$build" --target soap_load_driver soap_bench_server soap_ceiling_server -j"$(nproc)"; } >"$build_log" 2>&1; then
  echo "run-soap-load: the build failed; see $build_log" >&2
  exit 1
fi

keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
"$root/tests/soap/make_test_certificates.sh" "$keys" >/dev/null
key_file=$keys/server_chain.pem
key_password=pem-secret

field() {  # name, result line
  sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"
}
run() {  # connections, server command...: the median run by rate (also when handshakes failed)
  local count=$1
  shift
  for _ in $(seq "$repeats"); do
    line=$("$build/bench/soap_load_driver" "$count" "$seconds" "$secret" -- "$@" || true)
    echo "$(field rate "$line") $line"
  done | sort -n | sed -n "$(((repeats + 1) / 2))p" | cut -d' ' -f2-
}

printf '%-16s %5s %10s %8s %8s %8s %8s %10s %6s\n' server conns "hs/s" p50_ms p90_ms p99_ms max_ms vmhwm_kb ratio
for count in $connections; do
  ceiling=$(run "$count" "$build/bench/soap_ceiling_server" "$key_file" "$key_password")
  ceiling_rate=$(field rate "$ceiling")
  for server in ceiling log-level-0 log-level-default; do
    case $server in
      ceiling) line=$ceiling ;;
      log-level-0) line=$(run "$count" "$build/bench/soap_bench_server" "$key_file" "$key_password" "$secret" 0) ;;
      log-level-default) line=$(run "$count" "$build/bench/soap_bench_server" "$key_file" "$key_password" "$secret" default) ;;
    esac
    rate=$(field rate "$line")
    printf '%-16s %5s %10s %8s %8s %8s %8s %10s %6s\n' "$server" "$count" "$rate" "$(field p50_ms "$line")" \
      "$(field p90_ms "$line")" "$(field p99_ms "$line")" "$(field max_ms "$line")" \
      "$(field server_vmhwm_kb "$line")" "$(awk -v r="$rate" -v c="$ceiling_rate" 'BEGIN { printf "%.2f", r / c }')"
    if [ "$(field failures "$line")" != 0 ]; then
      echo "run-soap-load: $server at $count connections had failed handshakes: $line" >&2
    fi
  done
done
