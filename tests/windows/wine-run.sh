#!/usr/bin/env bash
# Runs the Windows tests' steps under Wine, in a Wine prefix of their own in a
# fresh temporary folder (never the user's ~/.wine).
#
#   wine-run.sh setup STATE [DLL]        make the prefix, copy DLL in, regsvr32 it
#   wine-run.sh run STATE PROGRAM ARG... run a Windows program in that prefix
#   wine-run.sh run-here STATE PROGRAM ARG...  the same in the caller's folder
#   wine-run.sh unregister STATE         regsvr32 /u the DLL
#   wine-run.sh prefix STATE             print the prefix's folder
#   wine-run.sh cleanup STATE            stop the prefix's wineserver, remove all
#
# STATE is a file that holds the temporary folder between the steps. In ARGs,
# @DLL@ stands for the copied DLL and @WORK@ for a new empty folder, both as
# Windows paths; an argument that is an absolute Linux path of an existing
# file is passed as its Windows path (drive Z:).
#
# The Wine launcher: $WINE, else wine64 or wine on PATH, else Debian's
# /usr/lib/wine/wine64. The wineserver (stopped at cleanup, in case it still
# lingers): $WINESERVER, else the one beside the launcher.
#
# Windows are shown on no display (the user's never): a prefix made without
# KIT_WINE_DISPLAY draws them with Wine's null graphics driver, off screen,
# where a program's windows and painting work as on a screen of 1024x768; one
# made with KIT_WINE_DISPLAY set (a test's own Xvfb) shows them there.
set -euo pipefail

export WINEDEBUG=-all
# No Mono or Gecko installation prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${KIT_WINE_DISPLAY:-}" ]; then export DISPLAY=$KIT_WINE_DISPLAY; fi

find_wine() {
  if [ -n "${WINE:-}" ]; then echo "$WINE"; return; fi
  local c
  for c in wine64 wine; do
    if command -v "$c" >/dev/null 2>&1; then command -v "$c"; return; fi
  done
  for c in /usr/lib/wine/wine64 /usr/lib/wine/wine /usr/lib64/wine/wine64 \
           /opt/wine-stable/bin/wine64; do
    if [ -x "$c" ]; then echo "$c"; return; fi
  done
  echo "wine-run.sh: no Wine launcher found (install wine and wine64, or set WINE)" >&2
  exit 2
}

find_wineserver() {
  if [ -n "${WINESERVER:-}" ]; then echo "$WINESERVER"; return; fi
  local dir c
  dir=$(dirname "$(readlink -f "$wine")")
  for c in "$dir/wineserver64" "$dir/wineserver" /usr/lib/wine/wineserver64 \
           /usr/lib/wine/wineserver; do
    if [ -x "$c" ]; then echo "$c"; return; fi
  done
  command -v wineserver 2>/dev/null || true
}

# A Linux path as Wine's drive Z: names it.
winpath() {
  local p=$1
  printf 'Z:%s' "${p//\//\\}"
}

wine=$(find_wine)
step=${1:?step}
state=${2:?state file}
shift 2

load_state() {
  [ -f "$state" ] || { echo "wine-run.sh: no prefix (did setup run?): $state" >&2; exit 2; }
  tmp=$(cat "$state")
  export WINEPREFIX="$tmp/prefix"
  dll=$(cat "$tmp/dll")
}

case "$step" in
setup)
  source_dll=${1:-}
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
  echo "$tmp" >"$state"
  export WINEPREFIX="$tmp/prefix"
  mkdir -p "$tmp/bin"
  dll=
  if [ -n "$source_dll" ]; then
    cp "$source_dll" "$tmp/bin/"
    dll="$tmp/bin/$(basename "$source_dll")"
  fi
  echo "$dll" >"$tmp/dll"
  echo "Wine: $("$wine" --version 2>/dev/null || echo "$wine"), prefix $WINEPREFIX"
  "$wine" wineboot --init >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log"; exit 1; }
  if [ -z "${KIT_WINE_DISPLAY:-}" ]; then
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$tmp/wineboot.log" 2>&1 ||
      { cat "$tmp/wineboot.log"; exit 1; }
    # The desktop that wineboot started has the driver it found: the next
    # program's desktop starts with the null one.
    "$wine" wineboot --shutdown >>"$tmp/wineboot.log" 2>&1 || true
    server=$(find_wineserver)
    if [ -n "$server" ]; then "$server" -w 2>/dev/null || true; fi
  fi
  [ -n "$dll" ] || exit 0
  "$wine" regsvr32 /s "$(winpath "$dll")" || { echo "regsvr32 failed: $?"; exit 1; }
  echo "registered $(basename "$dll")"
  ;;
prefix)
  # The prefix's own folder, for a script that looks into it.
  load_state
  echo "$WINEPREFIX"
  ;;
run | run-here)
  load_state
  args=()
  for a in "$@"; do
    case "$a" in
    @DLL@) args+=("$(winpath "$dll")") ;;
    @WORK@)
      work=$(mktemp -d "$tmp/work.XXXXXX")
      args+=("$(winpath "$work")")
      ;;
    /*) if [ -e "$a" ]; then args+=("$(winpath "$a")"); else args+=("$a"); fi ;;
    *) args+=("$a") ;;
    esac
  done
  if [ "$step" = run ]; then cd "$tmp"; fi
  # The program in this process's place: a caller's signal reaches it.
  exec "$wine" "${args[@]}"
  ;;
unregister)
  load_state
  "$wine" regsvr32 /u /s "$(winpath "$dll")"
  echo "unregistered $(basename "$dll")"
  ;;
cleanup)
  [ -f "$state" ] || exit 0
  load_state
  server=$(find_wineserver)
  if [ -n "$server" ]; then "$server" -k 2>/dev/null || true; fi
  # The prefix's dosdevices hold links to / and elsewhere: rm never follows them.
  rm -rf -- "$tmp"
  rm -f -- "$state"
  ;;
*)
  echo "wine-run.sh: unknown step $step" >&2
  exit 2
  ;;
esac
