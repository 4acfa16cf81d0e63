#!/usr/bin/env bash
# The same CI test as ci_test.py, with curl: TestPinvale headless with its
# control API and the example event script, inputs seeded over the API, a
# host (pinvale-host) sets an output bit, the event stream shows the output
# change and the script's echo on the input, the host got its reports.
# Exit status 0 when all holds, 1 otherwise; every wait has a deadline, and
# one that passes ends the test with a line saying what it waited for. Exit
# status 2 when a program or the script is not found.
#
#   examples/ci_test.sh [TestPinvale] [pinvale-host]
#
# Each program is the argument's, else the environment's ($TESTPINVALE,
# $PINVALE_HOST), else the one on PATH, else the repository's build beside
# this folder (build/release, then build/test: what scripts/run and
# scripts/test build). The script is Event_Default.psu beside TestPinvale,
# else the repository's script/Event_Default.psu.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

# Deadlines, in seconds: the control API up, one API request, pinvale-host's
# whole run, each awaited event on the stream.
start_s=30 call_s=10 host_s=30 event_s=10

# find_program NAME LABEL GIVEN VARIABLE IN-BUILD: prints the program NAME: the
# argument's (LABEL, GIVEN), else $VARIABLE's, else PATH's, else the first build
# folder's that holds it (IN-BUILD: its path below the folder).
find_program() {
    local name=$1 label=$2 given=$3 variable=$4 in_build=$5 value path
    value=${!variable:-}
    for path in "$given" "$value"; do
        [ -n "$path" ] || continue
        if [ ! -f "$path" ] || [ ! -x "$path" ]; then
            [ "$path" = "$given" ] || label=\$$variable
            echo "ci_test.sh: $path ($label): no such program" >&2
            return 1
        fi
        realpath -s "$path"
        return 0
    done
    if path=$(type -P "$name"); then
        realpath -s "$path"
        return 0
    fi
    for path in "$repo/build/release/$in_build" "$repo/build/test/$in_build"; do
        [ -f "$path" ] && [ -x "$path" ] && { echo "$path"; return 0; }
    done
    {
        echo "ci_test.sh: $name not found; looked in:"
        echo "  $label: not given"
        echo "  \$$variable: not set"
        echo "  PATH: ${PATH:-(empty)}"
        echo "  $repo/build/release/$in_build"
        echo "  $repo/build/test/$in_build"
        echo "Build it (scripts/run or scripts/test) or name it ($label, \$$variable)."
    } >&2
    return 1
}

found=0
pinvale=$(find_program TestPinvale "the first argument" "${1:-}" TESTPINVALE \
    window/TestPinvale) || found=2
host_tool=$(find_program pinvale-host "the second argument" "${2:-}" PINVALE_HOST \
    tools/pinvale-host/pinvale-host) || found=2
[ $found -eq 0 ] || exit 2
script=
for candidate in "$(dirname "$pinvale")/Event_Default.psu" "$repo/script/Event_Default.psu"; do
    [ -f "$candidate" ] && { script=$candidate; break; }
done
if [ -z "$script" ]; then
    printf 'ci_test.sh: Event_Default.psu not found; looked in:\n  %s\n  %s\n' \
        "$(dirname "$pinvale")/Event_Default.psu" "$repo/script/Event_Default.psu" >&2
    exit 2
fi
printf 'TestPinvale:  %s\npinvale-host: %s\nscript:       %s\n' "$pinvale" "$host_tool" "$script"

work=$(mktemp -d)
board_pid='' events_pid=''

finish() {
    [ -n "$events_pid" ] && kill "$events_pid" 2>/dev/null
    if [ -n "$board_pid" ]; then
        exec 3>&- # end of input: the board stops and exits
        for _ in $(seq 100); do
            kill -0 "$board_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$board_pid" 2>/dev/null
        wait "$board_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap finish EXIT

# now_ms: the clock in milliseconds.
now_ms() {
    local t=${EPOCHREALTIME/[.,]/}
    echo $((t / 1000))
}
# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds; when SECONDS pass
# first, the line saying what it waited for, and status 1.
wait_for() {
    local seconds=$1 what=$2 end
    shift 2
    end=$(($(now_ms) + seconds * 1000))
    until "$@"; do
        if [ "$(now_ms)" -ge $end ]; then
            echo "FAIL: waited $seconds s for $what"
            return 1
        fi
        sleep 0.1
    done
}

free_udp_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
host_port=$(free_udp_port)
device_port=$(free_udp_port)

# stdin from a pipe that stays open: end of input would stop the board.
mkfifo "$work/stdin"
"$pinvale" --headless --server-port "$host_port" --device-port "$device_port" \
    --script "$script" --control 0 <"$work/stdin" >/dev/null 2>"$work/stderr" &
board_pid=$!
exec 3>"$work/stdin"

# The API's address ("TestPinvale: control API at http://127.0.0.1:PORT/"), or
# the board's end.
api_known() {
    base=$(sed -n 's|.*control API at \(http://[^ ]*\)/$|\1|p' "$work/stderr")
    [ -n "$base" ] || ! kill -0 "$board_pid" 2>/dev/null
}
wait_for $start_s "TestPinvale's control API (its line \"control API at ...\" on standard error)" \
    api_known || exit 1
[ -n "$base" ] || { echo "FAIL: TestPinvale ended before its control API started:"
    cat "$work/stderr"; exit 1; }

# api METHOD PATH [BODY]: the answer's body; a failure says what failed.
api() {
    local status
    curl -sS --fail-with-body --max-time $call_s -X "$1" -H 'Content-Type: application/json' \
        ${3:+-d "$3"} "$base/api/v1$2" 2>"$work/curl"
    status=$?
    case $status in
    0) return 0 ;;
    28) echo "FAIL: waited $call_s s for the answer to $1 /api/v1$2" >&2 ;;
    *) echo "FAIL: $1 /api/v1$2: $(cat "$work/curl")" >&2 ;;
    esac
    return 1
}

api PUT /di/0 '{"value":5}' >/dev/null || exit 1
state=$(api GET /state) || exit 1
start=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["seq"])' "$state")

# Follow the events from here on while the host works.
curl -sN -H "Last-Event-ID: $start" "$base/api/v1/events" >"$work/events" &
events_pid=$!
timeout $host_s "$host_tool" --board "127.0.0.1:$device_port" --listen "$host_port" \
    event-notify on write-do-bit 1 2 1 read-di 0 1 listen 1 >"$work/host" 2>&1
[ $? -ne 124 ] || { echo "FAIL: waited $host_s s for pinvale-host to end"; exit 1; }

# streamed KIND ADDR VALUE: the stream showed a KIND event of byte ADDR = VALUE.
streamed() {
    grep -A1 "^event: $1\$" "$work/events" | grep -q "\"addr\":$2,\"value\":$3[,}]"
}
wait_for $event_s "the host's output change: a \"do\" event of DO byte 1 = 04 on the event stream" \
    streamed "do" 1 4 &&
    wait_for $event_s "the script's echo: a \"di\" event of DI byte 1 = 04 on the event stream" \
        streamed "di" 1 4 ||
    { echo "pinvale-host's output:"; cat "$work/host"; exit 1; }
kill "$events_pid" 2>/dev/null
echo "ok   the event stream showed the host's write: DO byte 1 = 04"
echo "ok   the event stream showed the script's echo: DI byte 1 = 04"

status=0
check() { # what, command...
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; status=1; fi
}
check "the host read the seeded DI byte 0 (05)" grep -q '<< 11 00 05 00 00 00 00 01 05' "$work/host"
check "the host received the script's DI report (byte 1 = 04)" \
    grep -q '<< 11 00 05 00 00 00 01 01 04' "$work/host"
state=$(api GET /state) || exit 1
check "the API shows DO byte 1 = 04" grep -qF '{"addr":1,"di":4,"do":4}' <<<"$state"
[ $status -eq 0 ] || cat "$work/host"
exit $status
