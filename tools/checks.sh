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
#                                 them fails. ARGS go to the UB and Wine 10
#                                 suites too; VIRELO_SKIP_WINE10=1 leaves the
#                                 Wine 10 suites out.
# INT, TERM or HUP ends every step that is going and the test environments
# of their suites (wineserver, display), then this script by that signal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/tools/ctest-args.sh"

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
. "$root/tools/signals.sh"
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

# --logged NAME LOG STEP [ARGS]: runs this script's STEP with its output in
# LOG; says how it went and, on failure, shows the log less the build's
# progress lines. As a process of its own, the step stops at its first error.
logged() {
    local name=$1 log=$root/$2
    shift 2
    mkdir -p "$(dirname "$log")"
    local started=$SECONDS
    if "$0" "$@" >"$log" 2>&1; then
        echo "checks: $name passed in $((SECONDS - started)) s (${log#"$root"/})"
        return 0
    fi
    echo "checks: $name FAILED after $((SECONDS - started)) s; ${log#"$root"/} without the progress lines:"
    grep -v -E '^\[ *[0-9]+%\] ' "$log" | sed 's/^/    /'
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

beside() {
    # A machine that cannot run the Wine 10 suites fails at once, not at the end.
    [ -n "${VIRELO_SKIP_WINE10:-}" ] || "$root/tools/wine10.sh" --check || return 1
    in_child "$root/tools/install-deps.sh"
    # Both as jobs, each in a process group of its own that an interrupt can
    # end whole; all in this session, so that they share the machine with
    # other work as one command does.
    environments=("${suite_builds[@]}")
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
    [ $rc -eq 0 ] || echo "checks: the test command failed" >&2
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
    beside_others "$@"
    ;;
beside)
    shift
    if [ $# -eq 0 ]; then
        usage >&2
        exit 2
    fi
    beside "$@"
    ;;
*)
    usage >&2
    exit 2
    ;;
esac
