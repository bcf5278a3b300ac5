#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite
# under Wine, on a virtual display of its own even when DISPLAY is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/descriptors.sh"
. "$root/tools/ctest-args.sh"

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
# Beside the default build and suite: the debug and clang builds, clang-tidy,
# the UB-trapping run and the suites under Wine 10 (tools/checks.sh); any of
# them failing fails the command.
if [ -z "${VIRELO_CHECKS_BESIDE:-}" ]; then
    [ $own_display -eq 1 ] || export VIRELO_USE_MY_DISPLAY=1
    exec "$root/tools/checks.sh" beside "$root/tools/test.sh" "$@"
fi
# Each failure noted for the test command's last line, with the log that
# tells why.
failed() {
    [ -z "${VIRELO_CHECKS_FAILED:-}" ] || echo "$1" >>"$VIRELO_CHECKS_FAILED"
    exit 1
}
"$root/tools/build.sh" || failed "default build|build/build.log"
cd "$root"
# Its output kept too, for the test command's last line.
ctest --preset default "$@" | tee build/suite.log || failed "default suites|build/Testing/Temporary/LastTest.log"
