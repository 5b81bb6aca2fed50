#!/usr/bin/env bash
# Smoke test of the main job: starts scripts/run-server.sh in the background, waits (bounded) for
# its port, asks for the IMV list with curl and checks the reply, then stops the server with
# SIGINT and checks that it ended cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."

port=${SMOKE_PORT:-18443}
demo=build/demo
output=$(mktemp)
# Job control: the background job gets SIGINT like a foreground one instead of ignoring it.
set -m
VERIMOND_DEMO_PORT=$port scripts/run-server.sh > "$output" 2>&1 &
server=$!

fail() {
  echo "smoke-main-job: $*" >&2
  cat "$output" >&2
  kill -KILL "$server" 2>/dev/null || true
  rm -f "$output"
  exit 1
}

# The first run installs and builds: up to 30 minutes; then the port within seconds.
for _ in $(seq 1 1800); do
  kill -0 "$server" 2>/dev/null || fail "the main job ended before the server listened"
  grep -q 'system started\.$' "$output" && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 1
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "port $port did not open"

reply=$(curl -sS --max-time 20 -K "$demo/appliance.curl" --cacert "$demo/certificate.pem" \
  -H 'Content-Type: application/soap+xml; charset=utf-8' --data-binary @"$demo/get_imv_info.xml" \
  "https://127.0.0.1:$port/") || fail "curl failed"
case $reply in
  *'<nTncResult>0</nTncResult>'*'<sImvName>Sample IMV</sImvName>'*) ;;
  *) fail "unexpected reply: $reply" ;;
esac

kill -INT "$server"
for _ in $(seq 1 60); do
  kill -0 "$server" 2>/dev/null || break
  sleep 1
done
kill -0 "$server" 2>/dev/null && fail "the server did not stop within 60 s of SIGINT"
status=0
wait "$server" || status=$?
[ "$status" -eq 0 ] || fail "the server ended with status $status"
grep -q 'system stopped\.$' "$output" || fail "no stop text"
rm -f "$output"
echo "smoke-main-job: served GetImvInfo on port $port and stopped cleanly"
