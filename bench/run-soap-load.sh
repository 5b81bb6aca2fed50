#!/usr/bin/env bash
# Load on the SOAP server over HTTPS: builds the load driver and the two servers in a release
# build folder, then runs complete handshakes against the ceiling (the fastest bare gSOAP TLS
# server with one thread per connection) and against our server with LogLevel 0 and at the default
# level, with 16, 128 and 512 concurrent keep-alive clients, and prints each run and its ratio to
# the ceiling. A run whose set-up failed is shown as such, not as zero handshakes.
#
# Each configuration runs REPEATS times and its median run by rate is shown: the figures are only
# as steady as the machine is quiet. With the defaults a whole run takes three to five minutes.
#
# Usage: bench/run-soap-load.sh [BUILD_FOLDER]
#   SECONDS_PER_RUN (5), CONNECTIONS ("16 128 512"), REPEATS (3) and BUILD_JOBS (3) may be set in
#   the environment.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-soap-load}
seconds=${SECONDS_PER_RUN:-5}
connections=${CONNECTIONS:-16 128 512}
repeats=${REPEATS:-3}
secret="bench client secret"

build_log=$build/run-soap-load-build.log
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVMD_BUILD_BENCH=ON &&
  cmake --build "$build" --target soap_load_driver soap_bench_server soap_ceiling_server -j"${BUILD_JOBS:-3}"; } >"$build_log" 2>&1; then
  echo "run-soap-load: the build failed; see $build_log" >&2
  exit 1
fi

# Both ends hold a socket per client.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
"$root/tests/soap/make_test_certificates.sh" "$keys" >/dev/null
key_file=$keys/server_chain.pem
key_password=pem-secret

field() {  # name, result line
  sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"
}
errors=$keys/driver-errors
run() {  # connections, server command...: the median run by rate (also when handshakes failed)
  local count=$1
  shift
  for _ in $(seq "$repeats"); do
    line=$("$build/bench/soap_load_driver" "$count" "$seconds" "$secret" -- "$@" 2>>"$errors" || true)
    case $line in
      *rate=*) echo "$(field rate "$line") $line" ;;
      *) echo "-1 set-up-failed" ;;
    esac
  done | sort -n | sed -n "$(((repeats + 1) / 2))p" | cut -d' ' -f2-
}

format='%-17s %5s %9s %8s %8s %8s %8s %8s %10s %11s %6s\n'
# shellcheck disable=SC2059
printf "$format" server conns "hs/s" p50_ms p90_ms p99_ms max_ms failures vmhwm_kb kb_per_conn ratio
for count in $connections; do
  for server in ceiling log-level-0 log-level-default; do
    : >"$errors"
    case $server in
      ceiling) line=$(run "$count" "$build/bench/soap_ceiling_server" "$key_file" "$key_password") ;;
      log-level-0) line=$(run "$count" "$build/bench/soap_bench_server" "$key_file" "$key_password" "$secret" 0) ;;
      log-level-default) line=$(run "$count" "$build/bench/soap_bench_server" "$key_file" "$key_password" "$secret" default) ;;
    esac
    if [ "$line" = set-up-failed ]; then
      printf '%-17s %5s set-up failed: %s\n' "$server" "$count" "$(grep -m1 'set-up failed' "$errors" || echo unknown)"
      [ "$server" = ceiling ] && ceiling_rate=
      continue
    fi
    rate=$(field rate "$line")
    [ "$server" = ceiling ] && ceiling_rate=$rate
    ratio=$(awk -v r="$rate" -v c="${ceiling_rate:-0}" 'BEGIN { if (c > 0) printf "%.2f", r / c; else print "-" }')
    memory=$(field server_vmhwm_kb "$line")
    per_connection=$(awk -v m="$memory" -v n="$count" 'BEGIN { if (m > 0) printf "%.0f", m / n; else print "-" }')
    # shellcheck disable=SC2059
    printf "$format" "$server" "$count" "$rate" "$(field p50_ms "$line")" "$(field p90_ms "$line")" \
      "$(field p99_ms "$line")" "$(field max_ms "$line")" "$(field failures "$line")" \
      "$memory" "$per_connection" "$ratio"
    if [ "$(field failures "$line")" != 0 ]; then
      echo "run-soap-load: $server at $count connections: $(grep -m1 'failed handshakes' "$errors")" >&2
    fi
  done
done
