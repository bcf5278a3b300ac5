#!/usr/bin/env bash
# Installs what is missing and builds the default preset; the first half of
# both the run and the test command. The terminal gets a line a phase; the
# build's own output goes to build/build.log, whose errors (or last lines)
# are shown when the build fails. One build at a time in a clone: a second
# one waits for the first, naming it.
#   tools/build.sh
# INT, TERM or HUP ends the build (and the install) that is going, whole.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/descriptors.sh"
case "$#:${1:-}" in
0:) ;;
1:-h | 1:--help)
    echo "usage: tools/build.sh"
    exit 0
    ;;
*)
    echo "usage: tools/build.sh" >&2
    exit 2
    ;;
esac
. "$root/tools/signals.sh"
in_child "$root/tools/install-deps.sh"
cd "$root"
mkdir -p build
log=build/build.log
lock=build/build.lock

# The lock is held by fd 17 until this script and the build it runs end. The
# file names its holder for whoever waits.
# A PID means something only in its own PID namespace (the test command
# runs in one of its own), so the file names that too.
. "$root/tools/proc.sh"
namespace=$(readlink /proc/self/ns/pid 2>/dev/null || true)
exec 17>>"$lock"
if ! flock -n 17; then
    holder=""
    read -r pid ns args <"$lock" 2>/dev/null || true
    # A holder that is not a build of ours (or a stale name) goes unnamed.
    case "$pid" in
    '' | *[!0-9]*) ;;
    *)
        if [ "$ns" != "$namespace" ]; then
            holder="in a test command's namespace, for $args"
        elif kill -0 "$pid" 2>/dev/null; then
            holder="PID $pid, for $args"
        fi
        ;;
    esac
    echo "build: waiting for the build that runs in this clone${holder:+ ($holder)}"
    in_group flock 17
fi
echo "$$ $namespace $(process_args "$PPID")" >"$lock"

first=""
[ -f build/app/Tandrel64.exe ] || first=" (a first build: about 30 s on 16 cores)"
: >"$log"
started=$SECONDS

# Runs one phase with its output in the log; on failure, the errors.
phase() {
    local what=$1
    shift
    echo "build: $what"
    echo "=== $what: $*" >>"$log"
    if ! in_group "$@" >>"$log" 2>&1; then
        echo "build: failed while $what; from $root/$log:" >&2
        if grep -q -E '(error|Error)[: ]' "$log"; then
            grep -E '(error|Error)[: ]' "$log" | head -n 30 >&2
        else
            tail -n 30 "$log" >&2
        fi
        exit 1
    fi
}

phase "configuring the default preset; the build's output goes to build/build.log" \
    cmake --preset default
phase "compiling, 8 jobs at a time$first" cmake --build --preset default
echo "build: done in $((SECONDS - started)) s"
