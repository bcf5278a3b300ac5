#!/usr/bin/env bash
# Brings the test environment up or down around a CTest run:
#   test-env.sh up|down PREFIX BUILD_DIR [DPI]
# up: the prefix (created on first use), a persistent wineserver, a virtual
# display when there is none, and the driver stand-in installed and started;
# with DPI, the prefix's display scale set to it (96 is 100 %).
# down: stops the wineserver (and with it the stand-in) and the display, and
# waits until they have ended.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1
export WINEPREFIX=$2
build=$3
dpi=${4:-}
. "$here/wine-env.sh"

# The display scale of the prefix, where Wine reads it (the user's and the
# machine's font DPI); Wine takes it when its server starts, so the next one
# is a fresh one.
set_dpi() {
    [ "$(cat "$WINEPREFIX.dpi" 2>/dev/null)" = "$dpi" ] && return 0
    local key
    for key in 'HKCU\Control Panel\Desktop' \
        'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
        wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
    done
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    echo "$dpi" >"$WINEPREFIX.dpi"
}

start_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    # Xvfb takes the first display number it can bind and names it on fd 3,
    # so two runs side by side never share one.
    local named="$WINEPREFIX.displayfd"
    rm -f "$WINEPREFIX.display"
    # There before Xvfb opens it, so that the first read finds it.
    : >"$named"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$named" </dev/null >/dev/null 2>&1 &
    echo $! >"$WINEPREFIX.xvfb.pid"
    local n=""
    # Up to a minute, here and for the desktop: a busy machine is slow to start them.
    for _ in $(seq 600); do
        n=$(tr -dc 0-9 <"$named")
        [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
    done
    rm -f "$named"
    if [ -z "$n" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    echo ":$n" >"$WINEPREFIX.display"
    export DISPLAY=":$n"
}

start_desktop() {
    local ready="$WINEPREFIX.desktop-ready"
    rm -f "$ready"
    wine "$build/tools/desktop_keeper.exe" "$ready" </dev/null >/dev/null 2>&1 &
    for _ in $(seq 600); do
        [ -e "$ready" ] && return 0
        sleep 0.1
    done
    echo "the virtual desktop did not come up" >&2
    return 1
}

case "$action" in
up)
    wine_prefix_ensure
    [ -z "$dpi" ] || set_dpi
    # The display first: Wine's services and desktop take the environment of
    # whichever program starts them.
    start_display
    # Detached from our output, or CTest would wait for the server to exit.
    wineserver -p </dev/null >/dev/null 2>&1 || true # already running
    # A program that crashes (or traps) ends at once, failing its test,
    # instead of waiting for the crash dialog's button until a timeout.
    grep -q '^"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" ||
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            </dev/null >/dev/null 2>&1
    # Start the prefix's own services now, detached the same way, so that no
    # test's output stays held open by them.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    start_desktop
    "$here/../sim/stand-in.sh" install "$build"
    ;;
down)
    # Both waited for, so that nothing of the environment outlives this.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ -f "$WINEPREFIX.xvfb.pid" ]; then
        xvfb=$(cat "$WINEPREFIX.xvfb.pid")
        kill "$xvfb" 2>/dev/null || true
        for _ in $(seq 100); do
            # Empty once it has been reaped, which a PID namespace's first
            # process does at once.
            state=$(sed 's/.*) //' "/proc/$xvfb/stat" 2>/dev/null | cut -d' ' -f1) || state=""
            [ -n "$state" ] && [ "$state" != Z ] || break
            sleep 0.1
        done
        rm -f "$WINEPREFIX.xvfb.pid" "$WINEPREFIX.display"
    fi
    ;;
*)
    echo "usage: $0 up|down PREFIX BUILD_DIR [DPI]" >&2
    exit 2
    ;;
esac
