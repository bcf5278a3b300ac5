#!/usr/bin/env bash
# The run command guards a run that is going:
#   run-command-test.sh SOURCE_DIR BUILD_DIR
# A first tools/run.sh --headless is held in its build (this test holds the
# clone's build lock) and so is going. A second one must refuse, name the
# first, exit non-zero and change nothing; tools/sim.sh must say that the
# first is still starting. SIGTERM, and in a second round SIGINT, to the
# first must end it with every process it started. The runs keep their
# things in a folder of this test (VIRELO_RUN_DIR), so a run of the clone
# that is open at the same time is not touched.
set -euo pipefail
root=$1
build=$2
work=$build/tests/scripts/run-command
rm -rf "$work"
mkdir -p "$work"
export VIRELO_RUN_DIR=$work/run
unset DISPLAY
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"

# Every process below $1 that has not ended.
descendants() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}
# A listing of the run folder with every file's contents.
snapshot() {
    (cd "$VIRELO_RUN_DIR" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

# Holds the clone's build lock (tools/build.sh's, in build/ whatever the
# build folder of this suite) the way a build that is going holds it.
mkdir -p "$root/build"
exec 8>>"$root/build/build.lock"
if ! flock -w 300 8; then
    echo "FAILED: a build of this clone held the build lock for five minutes"
    exit 1
fi

round() {
    local signal=$1 expected=$2 first out="$work/first-$1.out"
    echo "--- round $signal"
    "$root/tools/run.sh" --headless >"$out" 2>&1 8>&- &
    first=$!
    if ! wait_for 120 grep -q "^build: waiting" "$out"; then
        fail "the first run did not reach its build; its output:"
        cat "$out"
        kill -TERM "$first" 2>/dev/null || true
        return
    fi

    local before after rc=0 second
    before=$(snapshot)
    second=$(timeout 60 "$root/tools/run.sh" --headless 2>&1 8>&-) || rc=$?
    echo "second run, exit $rc:"
    echo "$second"
    [ $rc -ne 0 ] || fail "the second run exited 0"
    [ $rc -ne 124 ] || fail "the second run did not end within 60 s"
    grep -q "PID $first\b" <<<"$second" || fail "the refusal does not name the first run's PID $first"
    grep -q "kill -INT $first\b" <<<"$second" || fail "the refusal does not say how to end the first run"
    process_running "$first" || fail "the first run ended when the second was refused"
    after=$(snapshot)
    [ "$before" = "$after" ] || fail "the second run changed the run folder: $(diff <(echo "$before") <(echo "$after"))"

    local sim rc_sim=0
    sim=$("$root/tools/sim.sh" status 2>&1 8>&-) || rc_sim=$?
    [ $rc_sim -ne 0 ] && grep -q "still starting" <<<"$sim" ||
        fail "tools/sim.sh during the first run's start (exit $rc_sim): $sim"

    local started
    started=$(descendants "$first")
    [ -n "$started" ] || fail "the first run has no processes below it"
    kill -s "$signal" "$first"
    local rc_first=0
    if wait_for 60 processes_ended "$first"; then
        wait "$first" || rc_first=$?
    else
        fail "the first run did not end within 60 s of SIG$signal"
        kill -KILL "$first"
        wait "$first" || true
    fi
    echo "first run, SIG$signal, exit $rc_first:"
    cat "$out"
    [ $rc_first -eq "$expected" ] || fail "the first run exited $rc_first after SIG$signal, not $expected"
    local p left=""
    for p in $started; do
        wait_for 10 processes_ended "$p" ||
            left="$left $p ($(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline"))"
    done
    if [ -n "$left" ]; then
        fail "still running after the first run ended:$left"
        # shellcheck disable=SC2086
        kill -KILL $started 2>/dev/null || true
    fi

    sim=$("$root/tools/sim.sh" status 2>&1 8>&-) || rc_sim=$?
    grep -q "no simulated driver is running" <<<"$sim" ||
        fail "after the first run ended, tools/sim.sh says: $sim"
}

# SIGTERM ends a process as SIGTERM does (143 to a shell); SIGINT before the
# window is open is an interruption (130), as Ctrl+C there is.
round TERM 143
round INT 130

finish "the second run was refused both times; both first runs ended with everything they started"
