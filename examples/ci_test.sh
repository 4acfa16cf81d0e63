#!/usr/bin/env bash
# The same CI test as ci_test.py, with curl: TestPinvale headless with its
# control API and the example event script, inputs seeded over the API, a
# host (pinvale-host) sets an output bit, the event stream shows the output
# change and the script's echo on the input, the host got its reports.
# Exit status 0 when all holds, 1 otherwise.
#
#   examples/ci_test.sh [TestPinvale] [pinvale-host]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pinvale=${1:-$here/../build/release/window/TestPinvale}
host_tool=${2:-$here/../build/release/tools/pinvale-host/pinvale-host}
script=$(dirname "$pinvale")/Event_Default.psu
work=$(mktemp -d)
board_pid=

finish() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

free_udp_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
host_port=$(free_udp_port)
device_port=$(free_udp_port)

# stdin from a pipe that stays open: end of input would stop the board.
mkfifo "$work/stdin"
"$pinvale" --headless --server-port "$host_port" --device-port "$device_port" \
    --script "$script" --control 0 <"$work/stdin" >/dev/null 2>"$work/stderr" &
board_pid=$!
exec 3>"$work/stdin"

for _ in $(seq 100); do
  base=$(sed -n 's|.*control API at \(http://[^ ]*\)/$|\1|p' "$work/stderr")
  [ -n "$base" ] && break
  sleep 0.1
done
[ -n "$base" ] || { echo "FAIL: TestPinvale did not start its control API"; cat "$work/stderr"; exit 1; }

api() { curl -sf -X "$1" -H 'Content-Type: application/json' ${3:+-d "$3"} "$base/api/v1$2"; }

api PUT /di/0 '{"value":5}' >/dev/null || { echo "FAIL: seeding DI byte 0"; exit 1; }
start=$(api GET /state | python3 -c 'import json,sys; print(json.load(sys.stdin)["seq"])')

# Follow the events from here on while the host works.
curl -sN -H "Last-Event-ID: $start" "$base/api/v1/events" >"$work/events" &
events_pid=$!
"$host_tool" --board "127.0.0.1:$device_port" --listen "$host_port" \
    event-notify on write-do-bit 1 2 1 read-di 0 1 listen 1 >"$work/host" 2>&1

for _ in $(seq 50); do
  grep -q '"addr":1,"value":4' "$work/events" && grep -q '^event: di' "$work/events" && break
  sleep 0.1
done
kill "$events_pid" 2>/dev/null

status=0
check() { # what, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; status=1; fi
}
check "the event stream showed DO byte 1 = 04" \
  sh -c "grep -A1 '^event: do' '$work/events' | grep -q '\"addr\":1,\"value\":4'"
check "the event stream showed the script's echo on DI byte 1" \
  sh -c "grep -A1 '^event: di' '$work/events' | grep -q '\"addr\":1,\"value\":4'"
check "the host read the seeded DI byte 0 (05)" grep -q '<< 11 00 05 00 00 00 00 01 05' "$work/host"
check "the host received the script's DI report (byte 1 = 04)" \
  grep -q '<< 11 00 05 00 00 00 01 01 04' "$work/host"
check "the API shows DO byte 1 = 04" \
  sh -c "curl -sf '$base/api/v1/state' | grep -q '{\"addr\":1,\"di\":4,\"do\":4}'"
[ $status -eq 0 ] || cat "$work/host"
exec 3>&-
exit $status
