#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite
# under Wine, on a virtual display of its own even when DISPLAY is set.
# Beside the default build and suite, the other configurations of
# tools/checks.sh (the debug and clang builds, clang-tidy, the UB-trapping
# run and the suites under Wine 10), their output in logs; any of them
# failing fails the command, whose last line names each step that failed
# with the log that tells why. VIRELO_SKIP_WINE10=1 (--skip-wine10) leaves
# the Wine 10 suites out; VIRELO_CHECKS_BESIDE=1 runs the default build and
# suite alone, as the command does beside the others.
# One test command at a time in a clone: a second one refuses, naming the
# first. The steps run in a PID namespace of their own, so that they end
# with it even when this is killed (SIGKILL, the OOM killer): they are then
# asked to end, and a few seconds later ended. INT, TERM or HUP ends every
# step that is going and the test environments of their suites
# (wineserver, display), then this script by that signal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/descriptors.sh
. "$root/tools/descriptors.sh"
self=$root/tools/test.sh
checks=$root/tools/checks.sh
cd "$root"
# shellcheck source=tools/ctest.sh
. "$root/tools/ctest.sh"
# shellcheck source=tools/namespaces.sh
. "$root/tools/namespaces.sh"
# shellcheck source=tools/lock.sh
. "$root/tools/lock.sh"
# shellcheck source=tools/phase.sh
. "$root/tools/phase.sh"

# The build folders whose suites run in a test environment of their own
# (prefix BUILD/wineprefix); an interrupted run brings each down. A step
# with suites of its own adds its folder here. (The Wine 10 suites' prefixes
# live in their root's namespace, which stops them itself.)
suite_builds=("$root/build" "$root/build-ub")

# shellcheck source=tools/signals.sh
. "$root/tools/signals.sh"
signal_cleanup=stop_on_signal
# shellcheck source=tools/terminal.sh
. "$root/tools/terminal.sh"

# --beside-others ARGS: what runs beside the default build and suite, each
# step a configuration of tools/checks.sh. The UB build goes
# first, beside the default build; its suites then run beside the default
# suite while the other three are done side by side. The Wine 10 run starts
# at once (the root, when it has to be made) and takes build/'s programs
# once the default build has made them; on fewer than 8 cores its suites
# wait for the UB suites' end, so that no more suites share the cores than
# the two there were before it.
beside_others() {
    local rc=0 pids=() after=""
    if [ -n "${VIRELO_SKIP_WINE10:-}" ]; then
        echo "checks: Wine 10 suites skipped (--skip-wine10)"
    else
        if [ "$(nproc)" -lt 8 ]; then
            after=$root/build-wine10/ub-suites-ended
            mkdir -p build-wine10
            rm -f "$after"
        fi
        VIRELO_WINE10_AFTER=$after step_logged "Wine 10 suites" build-wine10/suite.log "$checks" wine10 "$@" &
        pids+=($!)
    fi
    if step_logged "UB build" build-ub/build.log "$checks" ub-build; then
        {
            local ub=0
            step_logged "UB suites" build-ub/suite.log "$checks" ub-suite "$@" || ub=1
            [ -z "$after" ] || : >"$after"
            exit $ub
        } &
        pids+=($!)
    else
        [ -z "$after" ] || : >"$after"
        rc=1
    fi
    step_logged clang-tidy build-clang/tidy.log "$checks" tidy &
    pids+=($!)
    step_logged "clang build" build-clang/check.log "$checks" clang &
    pids+=($!)
    step_logged "debug build" build-debug/check.log "$checks" debug &
    pids+=($!)
    local pid
    for pid in "${pids[@]}"; do
        wait "$pid" || rc=1
    done
    return $rc
}

# One test command at a time in a clone. Every process it starts holds its
# lock (fd 19), so a lock still held once the command of the record has
# ended means what is left of a command that was killed: this waits for it
# to end (its namespace ends it within seconds), ends it if it will not, and
# refuses only while that command itself still runs.
claim_clone() {
    mkdir -p build
    local record=build/test-command.record lock=build/test-command.lock
    exec 19>>"$lock"
    if ! flock -n 19; then
        local holders=""
        if record_read "$record"; then
            echo "tools/test.sh: a test command already runs in this clone (PID $rec_pid, since $rec_since: $rec_command); wait for its end, or end it: kill -INT $rec_pid" >&2
            exit 1
        fi
        describe_holders() {
            local p
            for p in $(lock_holders "$lock" 19>&- | head -n 5); do
                printf ' %s (%s);' "$p" "$(process_args "$p" | cut -c1-80)"
            done
        }
        holders=$(describe_holders)
        echo "checks: the test command killed in this clone${rec_pid:+ (PID $rec_pid, since $rec_since)} left processes running:${holders%;}; waiting for them to end"
        if ! flock -w 30 19; then
            # shellcheck disable=SC2046 # one PID a word
            kill -KILL $(lock_holders "$lock" 19>&-) 2>/dev/null || true
            if ! flock -w 30 19; then
                holders=$(describe_holders)
                echo "tools/test.sh: processes of an earlier test command in this clone do not end:${holders%;}; end them, then run this again" >&2
                exit 1
            fi
        fi
    fi
    record_write "$record" "command=tools/test.sh${*:+ $*}" "since=$(date +%H:%M:%S)"
}

# What failed, named in one line with the logs that tell why: the test
# command's last line.
report_failures() {
    local name log names=() logs=()
    while IFS='|' read -r name log; do
        names+=("$name")
        logs+=("$log")
    done <"$VIRELO_CHECKS_FAILED"
    case ${#names[@]} in
    0) echo "checks: the test command failed" >&2 ;;
    1) echo "checks: ${names[0]} failed: ${logs[0]}" >&2 ;;
    *)
        local i all=""
        for i in "${!names[@]}"; do
            all+="${all:+, }${names[$i]} (${logs[$i]})"
        done
        echo "checks: these failed: $all" >&2
        ;;
    esac
}

# The test command's last line when everything passed: how long it took,
# and each suite that was skipped, with its reason (the last line of its
# output), from the suites' logs of this run.
report_passed() {
    local skipped="" dir name reason
    [ -z "${VIRELO_SKIP_WINE10:-}" ] || skipped="the Wine 10 suites (--skip-wine10)"
    for dir in build build-ub build-wine10; do
        [ "$dir/suite.log" -nt build/test-command.record ] || continue
        while IFS= read -r name; do
            reason=$(awk -v t="$name" '
                /^[0-9]+\/[0-9]+ Test: / { test = substr($0, index($0, "Test: ") + 6); output = 0; next }
                test != t { next }
                /^Output:$/ { output = 1; getline; next }
                /^<end of output>$/ { output = 0 }
                output && NF { last = $0 }
                END { print last }' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null)
            skipped+="${skipped:+, }$name in $dir/${reason:+ ($reason)}"
        done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$dir/suite.log")
    done
    echo "checks: everything passed in $((SECONDS / 60)) min $((SECONDS % 60)) s${skipped:+; skipped: $skipped}"
}

test_command() {
    claim_clone "$@"
    output_through_self
    # A machine that cannot run the Wine 10 suites fails at once, not at the end.
    [ -n "${VIRELO_SKIP_WINE10:-}" ] || "$root/tools/wine10.sh" --check 19>&- || return 1
    # Outside the namespace: sudo cannot raise a user's rights inside one.
    if ! in_child "$root/tools/install-deps.sh" 19>&-; then
        # (A user who cannot install has been told what root can run, and
        # the log holds nothing.)
        [ ! -s build/install-deps.log ] || echo "checks: the install failed: build/install-deps.log" >&2
        return 1
    fi
    export VIRELO_CHECKS_FAILED=$root/build/test-command.failed
    : >"$VIRELO_CHECKS_FAILED"
    # The root's making and the steps as jobs, each in a process group of its
    # own that an interrupt can end whole; all in this session, so that they
    # share the machine with other work as one command does.
    local maker=""
    if [ -z "${VIRELO_SKIP_WINE10:-}" ]; then
        # The Wine 10 root, when it is not made yet, beside the builds: outside
        # the namespace, whose user namespace could not map the IDs its files
        # need. The Wine 10 step waits for it.
        mkdir -p build-wine10
        export VIRELO_WINE10_ROOT_STATUS=$root/build-wine10/root.status
        rm -f "$VIRELO_WINE10_ROOT_STATUS"
        # Its lock, taken here so that it is held before the step can look,
        # is held by the maker and what it starts until they have all ended:
        # a maker killed outright (the OOM killer) writes no status, and the
        # step then sees the lock free.
        exec 18>"$root/build-wine10/root.making"
        flock 18
        start_group setpriv --pdeathsig KILL -- "$root/tools/wine10.sh" --make-root </dev/null 19>&-
        maker=$group_pid
        exec 18>&-
    fi
    local problem launcher=()
    problem=$(namespace_problem)
    if [ -z "$problem" ]; then
        # It ends with this script: setpriv's signal when this ends ends
        # unshare, and unshare's ends the namespace's first process.
        launcher=(setpriv --pdeathsig KILL -- unshare "${namespace_options[@]}" --kill-child=USR1 --)
    else
        echo "checks: the steps run without a PID namespace of their own, as $problem: a kill -9 of this command can leave them running"
    fi
    # Not the terminal's input: nothing in the namespace reads it.
    start_group "${launcher[@]}" "$self" --in-namespace "$@" </dev/null
    local steps=$group_pid rc=0
    wait "$steps" || rc=$?
    if [ -n "$maker" ]; then
        # The Wine 10 step waited for it; without that step, it is not needed.
        kill -TERM -- "-$maker" 2>/dev/null || true
        wait "$maker" || true
    fi
    if [ $rc -eq 0 ]; then
        report_passed
    else
        report_failures
    fi
    return $rc
}

# The end of the steps when this script was killed: the namespace's first
# process is told so, asks every process in it to end (a build then deletes
# what it had half written), and ends, and the kernel ends what is left.
end_at_once() {
    [ $$ -eq 1 ] || return 0
    kill -TERM -1 2>/dev/null || true
    # By the clock: on a busy machine each look at /proc takes a while.
    local deadline=$((SECONDS + 3))
    while others_alive && [ $SECONDS -lt $deadline ]; do
        sleep 0.1
    done
    exit 1
}

# True while a process other than this first one runs (process_running
# takes builtins only, so that the check is not one of them).
others_alive() {
    local d
    for d in /proc/[0-9]*; do
        [ "$d" = /proc/1 ] || ! process_running "${d#/proc/}" || return 0
    done
    return 1
}

# --in-namespace ARGS: the default build and suite and the other steps
# beside them, as the first process of the test command's namespace.
in_namespace() {
    trap end_at_once USR1
    environments=("${suite_builds[@]}")
    signal_cleanup=stop_quietly
    start_group "$self" --beside-others "$@"
    local others=$group_pid
    VIRELO_CHECKS_BESIDE=1 start_group "$self" "$@"
    local command=$group_pid rc=0
    wait "$command" || rc=$?
    wait "$others" || rc=1
    return $rc
}

case "${1:-}" in
--beside-others)
    shift
    # The test command's starter says that a signal ended it.
    signal_cleanup=stop_quietly
    beside_others "$@"
    exit
    ;;
--in-namespace)
    shift
    in_namespace "$@"
    exit
    ;;
esac

usage() {
    cat <<'USAGE'
usage: tools/test.sh [--use-my-display] [--skip-wine10] [CTEST OPTIONS]
  --use-my-display  the tests' windows open on this terminal's DISPLAY
  --skip-wine10     leave out the suites under Wine 10 (for a machine that
                    cannot make their Debian 13 root: no user namespaces,
                    or no subordinate IDs for this user)
  CTEST OPTIONS     ctest's options for the suites, e.g. -R driver_tests,
                    -E e2e, -j 8, --output-on-failure, --repeat until-fail:3
USAGE
}

own_display=1
[ -z "${VIRELO_USE_MY_DISPLAY:-}" ] || own_display=0
args=()
for arg in "$@"; do
    case "$arg" in
    -h | --help)
        usage
        exit 0
        ;;
    --use-my-display) own_display=0 ;;
    --skip-wine10) export VIRELO_SKIP_WINE10=1 ;;
    *) args+=("$arg") ;;
    esac
done
# Before any work: a typo must not pass as a whole run of the suites.
if ! ctest_args_check "${args[@]}"; then
    usage >&2
    exit 2
fi
set -- "${args[@]}"
if [ $own_display -eq 1 ]; then
    # The test environment starts a virtual display when there is none.
    unset DISPLAY
elif [ -z "${DISPLAY:-}" ]; then
    echo "tools/test.sh: --use-my-display needs a DISPLAY; without it the tests use their own" >&2
    exit 2
fi
# The test command: the steps beside the default build and suite.
if [ -z "${VIRELO_CHECKS_BESIDE:-}" ]; then
    [ $own_display -eq 1 ] || export VIRELO_USE_MY_DISPLAY=1
    trap output_end EXIT
    test_command "$@"
    exit
fi
# The default build and suite, in the foreground: the test command ends
# them with their group. Each failure noted for the last line.
trap - INT TERM HUP
failed() {
    step_failed "$1" "$2"
    exit 1
}
"$root/tools/build.sh" || failed "default build" build/build.log
cd "$root"
# Its output kept too, for the test command's last line.
ctest --preset default "$@" | tee build/suite.log || failed "default suites" build/Testing/Temporary/LastTest.log
