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
. "$root/tools/descriptors.sh"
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
    echo "usage: tools/sim.sh COMMAND [ARG]: the commands of the stand-in's vsimctl, and"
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
    # A display smaller than Wine's desktop shows only part of it, and the
    # capture tool reads only what is on the screen: there the part of the
    # window that the display shows is taken from the screen itself.
    screen=$(xdpyinfo 2>/dev/null | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p')
    # The window's size and its place on the screen, from its X window.
    where=$(xwininfo -root -tree 2>/dev/null |
        sed -n 's/.*"Virelo Setting": ("tandrel64.exe".*) *\([0-9]*x[0-9]*\)+[-0-9]*+[-0-9]* *+\([-0-9]*\)+\([-0-9]*\)$/\1 \2 \3/p' |
        head -n 1)
    if [ -n "$screen" ] && [ -n "$where" ]; then
        read -r size x y <<<"$where"
        w=${size%x*} h=${size#*x} sw=${screen%x*} sh=${screen#*x}
        if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt "$sw" ] || [ $((y + h)) -gt "$sh" ]; then
            left=$((x > 0 ? x : 0)) top=$((y > 0 ? y : 0))
            right=$((x + w < sw ? x + w : sw)) bottom=$((y + h < sh ? y + h : sh))
            if [ $right -le $left ] || [ $bottom -le $top ]; then
                echo "tools/sim.sh: the window ($size at +$x+$y) does not fit the display ($DISPLAY, $screen):" \
                    "none of it is on the screen; no picture saved" >&2
                exit 1
            fi
            sleep 1
            part=$((right - left))x$((bottom - top))+$left+$top
            import -window root -crop "$part" +repage "$2"
            if [ "$(identify -format %k "$2")" -le 1 ]; then
                rm -f "$2"
                echo "tools/sim.sh: the picture of the window is blank (one colour); no picture saved" >&2
                exit 1
            fi
            echo "saved $2: the part of the window that the display ($screen) shows," \
                "$((right - left))x$((bottom - top)) of its ${size}; a display of 1024x768 shows it whole"
            exit 0
        fi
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
