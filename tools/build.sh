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
# shellcheck source=tools/descriptors.sh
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
# shellcheck source=tools/signals.sh
. "$root/tools/signals.sh"
in_child "$root/tools/install-deps.sh"
cd "$root"
mkdir -p build
log=build/build.log

# The lock is held by fd 17 until this script and the build it runs end;
# its record names the holder for whoever waits.
# shellcheck source=tools/lock.sh
. "$root/tools/lock.sh"
exec 17>>build/build.lock
if ! flock -n 17; then
    # A holder that is not a build of ours (or a stale record) goes unnamed.
    holder=""
    if record_read build/build.record || [ -n "$rec_elsewhere" ]; then
        holder=$(record_describe)
    fi
    echo "build: waiting for the build that runs in this clone${holder:+ ($holder)}"
    in_group flock 17
fi
record_write build/build.record "command=$(process_args "$PPID")" "since=$(date +%H:%M:%S)"

first=""
[ -f build/app/Tandrel64.exe ] || first=" (a first build: about 30 s on 16 cores)"
: >"$log"
started=$SECONDS

# shellcheck source=tools/phase.sh
. "$root/tools/phase.sh"
# shellcheck source=tools/build-tmp.sh
. "$root/tools/build-tmp.sh"
phase_who=build phase_log=$root/$log phase_errors='(error|Error)[: ]'
phase "configuring the default preset; the build's output goes to build/build.log" \
    env TMPDIR="$(build_tmp build)" cmake --preset default
phase "compiling, 8 jobs at a time$first" env TMPDIR="$(build_tmp build)" cmake --build --preset default
echo "build: done in $((SECONDS - started)) s"
