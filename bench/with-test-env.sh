#!/usr/bin/env bash
# Runs a command with a build's test environment up (prefix, persistent
# wineserver, display, driver stand-in):
#   bench/with-test-env.sh BUILD_DIR COMMAND [ARGS...]
# An environment that was down is brought up for the command and down again
# after it; one that was up stays up. The command's exit code is returned.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/descriptors.sh"
usage() { echo "usage: bench/with-test-env.sh BUILD_DIR COMMAND [ARGS...]"; }
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
esac
if [ $# -lt 2 ]; then
    usage >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift
prefix=$build/wineprefix

# Up means: the prefix's wineserver is running (its socket exists).
server_running() {
    [ -d "$prefix" ] || return 1
    local dir
    dir=$(printf '/tmp/.wine-%s/server-%x-%x' "$(id -u)" \
        "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")
    [ -S "$dir/socket" ]
}

was_up=0
server_running && was_up=1
# Also when it was up: it makes sure the stand-in of this build runs.
if ! "$root/tools/test-env.sh" up "$prefix" "$build"; then
    echo "the test environment did not come up" >&2
    exit 1
fi
if [ $was_up -eq 0 ]; then
    trap '"$root/tools/test-env.sh" down "$prefix" "$build"' EXIT
fi
"$@"
