#!/usr/bin/env bash
# Brings the test environment up or down around a CTest run:
#   test-env.sh up|down PREFIX BUILD_DIR [DPI]
# up: the prefix (created on first use), a persistent wineserver, a virtual
# display when there is none, and the driver stand-in installed and started;
# with DPI, the prefix's display scale set to it (96 is 100 %).
# What an earlier run that was interrupted left of the environment is ended
# first: its display and its server are never taken for this run's.
# down: stops the wineserver (and with it the stand-in) and the display, and
# waits until they have ended.
set -Eeuo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/descriptors.sh"
# Most of Wine's steps are quiet: a failure names the one that failed.
trap 'echo "test-env: failed (exit $?): $BASH_COMMAND" >&2' ERR
usage() { echo "usage: tools/test-env.sh up|down PREFIX BUILD_DIR [DPI]"; }
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
up | down) [ $# -eq 3 ] || [ $# -eq 4 ] || { usage >&2 && exit 2; } ;;
*)
    usage >&2
    exit 2
    ;;
esac
action=$1
export WINEPREFIX=$2
build=$3
dpi=${4:-}
# Whether the display is ours to start: wine-env.sh takes the one an
# earlier up recorded.
own_display=0
[ -n "${DISPLAY:-}" ] || own_display=1
. "$here/wine-env.sh"
. "$here/proc.sh"

# The display scale of the prefix, where Wine reads it (the user's and the
# machine's font DPI); Wine takes it when its server starts, so the next one
# is a fresh one. The note of it lives in the prefix, and goes with it.
set_dpi() {
    [ "$(cat "$WINEPREFIX/virelo-dpi" 2>/dev/null)" = "$dpi" ] && return 0
    local key
    # Its output in a file, not a pipe, which a service it starts would hold
    # open; shown when it fails.
    local log="$WINEPREFIX.reg.log"
    for key in 'HKCU\Control Panel\Desktop' \
        'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
        if ! wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >"$log" 2>&1; then
            echo "wine reg add of LogPixels under $key failed; its output:" >&2
            cat "$log" >&2
            return 1
        fi
    done
    rm -f "$log"
    wine_prefix_stop "$WINEPREFIX"
    echo "$dpi" >"$WINEPREFIX/virelo-dpi"
}

start_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    # Xvfb takes the first display number it can bind and names it on fd 3,
    # so two runs side by side never share one.
    local named="$WINEPREFIX.displayfd"
    # There before Xvfb opens it, so that the first read finds it.
    : >"$named"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$named" </dev/null >/dev/null 2>&1 &
    local pid=$!
    echo "$pid $(process_start $pid)" >"$WINEPREFIX.xvfb.pid"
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

# Ends the display that the file names, if it is still that Xvfb, and
# removes the files.
stop_display() {
    local pid="" start="" state
    [ -f "$WINEPREFIX.xvfb.pid" ] && read -r pid start <"$WINEPREFIX.xvfb.pid" || true
    # (A file of an older version holds the PID alone.)
    if [ -n "$pid" ] && { [ -z "$start" ] || [ "$(process_start "$pid")" = "$start" ]; } &&
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            # Empty once it has been reaped, which a PID namespace's first
            # process does at once.
            state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || state=""
            [ -n "$state" ] && [ "$state" != Z ] || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$WINEPREFIX.xvfb.pid" "$WINEPREFIX.display" "$WINEPREFIX.displayfd" \
        "$WINEPREFIX.desktop-ready"
}

# Everything of the environment, a prefix still being created included.
stop_env() {
    local rc=0
    wine_prefix_stop "$WINEPREFIX.creating" || rc=1
    wine_templates_stop_stale
    wine_prefix_stop "$WINEPREFIX" || rc=1
    stop_display
    return $rc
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
    stop_env
    [ $own_display -eq 0 ] || unset DISPLAY
    wine_prefix_ensure
    [ -z "$dpi" ] || set_dpi
    # The display first: Wine's services and desktop take the environment of
    # whichever program starts them.
    start_display
    # Detached from our output, or CTest would wait for the server to exit.
    wineserver -p </dev/null >/dev/null 2>&1 || true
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
    # Waited for, so that nothing of the environment outlives this.
    stop_env
    ;;
esac
