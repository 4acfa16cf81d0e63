#!/usr/bin/env bash
# The Windows installer in a fresh Wine prefix, as a user runs it:
#   1. msiexec /i benchkit.msi /qn installs the kit for this user;
#   2. the C++ host creates Velmora.CommTibRv from the installer's
#      registration; its Init on a free local port that nothing answers
#      starts the installed nats-server.exe, and its message reaches a Linux
#      velmora-cli listening on 127.0.0.1;
#   3. the documents' Windows host program (examples/velmora_windows.cpp)
#      gets its own message back through that daemon;
#   4. the daemon outlives both: velmora-cli.exe daemon status sees it,
#      daemon stop ends it;
#   5. a newer version of the installer upgrades in place;
#   6. msiexec /x removes every file and registry key the kit made.
#
#   installer.sh STATE MSI_DIR HOST_EXE EXAMPLE_EXE LINUX_CLI BUILD VERSION WIXL
# STATE: the prefix of `wine-run.sh setup STATE` (no DLL). MSI_DIR holds
# benchkit.wxs, velmora-registry.wxi and the sources wixl takes relative to
# it; benchkit.msi is beside it. BUILD is the registered build.
set -euo pipefail

state=$1 msidir=$2 host=$3 example=$4 cli=$5 build=$6 version=$7 wixl=$8
msidir=$(realpath "$msidir")
msi=$(dirname "$msidir")/benchkit.msi
run="$(dirname "$0")/wine-run.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-msi.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

fail() { echo "FAIL: $*"; exit 1; }
wine_run() { bash "$run" run "$state" "$@"; }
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
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
answers() {
  /usr/bin/python3 -c 'import socket, sys
try: socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()
except OSError: sys.exit(1)' "$1"
}
# reg query KEY: 0 when the key is there.
reg_has() { wine_run reg query "$1" >/dev/null 2>&1; }

prefix=$(bash "$run" prefix "$state")
user_dir() { find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1; }
clsid="{67893D9D-3980-4DE7-9A3C-C0AC72731D1A}"
# The tree roots of the installer's registry rows (CLSID\{..}, the ProgID, ...).
keys=$(grep -o 'Key="[^"]*"' "$msidir/velmora-registry.wxi" | sed 's/Key="//; s/"$//' |
  awk -F'\\' '{ print ($1 ~ /^(CLSID|TypeLib|Interface)$/) ? $1 "\\" $2 : $1 }' | sort -u)

# 1. Install.
wine_run msiexec /i "$msi" /qn || fail "msiexec /i benchkit.msi /qn: status $?"
home=$(user_dir)
kit="$home/AppData/Local/Programs/BenchKit"
# The installed velmora-cli.exe as a user starts it.
velmora_cli="C:\\users\\$(basename "$home")\\AppData\\Local\\Programs\\BenchKit\\bin\\velmora-cli.exe"
for f in bin/TestPinvale.exe bin/Event_Default.psu bin/velmora-cli.exe bin/pascal-run.exe \
         bin/nats-server.exe bin/Velmora_1.0.19_UTF08.dll \
         bin/Velmora_1.0.18.dll include/velmora.h include/com/ComObject.h doc/NOTICE.txt \
         doc/docs/windows.md; do
  [ -f "$kit/$f" ] || fail "not installed: $f"
done
[ -f "$home/AppData/Roaming/Wireshark/plugins/rn4410.lua" ] || fail "no dissector in Wireshark's plugins"
# benchkit's wheel, importable as it lies (Python reads a wheel on its path).
wheel=$(ls "$kit"/python/benchkit-*-py3-none-any.whl 2>/dev/null | head -1)
[ -n "$wheel" ] || fail "not installed: python/benchkit-VERSION-py3-none-any.whl"
PYTHONPATH=$wheel /usr/bin/python3 -B -c 'import benchkit.launch' ||
  fail "benchkit does not import from the installed $wheel"
find "$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/BenchKit" -name '*.lnk' |
  grep -q . || fail "no Start-menu entry"
[ -f "$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/BenchKit/TestPinvale.lnk" ] ||
  fail "no Start-menu entry for TestPinvale"
# The installed simulator runs (its version from its own resource).
pinvale_version=$(wine_run "C:\\users\\$(basename "$home")\\AppData\\Local\\Programs\\BenchKit\\bin\\TestPinvale.exe" --version | tr -d '\r')
case "$pinvale_version" in "TestPinvale $version"*) ;; *) fail "installed TestPinvale.exe --version: \"$pinvale_version\"" ;; esac
server=$(wine_run reg query "HKCR\\CLSID\\$clsid\\InprocServer32" | tr -d '\r' |
  sed -n 's/.*(Default) *REG_SZ *//p')
[ "$server" = "C:\\users\\$(basename "$home")\\AppData\\Local\\Programs\\BenchKit\\bin\\Velmora_$build.dll" ] ||
  fail "InprocServer32 is \"$server\""
echo "ok   installed for this user in $kit; Velmora_$build.dll registered"

# 2. The host's Init starts the installed daemon; its message reaches Linux.
port=$(free_port)
daemon="tcp:127.0.0.1:$port"
answers "$port" && fail "something answers at $port already"
text="from-the-installed-kit-$build"
go="Z:${work//\//\\}\\go" # the host waits for this file
wine_run "$host" installed "$build" "$work" "$daemon" INSTALLED.TO.LINUX "$text" "$go" \
  >"$work/host.out" 2>&1 &
hostpid=$!
pids+=($hostpid)
wait_for "$work/host.out" 60 "READY" || fail "the host's Init"
answers "$port" || fail "nothing answers at $port after Init"
# The Linux side must never start a server of its own (Wine hands the
# environment to Windows programs too: set it here only).
VELMORA_NATS_SERVER= "$cli" --build 1.0.18 --no-log --daemon "$daemon" listen INSTALLED.TO.LINUX --count 1 \
  --timeout 60 >"$work/listen.out" 2>&1 &
pids+=($!)
wait_for "$work/listen.out" 30 "State 2 TIB/RV Connected"
touch "$work/go"
status=0
wait "$hostpid" || status=$?
cat "$work/host.out"
[ $status -eq 0 ] && tr -d '\r' <"$work/host.out" | grep -qx PASSED || fail "the host"
wait_for "$work/listen.out" 30 "MessageReceive $text"
echo "ok   Init started the installed nats-server.exe; velmora-cli listen on Linux got: $text"

# 3. The documents' program, through the same daemon.
wine_run "$example" "$daemon" >"$work/example.out" 2>&1 || { cat "$work/example.out"; fail "the example"; }
grep -q "MessageReceive 0123456ADDR:hello from Windows" "$work/example.out" || { cat "$work/example.out"; fail "the example"; }
echo "ok   examples/velmora_windows.cpp got its message back"

# 4. The daemon outlives its hosts; velmora-cli.exe sees it and stops it.
wine_run "$velmora_cli" --daemon "$daemon" daemon status | tr -d '\r' >"$work/status.out"
cat "$work/status.out"
grep -q "^daemon  *127.0.0.1:$port, running, pid [0-9]*$" "$work/status.out" || fail "daemon status"
grep -q "^program .*BenchKit\\\\bin\\\\nats-server.exe$" "$work/status.out" || fail "daemon status: program"
grep -q "^clients  *[0-9]" "$work/status.out" || fail "daemon status: no client count"
wine_run "$velmora_cli" --daemon "$daemon" daemon stop | tr -d '\r' | tee "$work/stop.out"
grep -qx "stopped the daemon at 127.0.0.1:$port" "$work/stop.out" || fail "daemon stop"
answers "$port" && fail "the daemon still answers after daemon stop"
wine_run "$velmora_cli" --daemon "$daemon" daemon status | tr -d '\r' |
  grep -q "^daemon  *127.0.0.1:$port, not running$" || fail "daemon status after stop"
echo "ok   velmora-cli.exe daemon status saw it running, daemon stop ended it"

# 5. A newer version upgrades in place.
IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
(cd "$msidir" && "$wixl" -a x64 -D Version="$newer" -I "$msidir" -o "$work/benchkit-newer.msi" \
  benchkit.wxs) >"$work/wixl.log" 2>&1 || { cat "$work/wixl.log"; fail "wixl of $newer"; }
wine_run msiexec /i "$work/benchkit-newer.msi" /qn || fail "msiexec /i of $newer: status $?"
installed=$(for root in HKLM HKCU; do
  wine_run reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null || true
done | tr -d '\r' | awk '/^HKEY/ { key = $0 } /DisplayName +REG_SZ +BenchKit$/ { n[key]++ }
  /DisplayVersion/ { v[key] = $3 } END { for (k in n) print v[k] }')
[ "$installed" = "$newer" ] || fail "after the upgrade the installed versions are: $installed"
[ -f "$kit/bin/Velmora_$build.dll" ] && reg_has "HKCR\\CLSID\\$clsid\\InprocServer32" ||
  fail "the upgrade lost the kit"
echo "ok   $newer upgraded $version in place"

# 6. Uninstall: no file of the kit, no key of the component.
wine_run msiexec /x "$work/benchkit-newer.msi" /qn || fail "msiexec /x: status $?"
[ ! -e "$kit" ] || { find "$kit"; fail "files left in $kit"; }
[ ! -e "$home/AppData/Roaming/Wireshark" ] || fail "the dissector's folders are left"
[ ! -e "$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/BenchKit" ] ||
  fail "the Start-menu folder is left"
while read -r key; do
  reg_has "HKCR\\$key" && fail "registry key HKCR\\$key is left"
done <<<"$keys"
reg_has "HKCU\\Software\\BenchKit" && fail "HKCU\\Software\\BenchKit is left"
echo "ok   msiexec /x left no file and none of the keys: $(echo $keys)"
echo "PASSED"
