#!/usr/bin/env bash
# The test command's other configurations, each in a build folder of its own:
#   tools/checks.sh debug         the debug preset's program, traces compiled
#                                 in (build-debug/)
#   tools/checks.sh clang         product, tests and benchmarks compiled and
#                                 linked by clang and lld (build-clang/)
#   tools/checks.sh tidy          clang-tidy on the product code, the checks
#                                 of .clang-tidy (build-clang/'s commands)
#   tools/checks.sh ub [ARGS]     the suites' programs built again trapping
#                                 undefined behaviour, and every suite run
#                                 against them in build-ub/'s own prefix;
#                                 ARGS go to ctest
#   tools/checks.sh wine10 [ARGS] the window suites and the 144-DPI check
#                                 under Wine 10, in a Debian 13 root made once
#                                 per machine, against build/'s programs in
#                                 build-wine10/'s own prefixes
#                                 (tools/wine10.sh); ARGS go to ctest
#   tools/checks.sh beside COMMAND [ARGS]
#                                 COMMAND ARGS (the test command's default
#                                 build and suite) with all five beside it,
#                                 their output in logs; fails when any of
#                                 them fails, naming each in its last line
#                                 with the log that tells why. ARGS go to
#                                 the UB and Wine 10 suites too;
#                                 VIRELO_SKIP_WINE10=1 leaves the Wine 10
#                                 suites out.
# INT, TERM or HUP ends every step that is going and the test environments
# of their suites (wineserver, display), then this script by that signal.
# beside runs the steps in a PID namespace of their own, so that they end
# with it even when it is killed (SIGKILL, the OOM killer): they are then
# asked to end, and a few seconds later ended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/descriptors.sh"
cd "$root"
. "$root/tools/ctest-args.sh"
. "$root/tools/namespaces.sh"

usage() {
    echo "usage: tools/checks.sh debug | clang | tidy | ub [CTEST ARGS] | wine10 [CTEST ARGS] | beside COMMAND [ARGS]"
}

# The build folders whose suites run in a test environment of their own
# (prefix BUILD/wineprefix); an interrupted run brings each down. A phase
# with suites of its own adds its folder here. (The Wine 10 suites' prefixes
# live in their root's namespace, which stops them itself.)
suite_builds=(build build-ub)

stop_environments() {
    local dir
    for dir in "$@"; do
        "$root/tools/test-env.sh" down "$root/$dir/wineprefix" "$root/$dir" </dev/null || true
    done
}

environments=() # the build folders whose test environments the steps bring up
stop_on_signal() {
    echo "checks: ended by a signal; the steps and their test environments are stopped" >&2
    [ ${#environments[@]} -eq 0 ] || stop_environments "${environments[@]}"
}
# In the test command's namespace, whose starter says the above.
stop_quietly() { stop_environments "${environments[@]}"; }
. "$root/tools/signals.sh"
. "$root/tools/terminal.sh"
signal_cleanup=stop_on_signal

debug_build() {
    cmake --preset debug >/dev/null
    cmake --build --preset debug --target Tandrel64
}

# clang-tidy reads build-clang/'s compile commands, so it configures that
# folder too; one at a time.
clang_configure() {
    mkdir -p build-clang
    flock build-clang/configure.lock cmake --preset clang >/dev/null
}

clang_build() {
    clang_configure
    cmake --build --preset clang
}

tidy_check() {
    clang_configure
    # Every translation unit of the product, as the clang build compiles it.
    local files
    files=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build-clang/compile_commands.json |
        grep -E "^$root/(app|ui|settings|driver|afx)/") || {
        echo "clang-tidy: no product code in build-clang/compile_commands.json" >&2
        return 1
    }
    local out=build-clang/tidy.out rc=0
    # One file a line: a path may hold blanks.
    xargs -d '\n' -n 1 -P "$(nproc)" clang-tidy -p build-clang --quiet <<<"$files" >"$out" 2>&1 || rc=$?
    # clang's count of the warnings that the check list left out says nothing.
    grep -v -E '^[0-9]+ warnings? generated\.$' "$out" || true
    echo "clang-tidy: $(wc -l <<<"$files") files of product code, exit code $rc"
    return $rc
}

ub_build() {
    cmake --preset ub >/dev/null
    cmake --build --preset ub --target virelo_tests
}

ub_suite() {
    # A virtual display of its own too, so that its windows never meet the
    # default suite's.
    env -u DISPLAY ctest --preset ub "$@"
}

# Notes a step that failed ($1) with the log that tells why ($2), for the
# test command's last line.
note_failure() {
    [ -z "${VIRELO_CHECKS_FAILED:-}" ] || echo "$1|$2" >>"$VIRELO_CHECKS_FAILED"
}

# --logged NAME LOG STEP [ARGS]: runs this script's STEP with its output in
# LOG; says how it went and, on failure, shows the log less the build's
# progress lines. As a process of its own, the step stops at its first error.
# A step may name another log as the one that tells why it failed, in the
# file VIRELO_CAUSE_FILE.
logged() {
    local name=$1 log=$root/$2
    shift 2
    mkdir -p "$(dirname "$log")"
    rm -f "$log.cause"
    local started=$SECONDS
    # Waited for as a job: a shell reports a command in its foreground that
    # a signal ended ("Terminated") on the terminal, and an interrupt ends
    # the steps that way.
    VIRELO_CAUSE_FILE=$log.cause "$0" "$@" >"$log" 2>&1 &
    if wait $!; then
        echo "checks: $name passed in $((SECONDS - started)) s (${log#"$root"/})"
        return 0
    fi
    echo "checks: $name FAILED after $((SECONDS - started)) s; ${log#"$root"/} without the progress lines:"
    grep -v -E '^\[ *[0-9]+%\] ' "$log" | sed 's/^/    /'
    local cause
    cause=$(cat "$log.cause" 2>/dev/null) || cause=${log#"$root"/}
    rm -f "$log.cause"
    note_failure "$name" "$cause"
    return 1
}

# --beside-others ARGS: what beside runs next to COMMAND. The UB build goes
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
        VIRELO_WINE10_AFTER=$after logged "Wine 10 suites" build-wine10/suite.log wine10 "$@" &
        pids+=($!)
    fi
    if logged "UB build" build-ub/build.log ub-build; then
        {
            local ub=0
            logged "UB suites" build-ub/suite.log ub-suite "$@" || ub=1
            [ -z "$after" ] || : >"$after"
            exit $ub
        } &
        pids+=($!)
    else
        [ -z "$after" ] || : >"$after"
        rc=1
    fi
    logged clang-tidy build-clang/tidy.log tidy &
    pids+=($!)
    logged "clang build" build-clang/check.log clang &
    pids+=($!)
    logged "debug build" build-debug/check.log debug &
    pids+=($!)
    local pid
    for pid in "${pids[@]}"; do
        wait "$pid" || rc=1
    done
    return $rc
}

# The processes other than this one that hold the clone's test command lock.
lock_holders() {
    local target
    target=$(realpath -e build/test-command.lock) || return 0
    find /proc/[0-9]*/fd -maxdepth 1 -lname "$target" 2>/dev/null |
        sed 's|^/proc/\([0-9]*\)/.*|\1|' | sort -u -n | grep -v -x "$$" || true
}

# One test command at a time in a clone. Every process it starts holds its
# lock (fd 19), so a lock still held once the command of the record has
# ended means what is left of a command that was killed: this waits for it
# to end (its namespace ends it within seconds), ends it if it will not, and
# refuses only while that command itself still runs.
claim_clone() {
    mkdir -p build
    local record=build/test-command.record
    exec 19>>build/test-command.lock
    if ! flock -n 19; then
        local pid="" start="" since="" args="" holders=""
        { read -r pid start since && read -r args; } <"$record" 2>/dev/null || true
        if [ -n "$pid" ] && process_alive "$pid" "$start"; then
            echo "tools/test.sh: a test command already runs in this clone (PID $pid, since $since: $args); wait for its end, or end it: kill -INT $pid" >&2
            exit 1
        fi
        describe_holders() {
            local p
            for p in $(lock_holders 19>&- | head -n 5); do
                printf ' %s (%s);' "$p" "$(process_args "$p" | cut -c1-80)"
            done
        }
        holders=$(describe_holders)
        echo "checks: the test command killed in this clone${pid:+ (PID $pid, since $since)} left processes running:${holders%;}; waiting for them to end"
        if ! flock -w 30 19; then
            # shellcheck disable=SC2046
            kill -KILL $(lock_holders 19>&-) 2>/dev/null || true
            if ! flock -w 30 19; then
                holders=$(describe_holders)
                echo "tools/test.sh: processes of an earlier test command in this clone do not end:${holders%;}; end them, then run this again" >&2
                exit 1
            fi
        fi
    fi
    printf '%s %s %s\n%s\n' $$ "$(process_start $$)" "$(date +%H:%M:%S)" "tools/test.sh ${*:2}" >"$record"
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

beside() {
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
        set -m
        setpriv --pdeathsig KILL -- "$root/tools/wine10.sh" --make-root </dev/null 19>&- &
        maker=$!
        set +m
        exec 18>&-
        groups+=("$maker")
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
    set -m
    # Not the terminal's input: nothing in the namespace reads it.
    "${launcher[@]}" "$0" --in-namespace "$@" </dev/null &
    local steps=$!
    set +m
    groups+=("$steps")
    local rc=0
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

# True while a process other than this first one has not ended; builtins
# only, so that the check is not one of them.
others_alive() {
    local d line
    for d in /proc/[0-9]*; do
        [ "$d" != /proc/1 ] || continue
        read -r line 2>/dev/null <"$d/stat" || continue
        line=${line##*) }
        [ "${line%% *}" = Z ] || return 0
    done
    return 1
}

# --in-namespace COMMAND [ARGS]: COMMAND ARGS and the other steps beside it,
# as the first process of the test command's namespace.
in_namespace() {
    trap end_at_once USR1
    environments=("${suite_builds[@]}")
    signal_cleanup=stop_quietly
    # The default build and suite, and the others beside them.
    set -m
    "$0" --beside-others "${@:2}" &
    local others=$!
    VIRELO_CHECKS_BESIDE=1 "$@" &
    local command=$!
    set +m
    groups=("$others" "$command")
    local rc=0
    wait "$command" || rc=$?
    wait "$others" || rc=1
    return $rc
}

# The steps that take no arguments.
no_args() {
    if [ $# -ne 0 ]; then
        echo "tools/checks.sh: $step takes no arguments" >&2
        usage >&2
        exit 2
    fi
}

case "${1:-}" in
-h | --help)
    usage
    ;;
debug | clang | tidy | ub | ub-build | ub-suite | wine10)
    step=$1
    shift
    case "$step" in
    ub | ub-suite | wine10)
        if ! ctest_args_check "$@"; then
            usage >&2
            exit 2
        fi
        ;;
    *) no_args "$@" ;;
    esac
    in_child "$root/tools/install-deps.sh"
    case "$step" in
    debug) in_group debug_build ;;
    clang) in_group clang_build ;;
    tidy) in_group tidy_check ;;
    ub)
        environments=(build-ub)
        in_group ub_build
        in_group ub_suite "$@"
        ;;
    ub-build) in_group ub_build ;;
    ub-suite)
        environments=(build-ub)
        in_group ub_suite "$@"
        ;;
    wine10) in_group "$root/tools/wine10.sh" "$@" ;;
    esac
    ;;
--logged)
    shift
    logged "$@"
    ;;
--beside-others)
    shift
    # The test command's starter says that a signal ended it.
    signal_cleanup=stop_quietly
    beside_others "$@"
    ;;
--in-namespace)
    shift
    in_namespace "$@"
    ;;
beside)
    shift
    if [ $# -eq 0 ]; then
        usage >&2
        exit 2
    fi
    trap output_end EXIT
    beside "$@"
    ;;
*)
    usage >&2
    exit 2
    ;;
esac
