#!/bin/sh
# manpage.sh PAGE PROGRAM NAME [INCLUDE]: PROGRAM's manual page, made by
# help2man from what its --help and --version print, gzipped as Debian keeps
# manual pages. NAME is the NAME section's description; INCLUDE a help2man
# include file of further sections. The page's date is SOURCE_DATE_EPOCH's.
set -eu
page=$1 program=$2 name=$3 include=${4:-}
# A sanitizer build's program checks for leaks at exit; nothing to check here.
ASAN_OPTIONS=detect_leaks=0
export ASAN_OPTIONS
set -- --no-info --name="$name"
[ -z "$include" ] || set -- "$@" --include="$include"
help2man "$@" "$program" >"$page.tmp"
# TestPinvale's --help ends with the settings file of the run that printed
# it, this build's own: the page says where settings live in FILES instead.
sed -e '/^\.PP$/{N;/\nSettings file: /d;}' "$page.tmp" | gzip -9n >"$page"
rm -f "$page.tmp"
