#!/usr/bin/env bash
# Sets the simulated driver's state while the program runs, in the
# project's prefix: tools/sim.sh plug | unplug | version 2 | tier sound-room |
# vanish | appear | log | status | ... (tools/sim.sh help lists them all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="$root/build/wineprefix"
. "$root/tools/wine-env.sh"
exec wine "$root/build/sim/vsimctl.exe" "$@" </dev/null 2> >(wine_quiet)
