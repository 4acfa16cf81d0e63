#!/usr/bin/env bash
# The Win32 window on a virtual display: tst_form_win32 --pose under Wine in a
# fresh prefix, shown on an Xvfb of its own; the window's client area is cut
# out of the screen into OUTPUT.png, which must then show the posed grids
# (a lime bit, a white one) where the design puts them.
#
#   screenshot.sh WINE_RUN TST_FORM_WIN32 OUTPUT.png
set -euo pipefail
run=${1:?wine-run.sh} program=${2:?tst_form_win32.exe} out=${3:?output png}

work=$(mktemp -d)
state=$work/prefix.state
xvfb_pid="" pose_pid=""
cleanup() {
  rm -f "$work/posing"
  [ -n "$pose_pid" ] && { wait "$pose_pid" 2>/dev/null || true; }
  bash "$run" cleanup "$state" || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number, told by Xvfb once it accepts clients.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
KIT_WINE_DISPLAY=$display bash "$run" setup "$state" >/dev/null

# The window stays while the file `posing` exists.
touch "$work/posing"
KIT_WINE_DISPLAY=$display bash "$run" run "$state" "$program" --pose "$work/posing" \
  >"$work/pose.log" 2>&1 &
pose_pid=$!
client=""
for _ in $(seq 600); do
  client=$(sed -n 's/^client //p' "$work/pose.log")
  [ -n "$client" ] && break
  kill -0 "$pose_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$client" ] || { echo "FAIL: the window did not show"; cat "$work/pose.log"; exit 1; }
read -r x y w h <<<"$client"
sleep 2 # the window paints
import -display "$display" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"

# Where the design puts grdMemoryDI's first cells: GroupBox3 (12,164), the
# grid (12,16) with its 2-pixel frame, a corner inside the cell.
pixel() { convert "$out" -format "%[pixel:p{$1,$2}]" info:; }
size=$(identify -format '%wx%h' "$out")
lime=$(pixel 68 206)   # row 1 (address 0), column 1 (bit 0): 05 has it
white=$(pixel 86 206)  # column 2 (bit 1): 05 has it not
echo "picture $size, bit 0 $lime, bit 1 $white"
if [ "$size" = "692x761" ] && [[ "$lime" =~ ^(srgb\(0,255,0\)|lime)$ ]] &&
   [[ "$white" =~ ^(srgb\(255,255,255\)|white)$ ]]; then
  echo "PASSED"
else
  echo "FAIL: the picture is not the posed window"
fi
