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
    part=""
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
            part=$((right - left))x$((bottom - top))+$left+$top
        fi
    fi
    bmp=$(mktemp --suffix=.bmp "$run_dir/shot.XXXXXX")
    trap 'rm -f "$bmp" "$bmp.err"' EXIT
    # capture: the picture in $bmp; exit 3 when it is of one colour.
    capture() {
        if [ -n "$part" ]; then
            import -window root -crop "$part" +repage "bmp:$bmp" 2>"$bmp.err" || return 1
            [ "$(identify -format %k "$bmp")" -gt 1 ] || return 3
        elif ! wine "$root/build/tools/demo_shot.exe" --window "$bmp" </dev/null 2>"$bmp.err"; then
            grep -q 'blank (one colour)' "$bmp.err" && return 3
            return 1
        fi
    }
    # A window that has just opened has not always painted yet, and its
    # capture is then of one colour: it is taken again until it shows more,
    # for up to half a minute, and said to be blank only after that. The
    # capture tool waits a second first; so does a capture from the screen,
    # so that the picture shows every change made before it.
    deadline=$((SECONDS + 30))
    while :; do
        [ -z "$part" ] || sleep 1
        rc=0
        capture || rc=$?
        [ $rc -eq 3 ] && [ $SECONDS -lt $deadline ] || break
    done
    if [ $rc -eq 3 ]; then
        echo "tools/sim.sh: the picture of the window is blank (one colour) after 30 s; no picture saved" >&2
        exit 1
    elif [ $rc -ne 0 ]; then
        wine_quiet <"$bmp.err"
        echo "tools/sim.sh: no picture saved (the window of the run on display ${DISPLAY:-none})" >&2
        exit 1
    fi
    convert "$bmp" "$2"
    if [ -n "$part" ]; then
        echo "saved $2: the part of the window that the display ($screen) shows," \
            "${part%%+*} of its ${size}; a display of 1024x768 shows it whole"
    else
        echo "saved $2"
    fi
    exit 0
fi
exec wine "$root/build/sim/vsimctl.exe" "$@" </dev/null 2> >(wine_quiet)
