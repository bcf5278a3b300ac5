#!/usr/bin/env bash
# The run command: installs what is missing, builds, prepares the project's
# Wine prefix with the driver stand-in (a version 2 driver, home-theater
# tier, a realistic record) and starts Tandrel64.exe.
#
# With a display, the window opens there; change the simulated driver from
# another terminal with tools/sim.sh (see the README). Without one, it runs
# under Xvfb, saves docs/screenshot.png once the window shows the driver's
# state, and closes the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
cd "$root"

build="$root/build"
export WINEPREFIX="$build/wineprefix"
headless=0
[ -n "${DISPLAY:-}" ] || headless=1
"$root/tools/test-env.sh" up "$WINEPREFIX" "$build"
trap '"$root/tools/test-env.sh" down "$WINEPREFIX" "$build"' EXIT
. "$root/tools/wine-env.sh"

sim() { "$root/tools/sim.sh" "$@" >/dev/null; }
sim reset
sim version 2
sim tier home-theater

exe="$build/app/Tandrel64.exe"
if [ "$headless" -eq 1 ]; then
    shot_bmp="$build/screenshot.bmp"
    wine "$build/tools/demo_shot.exe" "$exe" "$shot_bmp" </dev/null 2> >(wine_quiet)
    mkdir -p "$root/docs"
    convert "$shot_bmp" "$root/docs/screenshot.png"
    echo "saved docs/screenshot.png"
else
    echo "Tandrel64.exe is running; change the driver with tools/sim.sh (see the README)."
    wine "$exe" </dev/null 2> >(wine_quiet)
fi
