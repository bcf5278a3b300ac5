#!/usr/bin/env bash
# Sets the simulated driver's state while the program runs, in the run
# command's prefix: tools/sim.sh plug | unplug | version 2 | tier sound-room |
# vanish | appear | log | status | ... (tools/sim.sh help lists them all).
#   tools/sim.sh shot FILE.png   a picture of the program's window now
# The driver lives as long as the run of tools/run.sh that is going in this
# clone; without one, a change would start a driver of its own and be lost
# with it, so this refuses. The run's record (tools/run-record.sh) names its
# prefix and the display its window is on, whatever this terminal's DISPLAY.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/run-record.sh"

alive=0
run_record_read && alive=1

case "${1:-help}" in
-h | --help | help) ;;
-*)
    echo "tools/sim.sh: unknown option $1" >&2
    echo "usage: tools/sim.sh COMMAND [ARG] (tools/sim.sh help lists them)" >&2
    exit 2
    ;;
esac

case "${1:-help}" in
help | -h | --help)
    echo "tools/sim.sh COMMAND [ARG]: the commands of the stand-in's vsimctl, and"
    echo "  shot FILE.png       a picture of the program's window (after a second,"
    echo "                      so that it shows the last change)"
    echo
    # vsimctl's own list needs a prefix to run in, not a running driver.
    export WINEPREFIX=$run_prefix
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        WINEPREFIX=$root/build/wineprefix
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$root/build/sim/vsimctl.exe" ]; then
        echo "(the stand-in's commands are listed once tools/run.sh has run)"
        exit 0
    fi
    . "$root/tools/wine-env.sh"
    exec wine "$root/build/sim/vsimctl.exe" help </dev/null 2> >(wine_quiet)
    ;;
esac

if [ $alive -eq 0 ] || [ "$rec_state" != running ]; then
    if [ $alive -eq 1 ]; then
        echo "tools/sim.sh: the run ($(run_record_describe)) is still starting;" >&2
        echo "try again once it says that Tandrel64.exe is running." >&2
    else
        echo "tools/sim.sh: no simulated driver is running; start one with tools/run.sh" >&2
        echo "(tools/run.sh --headless without a display), then try again from another terminal." >&2
    fi
    exit 1
fi
export WINEPREFIX=$run_prefix
if [ -n "$rec_display" ]; then
    export DISPLAY=$rec_display
fi
. "$root/tools/wine-env.sh"

if [ "$1" = shot ]; then
    if [ $# -ne 2 ]; then
        echo "usage: tools/sim.sh shot FILE.png" >&2
        exit 2
    fi
    bmp=$(mktemp --suffix=.bmp "$run_dir/shot.XXXXXX")
    trap 'rm -f "$bmp"' EXIT
    if ! wine "$root/build/tools/demo_shot.exe" --window "$bmp" </dev/null 2> >(wine_quiet); then
        echo "tools/sim.sh: no picture saved (the window of the run on display ${DISPLAY:-none})" >&2
        exit 1
    fi
    convert "$bmp" "$2"
    echo "saved $2"
    exit 0
fi
exec wine "$root/build/sim/vsimctl.exe" "$@" </dev/null 2> >(wine_quiet)
