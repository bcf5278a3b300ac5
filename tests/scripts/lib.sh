# shellcheck shell=bash
# Sourced by every script test, so that a test writes only its cases:
#   fail MESSAGE          counts a failure and goes on to the next check
#   finish MESSAGE        the test's last line: how many failed (exit 1),
#                         else MESSAGE
#   wait_for LIMIT CMD... true once CMD succeeds; false after LIMIT seconds
#                         by the clock. One generous limit, never a measure
#                         of speed: a busy machine only takes longer.
#   at_end CMD...         CMD runs when the test ends, however it ends (an
#                         early exit, a failed command under set -e, INT,
#                         TERM or HUP), the last registered first. Register
#                         it where the state is made, so that a failure
#                         before the end still cleans up.
# and what tools/proc.sh says of processes: process_running PID,
# processes_ended PID..., process_end PID... (TERM, then KILL after 30 s).
scripts_lib_tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)
# shellcheck source=tools/proc.sh
. "$scripts_lib_tools/proc.sh"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

finish() {
    if [ $failures -ne 0 ]; then
        echo "$failures failed"
        exit 1
    fi
    echo "$1"
}

wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

at_end_commands=()
at_end() {
    at_end_commands=("$(printf '%q ' "$@")" "${at_end_commands[@]}")
}
run_at_end() {
    local command
    for command in "${at_end_commands[@]}"; do
        eval "$command" || true
    done
    at_end_commands=()
}
trap run_at_end EXIT
# A signal ends the test through its exit, so that the list runs.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
