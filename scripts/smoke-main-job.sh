#!/usr/bin/env bash
# Smoke test of the main job: starts scripts/run-server.sh in the background on a free port, waits
# (bounded) until its own server listens there, asks for the IMV list with curl and checks the
# reply, then stops the server with SIGINT and checks that it ended cleanly. On failure it prints
# the job's output and the server's log.
set -euo pipefail
cd "$(dirname "$0")/.."

# A port the kernel hands out as free now (SMOKE_PORT picks one instead).
free_port() {
  perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}
port=${SMOKE_PORT:-$(free_port)}
demo=build/demo
output=$(mktemp)
# Job control: the background job gets SIGINT like a foreground one instead of ignoring it.
set -m
VERIMOND_DEMO_PORT=$port scripts/run-server.sh > "$output" 2>&1 &
server=$!

fail() {
  echo "smoke-main-job: $*" >&2
  cat "$output" >&2
  if [ -f "$demo/vmd.log" ]; then
    echo "--- $demo/vmd.log" >&2
    cat "$demo/vmd.log" >&2
  fi
  kill -KILL "$server" 2>/dev/null || true
  rm -f "$output"
  exit 1
}

# Whether the server process itself holds a socket listening on the port (and not another
# program that happens to use it).
server_listens() {
  local inodes hex
  inodes=$(find "/proc/$server/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
  [ -n "$inodes" ] || return 1
  hex=$(printf '%04X' "$port")
  awk -v port="$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 3) == port { print $10 }' \
    /proc/net/tcp /proc/net/tcp6 | grep -qxF "$inodes"
}

# The first run installs and builds: up to 30 minutes; then the port within seconds.
for _ in $(seq 1 1800); do
  kill -0 "$server" 2>/dev/null || fail "the main job ended before the server started"
  grep -q 'system started\.$' "$output" && break
  sleep 1
done
grep -q 'system started\.$' "$output" || fail "the server did not start"
for _ in $(seq 1 20); do
  server_listens && break
  kill -0 "$server" 2>/dev/null || fail "the server ended before it listened"
  sleep 1
done
server_listens || fail "the server does not listen on port $port (could it not bind?)"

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
