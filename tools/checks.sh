#!/usr/bin/env bash
# The test command's other configurations, each in a build folder of its own:
#   tools/checks.sh debug         the debug preset's program, traces compiled
#                                 in (build-debug/)
#   tools/checks.sh clang         product, tests and benchmarks compiled and
#                                 linked by clang and lld (build-clang/)
#   tools/checks.sh tidy          clang-tidy on the product code, the checks
#                                 of .clang-tidy (build-clang/'s commands)
#   tools/checks.sh ub [ARGS]     everything built again trapping undefined
#                                 behaviour, and every suite run against it in
#                                 build-ub/'s own prefix; ARGS go to ctest
#   tools/checks.sh beside CMD... runs CMD (the default suite) with all four
#                                 beside it, their output in logs, and fails
#                                 when any of them fails; the arguments after
#                                 CMD's "--preset NAME" go to the UB suite too
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

debug_build() {
    cmake --preset debug >/dev/null
    cmake --build --preset debug --target Tandrel64
}

clang_build() {
    cmake --preset clang >/dev/null
    cmake --build --preset clang
}

tidy_check() {
    cmake --preset clang >/dev/null
    # Every translation unit of the product, as the clang build compiles it.
    local files
    files=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build-clang/compile_commands.json |
        grep -E "^$root/(app|ui|settings|driver|afx)/")
    local out=build-clang/tidy.out rc=0
    xargs -n 1 -P "$(nproc)" clang-tidy -p build-clang --quiet <<<"$files" >"$out" 2>&1 || rc=$?
    # clang's count of the warnings that the check list left out says nothing.
    grep -v -E '^[0-9]+ warnings? generated\.$' "$out" || true
    echo "clang-tidy: $(wc -l <<<"$files") files of product code, exit code $rc"
    return $rc
}

ub_run() {
    cmake --preset ub >/dev/null
    cmake --build --preset ub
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

beside() {
    "$root/tools/install-deps.sh"
    local ub_args=() seen=0 arg
    for arg in "$@"; do
        if [ $seen -eq 2 ]; then
            ub_args+=("$arg")
        elif [ $seen -eq 1 ] || [ "$arg" = --preset ]; then
            seen=$((seen + 1))
        fi
    done
    # Each in a session of its own, so that an interrupt can end it whole.
    # clang-tidy configures build-clang/ before its build starts there.
    local pids=()
    setsid --wait "$0" --logged "UB build and suites" build-ub/check.log ub "${ub_args[@]}" &
    pids+=($!)
    setsid --wait bash -c '"$0" --logged clang-tidy build-clang/tidy.log tidy
                    rc=$?
                    "$0" --logged "clang build" build-clang/check.log clang || rc=1
                    exit $rc' "$0" &
    pids+=($!)
    setsid --wait "$0" --logged "debug build" build-debug/check.log debug &
    pids+=($!)
    trap 'kill -TERM -- "${pids[@]/#/-}" 2>/dev/null
          "$root/tools/test-env.sh" down "$root/build-ub/wineprefix" "$root/build-ub"
          exit 130' INT TERM

    local rc=0 pid
    "$@" || rc=$?
    for pid in "${pids[@]}"; do
        wait "$pid" || rc=1
    done
    trap - INT TERM
    [ $rc -eq 0 ] || echo "checks: the test command failed" >&2
    return $rc
}

case "${1:-}" in
debug | clang | tidy | ub)
    step=$1
    shift
    "$root/tools/install-deps.sh"
    case "$step" in
    debug) debug_build ;;
    clang) clang_build ;;
    tidy) tidy_check ;;
    ub) ub_run "$@" ;;
    esac
    ;;
--logged)
    shift
    logged "$@"
    ;;
beside)
    shift
    if [ $# -eq 0 ]; then
        echo "usage: tools/checks.sh beside COMMAND [ARGS]" >&2
        exit 2
    fi
    beside "$@"
    ;;
*)
    echo "usage: tools/checks.sh debug | clang | tidy | ub [CTEST ARGS] | beside COMMAND [ARGS]" >&2
    exit 2
    ;;
esac
