#!/usr/bin/env bash
# A Windows DLL and a Linux program on one bus server, both ways:
#   1. a VBScript host on the DLL (cscript under Wine) sends; a Linux
#      `velmora-cli listen` receives it;
#   2. a Linux `velmora-cli send` reaches the mingw C++ host as a
#      MessageReceive event.
# Each Windows side checks its own dated log file.
#
#   cross-process.sh STATE BUILD VELMORA_CLI NATS_SERVER HOST_EXE VBS
# STATE is the Wine prefix of wine-run.sh setup, with BUILD registered.
# The nats-server runs on a loopback port it picks itself and ends with
# this script, whichever way the script ends.
set -euo pipefail

state=$1 build=$2 cli=$3 server=$4 host=$5 vbs=$6
run="$(dirname "$0")/wine-run.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-cross.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
export VELMORA_NATS_SERVER= # the Linux side must never start a server of its own

# Waits up to $2 seconds for the text $3 in the file $1.
wait_for() {
  local file=$1 seconds=$2 text=$3
  for _ in $(seq $((seconds * 10))); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: no \"$text\" in $(basename "$file") after ${seconds}s:"; cat "$file" || true
  return 1
}

"$server" -a 127.0.0.1 -p -1 -l "$work/nats.log" &
pids+=($!)
wait_for "$work/nats.log" 20 "Listening for client connections on 127.0.0.1:"
port=$(sed -n 's/.*Listening for client connections on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/nats.log")
daemon="tcp:127.0.0.1:$port"
echo "nats-server on $daemon"

# 1. Windows sends, Linux listens.
text="from-VBScript-$build"
"$cli" --build 1.0.18 --no-log --daemon "$daemon" listen CROSS.TO.LINUX --count 1 --timeout 120 \
  >"$work/listen.out" 2>&1 &
listener=$!
pids+=($listener)
wait_for "$work/listen.out" 30 "State 2 TIB/RV Connected"
bash "$run" run "$state" cscript //nologo "$vbs" @WORK@ "$build" send "$daemon" CROSS.TO.LINUX \
  "$text" | tee "$work/vbs.out" || true
tr -d '\r' <"$work/vbs.out" | grep -qx "PASSED" || { echo "FAIL: the VBScript sender"; exit 1; }
wait_for "$work/listen.out" 30 "MessageReceive $text"
echo "ok   velmora-cli listen on Linux got: MessageReceive $text"

# 2. Linux sends, Windows listens.
bash "$run" run "$state" "$host" listen "$build" @WORK@ "$daemon" CROSS.TO.WINDOWS from-Linux \
  >"$work/host.out" 2>&1 &
receiver=$!
pids+=($receiver)
wait_for "$work/host.out" 120 "READY"
"$cli" --build 1.0.18 --no-log --daemon "$daemon" send CROSS.TO.WINDOWS \
  $'0123456ADDR:from-Linux!\x05INFO' >"$work/send.out" 2>&1 ||
  { echo "FAIL: velmora-cli send"; cat "$work/send.out"; exit 1; }
status=0
wait "$receiver" || status=$?
cat "$work/host.out"
[ $status -eq 0 ] && tr -d '\r' <"$work/host.out" | grep -qx "PASSED" ||
  { echo "FAIL: the C++ host did not receive it"; exit 1; }
echo "PASSED"
