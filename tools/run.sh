#!/usr/bin/env bash
# The run command: installs what is missing, builds, prepares the project's
# Wine prefix with the driver stand-in (a version 2 driver, home-theater
# tier, a realistic record) and starts Tandrel64.exe.
#
#   tools/run.sh                   with a display, the window opens there;
#                                  without one, it runs under Xvfb, saves
#                                  build/screenshot.png once the window shows
#                                  the driver's state, and closes the program
#   tools/run.sh --headless        under its own Xvfb, the window stays open
#                                  until Ctrl+C; tools/sim.sh shot FILE.png
#                                  shows it
#   tools/run.sh --readme-picture  the picture without a display, saved as
#                                  the README's docs/screenshot.png
#
# Change the simulated driver from another terminal with tools/sim.sh (see
# the README). The window sits in a Wine desktop window of 1024x768.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=window
case "${1:-}" in
"") [ -n "${DISPLAY:-}" ] || mode=picture ;;
--headless) mode=headless ;;
--readme-picture) mode=readme ;;
*)
    echo "usage: tools/run.sh [--headless | --readme-picture]" >&2
    exit 2
    ;;
esac
# Our own virtual display, whatever this terminal has.
[ "$mode" = window ] || unset DISPLAY

"$root/tools/build.sh"
cd "$root"

build="$root/build"
export WINEPREFIX="$build/wineprefix"
echo "starting the prefix, its virtual desktop and the driver stand-in"
"$root/tools/test-env.sh" up "$WINEPREFIX" "$build"
trap '"$root/tools/test-env.sh" down "$WINEPREFIX" "$build"' EXIT
. "$root/tools/wine-env.sh"

sim() { "$root/tools/sim.sh" "$@" >/dev/null; }
sim reset
sim version 2
sim tier home-theater

exe="$build/app/Tandrel64.exe"
case "$mode" in
picture | readme)
    shot_bmp="$build/screenshot.bmp"
    wine "$build/tools/demo_shot.exe" "$exe" "$shot_bmp" </dev/null 2> >(wine_quiet)
    if [ "$mode" = readme ]; then
        out="docs/screenshot.png"
    else
        out="build/screenshot.png"
    fi
    # No time stamps in the file: the same window gives the same bytes.
    convert "$shot_bmp" -strip "$root/$out"
    echo "saved $out"
    ;;
headless)
    echo "Tandrel64.exe is running under a virtual display ($DISPLAY), in a Wine desktop window."
    echo "From another terminal: tools/sim.sh shot build/window.png, tools/sim.sh plug, ..."
    echo "Ctrl+C here ends it."
    # Ctrl+C is how this mode ends, not a failure.
    trap 'exit 0' INT
    wine "$exe" </dev/null 2> >(wine_quiet)
    ;;
window)
    echo "Tandrel64.exe is running, in a Wine desktop window; change the driver with tools/sim.sh (see the README)."
    wine "$exe" </dev/null 2> >(wine_quiet)
    ;;
esac
