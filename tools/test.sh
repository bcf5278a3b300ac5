#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite
# under Wine, on a virtual display of its own even when DISPLAY is set.
# Extra arguments go to ctest (e.g. -R driver_tests), except
#   --use-my-display   the tests' windows open on this terminal's DISPLAY
#   --skip-wine10      without the suites under Wine 10 (for a machine that
#                      cannot make their Debian 13 root: no root, no sudo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
own_display=1
[ -z "${VIRELO_USE_MY_DISPLAY:-}" ] || own_display=0
args=()
for arg in "$@"; do
    if [ "$arg" = --use-my-display ]; then
        own_display=0
    elif [ "$arg" = --skip-wine10 ]; then
        export VIRELO_SKIP_WINE10=1
    else
        args+=("$arg")
    fi
done
set -- "${args[@]}"
if [ $own_display -eq 1 ]; then
    # The test environment starts a virtual display when there is none.
    unset DISPLAY
elif [ -z "${DISPLAY:-}" ]; then
    echo "tools/test.sh: --use-my-display needs a DISPLAY; without it the tests use their own" >&2
    exit 2
fi
# Beside the default build and suite: the debug and clang builds, clang-tidy,
# the UB-trapping run and the suites under Wine 10 (tools/checks.sh); any of
# them failing fails the command.
if [ -z "${VIRELO_CHECKS_BESIDE:-}" ]; then
    [ $own_display -eq 1 ] || export VIRELO_USE_MY_DISPLAY=1
    exec "$root/tools/checks.sh" beside "$root/tools/test.sh" "$@"
fi
"$root/tools/build.sh"
cd "$root"
ctest --preset default "$@"
