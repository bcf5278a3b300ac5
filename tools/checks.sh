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
# (and ub-build, ub-suite [ARGS]: the two halves of ub, which the test
# command runs apart). tools/test.sh runs them all beside its default build
# and suite. INT, TERM or HUP ends the step that is going and the test
# environment of its suites (wineserver, display), then this script by that
# signal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/descriptors.sh
. "$root/tools/descriptors.sh"
cd "$root"
# shellcheck source=tools/ctest.sh
. "$root/tools/ctest.sh"
# shellcheck source=tools/build-tmp.sh
. "$root/tools/build-tmp.sh"

usage() {
    echo "usage: tools/checks.sh debug | clang | tidy | ub [CTEST ARGS] | wine10 [CTEST ARGS]"
}

# shellcheck source=tools/signals.sh
. "$root/tools/signals.sh"
signal_cleanup=stop_on_signal

debug_build() {
    TMPDIR=$(build_tmp build-debug) cmake --preset debug >/dev/null
    TMPDIR=$(build_tmp build-debug) cmake --build --preset debug --target Tandrel64
}

# clang-tidy reads build-clang/'s compile commands, so it configures that
# folder too; one at a time.
clang_configure() {
    mkdir -p build-clang
    TMPDIR=$(build_tmp build-clang) flock build-clang/configure.lock cmake --preset clang >/dev/null
}

clang_build() {
    clang_configure
    TMPDIR=$(build_tmp build-clang) cmake --build --preset clang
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
    TMPDIR=$(build_tmp build-ub) cmake --preset ub >/dev/null
    TMPDIR=$(build_tmp build-ub) cmake --build --preset ub --target virelo_tests
}

ub_suite() {
    # A virtual display of its own too, so that its windows never meet the
    # default suite's.
    env -u DISPLAY ctest --preset ub "$@"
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
        environments=("$root/build-ub")
        in_group ub_build
        in_group ub_suite "$@"
        ;;
    ub-build) in_group ub_build ;;
    ub-suite)
        environments=("$root/build-ub")
        in_group ub_suite "$@"
        ;;
    wine10) in_group "$root/tools/wine10.sh" "$@" ;;
    esac
    ;;
*)
    usage >&2
    exit 2
    ;;
esac
