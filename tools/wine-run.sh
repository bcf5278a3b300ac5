#!/usr/bin/env bash
# Runs a Windows program in the project's Wine prefix (CTest's emulator).
#   wine-run.sh [--prefix DIR] program.exe [args...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/descriptors.sh"
usage() { echo "usage: tools/wine-run.sh [--prefix DIR] program.exe [ARGS]"; }
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
--prefix)
    if [ $# -lt 3 ]; then
        usage >&2
        exit 2
    fi
    WINEPREFIX=$2
    shift 2
    ;;
'' | -*)
    usage >&2
    exit 2
    ;;
esac
: "${WINEPREFIX:?set WINEPREFIX or pass --prefix}"
export WINEPREFIX
. "$here/wine-env.sh"
wine_prefix_ensure
# stderr goes through a file: a Wine service that this program happens to
# start inherits it, and a pipe held open by it would never end.
# Beside the prefix, where a run that is killed leaves it to the clone.
log=$(mktemp "$WINEPREFIX.run.XXXXXX")
wine "$@" 2>"$log"
rc=$?
# A program that crashed (a trap included) fails, whatever its exit code:
# once Wine's crash debugger has written its report, the program can end
# with 0.
if [ $rc -eq 0 ] && grep -q '^wine: Unhandled ' "$log"; then
    rc=1
fi
wine_quiet <"$log"
rm -f "$log"
exit $rc
