#!/usr/bin/env bash
# The picture of the open window that tools/sim.sh shot takes:
#   shot-test.sh SOURCE_DIR BUILD_DIR PREFIX
# With the program open in the test prefix, a picture taken on the window's
# display must be saved and show the window whole: the size of the window's
# own X window, and the pixels the X server shows there. One taken on
# another display, which does not show the window, must be refused with a
# message, a non-zero exit and no file.
set -euo pipefail
root=$1
build=$2
export WINEPREFIX=$3
# Beside its prefix, so that a run in another (tools/wine10.sh) has its own.
work=$(dirname "$WINEPREFIX")/tests/scripts/shot
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=tools/wine-env.sh
. "$root/tools/wine-env.sh"
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tools/display.sh
. "$root/tools/display.sh"
shot() {
    wine "$build/tools/demo_shot.exe" --window "$@" </dev/null 2>>"$work/shot.err"
}

# The window closed as a user closes it; forced only if it will not go.
close_window() {
    wine taskkill /im Tandrel64.exe </dev/null >/dev/null 2>&1 || true
    wait_for 10 processes_ended "$program" || true
    wine taskkill /f /im Tandrel64.exe </dev/null >/dev/null 2>&1 || true
    wait "$program" 2>/dev/null || true
}

wine "$build/app/Tandrel64.exe" </dev/null >/dev/null 2>&1 &
program=$!
at_end close_window
good=$work/window.bmp
saved=0
for _ in $(seq 60); do
    if shot "$good"; then
        saved=1
        break
    fi
done
if [ $saved -eq 0 ]; then
    echo "FAILED: no picture of the window on its display ($DISPLAY) within a minute:"
    cat "$work/shot.err"
    exit 1
fi
colours=$(identify -format %k "$good")
echo "on the window's display $DISPLAY: saved, $colours colours"
[ "$colours" -gt 1 ] || fail "the picture on the window's display has $colours colour"

# Wine gives each top-level window an X window of its own, also inside its
# desktop window: its rectangle, in the display's pixels, is the window's.
# The last two fields: WxH+X+Y within its parent, then +X+Y on the screen.
window_geometry() {
    xwininfo -root -tree | awk '/"Virelo Setting": \("tandrel64.exe"/ { print $(NF - 1), $NF; exit }'
}
read -r frame origin <<<"$(window_geometry)"
size=${frame%%+*}
[ -n "$size" ] || fail "no X window of the settings window on $DISPLAY"
pictured=$(identify -format %wx%h "$good")
echo "the window's X window: $size at $origin; the picture: $pictured"
[ "$pictured" = "$size" ] || fail "the picture is $pictured, the window $size"
# The same pixels as the screen there. A repaint can fall between the two
# captures, so a few tries are allowed.
differing=""
if [ -n "$size" ]; then
    for _ in 1 2 3; do
        shot "$good" || continue
        import -window root -crop "$size$origin" +repage "$work/screen.png"
        differing=$(compare -metric AE "$good" "$work/screen.png" null: 2>&1) || true
        [ "$differing" = 0 ] && break
    done
    echo "pixels that differ from the screen's in the window's rectangle: $differing"
    [ "$differing" = 0 ] || fail "the picture is not what the screen shows in the window's rectangle"
fi

# Another display, on which the window is not.
display_start "$work/displayfd" 1024x768x24 || { echo "FAILED: the second Xvfb did not start"; exit 1; }
at_end display_stop "$display_pid"
other=${display#:}
blank=$work/blank.bmp
: >"$work/shot.err"
rc=0
DISPLAY=:$other shot "$blank" || rc=$?
message=$(cat "$work/shot.err")
echo "on another display :$other: exit $rc, \"$message\""
[ $rc -ne 0 ] || fail "the picture on a display without the window was not refused"
[ ! -e "$blank" ] || fail "a file was written for it: $(identify -format '%k colours' "$blank")"
grep -q -i "blank" <<<"$message" || fail "the refusal does not say that the picture is blank"

finish "the picture shows the window whole on its display, and is refused on another"
