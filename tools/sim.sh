#!/usr/bin/env bash
# Sets the simulated driver's state while the program runs, in the
# project's prefix: tools/sim.sh plug | unplug | version 2 | tier sound-room |
# vanish | appear | log | status | ... (tools/sim.sh help lists them all).
#   tools/sim.sh shot FILE.png   a picture of the program's window now
# The driver lives as long as the prefix's wineserver that tools/run.sh
# keeps up; without one, a change would start a driver of its own and be
# lost with it, so this refuses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="$root/build/wineprefix"
# The run command's own virtual display, when it started one: the window is
# there whatever this terminal's DISPLAY is.
if [ -f "$WINEPREFIX.display" ]; then
    DISPLAY=$(cat "$WINEPREFIX.display")
    export DISPLAY
fi
. "$root/tools/wine-env.sh"

# A running wineserver of the prefix has its socket in a directory named
# after the prefix's device and inode.
server_running() {
    [ -d "$WINEPREFIX" ] || return 1
    local id s
    id=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
    for s in "${TMPDIR:-/tmp}"/wine-*/"$id"/socket /tmp/wine-*/"$id"/socket \
        "/tmp/.wine-$(id -u)/$id/socket"; do
        [ -S "$s" ] && return 0
    done
    return 1
}

case "${1:-help}" in
help | -h | --help)
    echo "tools/sim.sh COMMAND [ARG]: the commands of the stand-in's vsimctl, and"
    echo "  shot FILE.png       a picture of the program's window (after a second,"
    echo "                      so that it shows the last change)"
    echo
    exec wine "$root/build/sim/vsimctl.exe" help </dev/null 2> >(wine_quiet)
    ;;
*)
    if ! server_running; then
        echo "tools/sim.sh: no simulated driver is running; start one with tools/run.sh" >&2
        echo "(tools/run.sh --headless without a display), then try again from another terminal." >&2
        exit 1
    fi
    ;;
esac

if [ "${1:-}" = shot ]; then
    if [ $# -ne 2 ]; then
        echo "usage: tools/sim.sh shot FILE.png" >&2
        exit 2
    fi
    bmp="$root/build/sim-shot.bmp"
    rm -f "$bmp"
    wine "$root/build/tools/demo_shot.exe" --window "$bmp" </dev/null 2> >(wine_quiet)
    convert "$bmp" "$2"
    rm -f "$bmp"
    echo "saved $2"
    exit 0
fi
exec wine "$root/build/sim/vsimctl.exe" "$@" </dev/null 2> >(wine_quiet)
