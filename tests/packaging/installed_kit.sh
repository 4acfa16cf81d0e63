#!/usr/bin/env bash
# The installed kit as a host programmer meets it.
#
#   installed_kit.sh host|deb BUILD HOST_SOURCE CXX GENERATOR CXXFLAGS LDFLAGS
#
# host: installs BUILD into a temporary prefix and moves the tree (nothing may
#       point into the build or the first prefix), builds the host in
#       HOST_SOURCE against it with find_package(Velmora) and with pkg-config,
#       registers each build with the installed velmora-cli and runs a host on it.
# deb:  makes the Debian package with cpack, checks its fields and files, runs
#       lintian on it (no error allowed, every program has its manual page),
#       checks the desktop entry and the manual pages, and runs its programs
#       from the unpacked package; there TestPinvale, in a folder the user
#       cannot write, keeps its settings in the user's own file.
# Both: the Wireshark dissector lies in Wireshark's global Lua plugin folder
#       (as tshark names it) below the prefix, and tshark loads it from there;
#       benchkit (Python) imports from the prefix's dist-packages, and pytest
#       finds its plugin there by the entry point.
# CXXFLAGS and LDFLAGS are the build's sanitizer options: the host must carry
# the same runtime as the kit's libraries it loads.
set -uo pipefail
mode=$1 build=$2 host_source=$3 cxx=$4 generator=$5 cxxflags=$6 ldflags=$7
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/installed-kit.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# Nothing of the user's: a registry and a home of this run's own.
export HOME=$work/home VELMORA_REGISTRY=$work/registry
unset XDG_CONFIG_HOME
mkdir -p "$HOME"
# The sanitizer build's own settings, as scripts/test sets them (the package
# holds this build's programs).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../../scripts/lsan.supp}

fail() {
    echo "FAIL: $*"
    exit 1
}
# step CMD...: runs a step quietly; its output shows only when it fails.
step() {
    "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; fail "$*"; }
}
# expect NAME ACTUAL-FILE: ACTUAL-FILE holds exactly $here/expected/NAME.
expect() {
    diff -u "$here/expected/$1" "$2" || fail "output differs from expected/$1"
}

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"
programs=(TestPinvale pinvale-host pascal-run velmora-cli)
man_pages=()
for program in "${programs[@]}"; do man_pages+=("share/man/man1/$program.1.gz"); done
kit_files=(
    "${programs[@]/#/bin/}"
    "$libdir/libkitcom.so" "$libdir/libkitrv.so" "$libdir/libkitcom.so.1" "$libdir/libkitrv.so.1"
    "$libdir/velmora/Velmora_1.0.19_UTF08.so" "$libdir/velmora/Velmora_1.0.18.so"
    include/velmora/velmora.h include/velmora/com/ComObject.h
    include/velmora/com/ComTypes.h include/velmora/com/ComRuntime.h
    "$libdir/cmake/Velmora/VelmoraConfig.cmake" "$libdir/cmake/Velmora/VelmoraConfigVersion.cmake"
    "$libdir/pkgconfig/velmora.pc"
    "${man_pages[@]}"
    share/applications/TestPinvale.desktop share/icons/hicolor/scalable/apps/TestPinvale.svg
    share/doc/benchkit/README.md share/doc/benchkit/CHANGELOG.md share/doc/benchkit/NOTICE
    share/doc/benchkit/copyright share/doc/benchkit/changelog.Debian.gz
    share/doc/benchkit/docs/velmora.md
    share/doc/benchkit/docs/packaging.md share/doc/benchkit/examples/Event_Default.psu
)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
# benchkit, the Python client and pytest plugin, with its entry point.
python_dir=lib/python3/dist-packages
kit_files+=("$python_dir/benchkit/__init__.py" "$python_dir/benchkit/pytest_plugin.py"
            "$python_dir/benchkit-$version.dist-info/METADATA"
            "$python_dir/benchkit-$version.dist-info/entry_points.txt")

# Wireshark's global Lua plugin folder (GLOBAL) and that folder below
# Wireshark's own prefix (LUA_DIR), as this machine's tshark names them: the
# parent of its program folder is the prefix. (WIRESHARK_PLUGIN_DIR would move
# the folder for one run.)
lua_dir='' global=''
if command -v tshark >/dev/null; then
    folders=$(env -u WIRESHARK_PLUGIN_DIR tshark -G folders 2>/dev/null) || fail "tshark -G folders"
    global=$(sed -n 's/^Global Lua Plugins:[[:space:]]*//p' <<<"$folders")
    program=$(sed -n 's/^Program:[[:space:]]*//p' <<<"$folders")
    lua_dir=${global#"$(dirname "$program")"/}
    [ -n "$global" ] && [ "$lua_dir" != "$global" ] ||
        fail "tshark -G folders names no global Lua plugin folder below its prefix: $folders"
    kit_files+=("$lua_dir/rn4410.lua")
else
    echo "tshark not installed: the dissector's folder is not checked"
fi

# dissector_loads FOLDER: tshark, with no -X option, finds FOLDER/rn4410.lua in
# its own search of the plugin folders and decodes a board datagram with it.
# FOLDER becomes the personal Lua plugin folder of a home of this test's own:
# Wireshark ignores WIRESHARK_PLUGIN_DIR, which would move the global one, for
# the superuser, and the tests may run as root.
dissector_loads() {
    local home=$work/wireshark-home listed
    [ -n "$global" ] || return 0
    if [ -e "$global/rn4410.lua" ]; then
        echo "$global/rn4410.lua is installed on this machine: tshark would load both, not checked"
        return 0
    fi
    rm -rf "$home"
    mkdir -p "$home/.local/lib/wireshark"
    ln -s "$1" "$home/.local/lib/wireshark/plugins"
    listed=$(HOME=$home XDG_CONFIG_HOME=$home/.config tshark -G plugins 2>&1)
    grep -qF "$home/.local/lib/wireshark/plugins/rn4410.lua" <<<"$listed" ||
        { echo "$listed" | grep -i lua; fail "tshark does not load $1/rn4410.lua"; }
    # The board's VersionInfo request to the device port, as a capture file.
    echo "0000 a0 00 00 00" | step text2pcap -u 6989,6988 - "$work/version.pcap"
    decoded=$(HOME=$home XDG_CONFIG_HOME=$home/.config tshark -r "$work/version.pcap" \
        -T fields -e rn4410.code -e rn4410.kind 2>"$work/tshark.err")
    [ "$decoded" = "$(printf '0x00a0\trequest')" ] || { cat "$work/tshark.err"
        fail "tshark with the installed rn4410.lua decodes '$decoded', not 0x00a0 request"; }
}

# sonames PREFIX: the kit's libraries are known by their ABI version, and the
# programs and components that use them record that name, not the linker's link.
sonames() {
    local lib soname
    for lib in kitcom kitrv; do
        soname=$(readelf -d "$1/$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
        [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so has SONAME '$soname', not lib$lib.so.1"
    done
    for f in "$1/bin/velmora-cli" "$1/$libdir"/velmora/*.so "${@:2}"; do
        readelf -d "$f" | grep -q 'NEEDED.*\[libkitcom\.so\.1\]' ||
            fail "$f does not need libkitcom.so.1"
    done
}

# desktop_and_manuals PREFIX: the desktop entry passes desktop-file-validate
# and names the installed program and its icon; each program's manual page
# is found by man below the prefix and renders with its NAME line.
desktop_and_manuals() {
    local entry=$1/share/applications/TestPinvale.desktop program page rendered
    command -v desktop-file-validate >/dev/null ||
        fail "desktop-file-validate is not installed (scripts/install-deps)"
    desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 && [ ! -s "$work/desktop.log" ] ||
        { cat "$work/desktop.log"; fail "desktop-file-validate $entry"; }
    grep -qx 'Exec=TestPinvale' "$entry" && grep -qx 'Icon=TestPinvale' "$entry" &&
        grep -qx 'Categories=Development;' "$entry" || fail "$entry: Exec, Icon or Categories"
    for program in "${programs[@]}"; do
        page=$(MANPATH=$1/share/man man -w "$program" 2>&1)
        [ "$page" = "$1/share/man/man1/$program.1.gz" ] || fail "man -w $program: $page"
        rendered=$(MANWIDTH=200 man -l "$page" 2>"$work/man.err") && [ ! -s "$work/man.err" ] ||
            { cat "$work/man.err"; fail "man -l $page"; }
        # (man renders the NAME line's "\-" as a hyphen.)
        grep -A1 -x NAME <<<"$rendered" | grep -qE "^ +$program - [a-z]" ||
            { echo "$rendered" | head; fail "$page has no NAME line for $program"; }
    done
}

# python_kit PREFIX: benchkit imports from PREFIX's dist-packages alone, and
# Debian's pytest finds its plugin there by the entry point (no -p: --pinvale
# is the plugin's option), whose fixture starts PREFIX's TestPinvale.
python_kit() {
    local site=$1/$python_dir tests=$work/python-tests
    PYTHONPATH=$site /usr/bin/python3 -c 'import benchkit, sys
assert benchkit.__file__ == sys.argv[1] + "/benchkit/__init__.py", benchkit.__file__' "$site" ||
        fail "python3 does not import benchkit from $site"
    mkdir -p "$tests"
    printf 'def test_board(pinvale):\n    assert pinvale.state()["running"]\n' >"$tests/test_kit.py"
    (cd "$tests" && env -u TESTPINVALE -u PINVALE PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 -m pytest -p no:cacheprovider -q --pinvale "$1/bin/TestPinvale" \
        test_kit.py) >"$work/pytest.log" 2>&1 ||
        { cat "$work/pytest.log"; fail "pytest with the installed benchkit plugin"; }
}

# free_port: a UDP port of 127.0.0.1 nobody uses now.
free_port() {
    /usr/bin/python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The superuser writes wherever the modes forbid it; an installed program's
# user may not. CAP_DAC_OVERRIDE and its kin out of the bounding set, root is
# as bound by them as any user (empty when not root).
operator=()
if [ "$(id -u)" -eq 0 ]; then
    operator=(setpriv --inh-caps=-all
              --bounding-set=-dac_override,-dac_read_search,-fowner,-linux_immutable --)
fi

# as_user HOME CONFIG DIR CMD...: CMD in DIR as a user of that home (CONFIG:
# XDG_CONFIG_HOME, unset when empty) on the offscreen platform; exec'd, so
# a background run's $! is its own.
as_user() {
    local home=$1 config=$2 dir=$3
    shift 3
    cd "$dir" || exit 1
    if [ -n "$config" ]; then export XDG_CONFIG_HOME=$config; else unset XDG_CONFIG_HOME; fi
    HOME=$home QT_QPA_PLATFORM=offscreen exec "${operator[@]}" "$@"
}

# window_start NAME HOME CONFIG DIR: the installed window with the control API,
# in the background (pid), its API's address in api once it announced it.
window_start() {
    local name=$1
    (as_user "$2" "$3" "$4" "$program" --control 0) </dev/null >/dev/null 2>"$work/$name.err" &
    pid=$! api=''
    for _ in $(seq 300); do
        api=$(sed -n 's|^TestPinvale: control API at \(http://127\.0\.0\.1:[0-9]*/\)$|\1|p' \
              "$work/$name.err")
        [ -n "$api" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/$name.err"
    fail "the installed window ($name) announced no control API"
}

# window_stop NAME: SIGTERM, once the window catches it, closes it; it exits 0
# and never said it could not write.
window_stop() {
    local mask status
    for _ in $(seq 300); do
        mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
        [ -n "$mask" ] && (((16#$mask >> (15 - 1)) & 1)) && break
        sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ $status -eq 0 ] || { cat "$work/$1.err"; fail "the installed window ($1) exited $status on SIGTERM"; }
    ! grep -F "Unable to write" "$work/$1.err" || fail "the installed window ($1) could not save"
}

# headless_status HOME CONFIG DIR: the installed headless board's `status` lines.
headless_status() {
    printf 'status\n' | (as_user "$@" "$program" --headless --server-port "$(free_port)" \
                          --device-port "$(free_port)") 2>"$work/headless.err" |
        sed -n 's/^[0-9:.]* status //p'
    [ "${PIPESTATUS[1]}" -eq 0 ] || { cat "$work/headless.err"; fail "the headless board exited non-zero"; }
}

# installed_settings PREFIX: TestPinvale in PREFIX/bin, which its user cannot
# write (as /usr/bin), keeps the window's settings in the user's own file,
# reads them back at the next start, headless too, and an administrator's
# file beside the program is where every user's file starts from.
installed_settings() {
    local bin=$1/bin user own script state said
    program=$bin/TestPinvale
    chmod 0555 "$bin" || fail "chmod $bin"
    if (exec "${operator[@]}" touch "$bin/probe") 2>/dev/null; then
        rm -f "$bin/probe"
        chmod 0755 "$bin"
        echo "the program's folder cannot be made unwritable here (no setpriv?): installed settings not checked"
        return 0
    fi

    # A user with XDG_CONFIG_HOME, no file beside the program.
    user=$work/user-a own=$work/user-a/config/benchkit/TestPinvale.ini
    mkdir -p "$user/home" "$user/work"
    said=$( (as_user "$user/home" "$user/config" "$user/work" "$program" --help) | tail -1)
    [ "$said" = "Settings file: $own" ] || fail "--help names '$said', not $own"
    printf 'procedure Event_OnInit; begin end;\n' >"$user/work/line-b.psu"
    script=$(realpath "$user/work/line-b.psu")
    window_start first "$user/home" "$user/config" "$user/work"
    curl -sf -X PUT -H 'Content-Type: application/json' -d '{"use":true,"file":"line-b.psu"}' \
        "${api}api/v1/script" >/dev/null || fail "PUT /api/v1/script"
    window_stop first
    printf '[CONFIG]\nServerIP=127.0.0.1\nServerPort=6989\nDeviceIP=6988\nDeviceCount=8\nUseScript=1\nScriptFileName=%s\n' \
        "$script" >"$work/saved.ini"
    cmp "$work/saved.ini" "$own" || fail "the window did not save its settings into $own"
    [ "$(stat -c %a "$user/config" "$user/config/benchkit")" = "$(printf '700\n700')" ] ||
        fail "the user's settings folders are not of mode 0700"
    [ ! -e "$bin/TestPinvale.ini" ] || fail "the window wrote $bin/TestPinvale.ini"
    # The next start reads them back: the window, and the headless board.
    window_start second "$user/home" "$user/config" "$user/work"
    state=$(curl -sf "${api}api/v1/state") || fail "GET /api/v1/state"
    window_stop second
    /usr/bin/python3 -c 'import json, sys
s = json.loads(sys.argv[1])
assert s["settings"] == sys.argv[2], s["settings"]
assert s["script"]["use"] and s["script"]["file"] == sys.argv[3], s["script"]' \
        "$state" "$own" "$script" || fail "the second window did not read $own"
    headless_status "$user/home" "$user/config" "$user/work" >"$work/status"
    grep -qx "settings $own" "$work/status" || { cat "$work/status"; fail "status names no $own"; }

    # An administrator's file beside the program (root's 0644 file, which no
    # other user may write; 0444 here, as its owner may run this test), and
    # users without XDG_CONFIG_HOME.
    chmod 0755 "$bin" && printf '; the rig defaults, by the administrator\r\n[CONFIG]\r\nServerIP = 127.0.0.1\r\nServerPort=6989\r\nDeviceIP=6988\r\nDeviceCount=4\r\nUseScript=0\r\nScriptFileName=admin.psu\r\n[RIG]\r\nLine=B\r\n' \
        >"$bin/TestPinvale.ini" && chmod 0444 "$bin/TestPinvale.ini" && chmod 0555 "$bin" ||
        fail "cannot write $bin/TestPinvale.ini"
    user=$work/user-b own=$work/user-b/home/.config/benchkit/TestPinvale.ini
    mkdir -p "$user/home"
    # Headless it reads the administrator's file and makes no file of the user's.
    headless_status "$user/home" "" "$user/home" >"$work/status"
    grep -qx "settings $bin/TestPinvale.ini" "$work/status" && grep -q '^board 3 ' "$work/status" &&
        ! grep -q '^board 4 ' "$work/status" ||
        { cat "$work/status"; fail "the headless board did not read $bin/TestPinvale.ini"; }
    [ ! -e "$user/home/.config" ] || fail "the headless board made $user/home/.config"
    said=$( (as_user "$user/home" "" "$user/home" "$program" --help) | tail -1)
    [ "$said" = "Settings file: $own (made from $bin/TestPinvale.ini at the window's first save)" ] ||
        fail "--help says '$said'"
    # The window's close makes the user's file as a copy (nothing changed: byte for byte).
    window_start admin "$user/home" "" "$user/home"
    window_stop admin
    cmp "$bin/TestPinvale.ini" "$own" || fail "$own is no copy of the administrator's file"
    chmod 0755 "$bin"
}

# run_host NAME BUILD-FILE HOST [ARG...]: registers BUILD-FILE with the installed
# velmora-cli and runs the host; its output must be expected/NAME.
run_host() {
    local name=$1 component=$2
    shift 2
    step "$prefix/bin/velmora-cli" register "$component"
    "$@" >"$work/$name" 2>&1 || { cat "$work/$name"; fail "$* exited $?"; }
    expect "$name" "$work/$name"
}

case $mode in
host)
    stage=$work/stage prefix=$work/kit
    step cmake --install "$build" --prefix "$stage"
    mv "$stage" "$prefix" || fail "cannot move the installed tree"
    for f in "${kit_files[@]}"; do [ -f "$prefix/$f" ] || fail "not installed: $f"; done
    dissector_loads "$prefix/$lua_dir"
    python_kit "$prefix"
    for f in "$prefix"/bin/* "$prefix/$libdir"/*.so "$prefix/$libdir"/velmora/*.so; do
        readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -F -e "$build" -e "$stage" &&
            fail "$f looks for libraries in the build tree or the first prefix"
    done
    grep -rlF -e "$build" -e "$stage" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig" &&
        fail "the CMake package or velmora.pc names the build tree or the first prefix"

    # find_package(Velmora)
    step cmake -S "$host_source" -B "$work/host-cmake" -G "$generator" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
    step cmake --build "$work/host-cmake"
    # pkg-config velmora
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    components=$(pkg-config --variable=componentdir velmora) || fail "pkg-config velmora"
    # shellcheck disable=SC2046,SC2086 # the flags are word lists
    step "$cxx" -std=c++20 $cxxflags "$host_source/host.cpp" -o "$work/host-pc" \
        $(pkg-config --cflags --libs velmora) -Wl,-rpath,"$(pkg-config --variable=libdir velmora)" \
        $ldflags

    # The current build takes its text out of a message by the slice rule, so the
    # plain message MessageSend made reaches it as a failure line; the older
    # build delivers it.
    run_host host-1.0.19_UTF08.txt "$components/Velmora_1.0.19_UTF08.so" \
        "$work/host-cmake/velmora-host" inproc hello
    run_host host-1.0.18.txt "$components/Velmora_1.0.18.so" "$work/host-pc" inproc hello
    sonames "$prefix" "$work/host-cmake/velmora-host" "$work/host-pc"
    ;;
deb)
    step cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb"
    debs=("$work"/deb/*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        fail "cpack made no single .deb: ${debs[*]}"
    fi
    deb=${debs[0]}

    [ "$(dpkg-deb -f "$deb" Package)" = benchkit ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
    # The kit's version with the package's revision.
    [[ $(dpkg-deb -f "$deb" Version) =~ ^${version//./\\.}-[0-9]+$ ]] ||
        fail "Version: $(dpkg-deb -f "$deb" Version), not $version-REVISION"
    depends=$(dpkg-deb -f "$deb" Depends)
    for d in libnats3 libqt6widgets6 libffi8; do
        [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
    done
    # Capture files are the kit's own writing: no libpcap.
    [[ $depends != *libpcap* ]] || fail "Depends names libpcap: $depends"

    # (A link is listed as "PATH -> TARGET".)
    dpkg-deb -c "$deb" | sed "s/ -> .*//" | awk '{print $NF}' >"$work/contents" || fail "dpkg-deb -c"
    for f in "${kit_files[@]}"; do
        grep -qxF "./usr/$f" "$work/contents" || fail "not in the package: /usr/$f"
    done

    # The unpacked kit runs where it lies: the component's version note survived
    # stripping, and velmora-cli finds both builds and the COM layer.
    lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log"; fail "lintian reports errors"; }
    ! grep -E ': (no-manual-page|desktop-|manpage-)' "$work/lintian.log" ||
        fail "lintian finds the manual pages or the desktop entry lacking"

    step dpkg-deb -x "$deb" "$work/root"
    prefix=$work/root/usr
    sonames "$prefix"
    dissector_loads "$prefix/$lua_dir"
    desktop_and_manuals "$prefix"
    python_kit "$prefix"
    installed_settings "$prefix"
    for program in "${programs[@]}"; do
        said=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/$program" --version 2>"$work/stderr")
        [ "$said" = "$program $version" ] || { cat "$work/stderr"
            fail "$program --version says '$said', not '$program $version'"; }
    done
    # The package's changelog names this package's version.
    zcat "$prefix/share/doc/benchkit/changelog.Debian.gz" | head -1 |
        grep -qF "benchkit ($(dpkg-deb -f "$deb" Version))" ||
        fail "changelog.Debian.gz does not begin with this version"
    "$prefix/bin/velmora-cli" --build 1.0.18 version >"$work/version.txt" 2>&1
    expect deb-version-1.0.18.txt "$work/version.txt"
    run_host deb-get.txt "$prefix/$libdir/velmora/Velmora_1.0.19_UTF08.so" \
        "$prefix/bin/velmora-cli" get IS_LOG_PATH
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "ok"
