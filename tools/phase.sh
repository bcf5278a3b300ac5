# shellcheck shell=bash
# Sourced by the tools: a long step as phases, their output in a log.
# The rules: the terminal gets one line a phase, "WHO: WHAT"; the phase's own
# output goes to the log, after a line "=== WHAT: COMMAND", and it reads
# nothing (its input is /dev/null, never the terminal); a phase that
# fails says so on stderr, names the log and shows its end (log_end), and
# ends the script with exit 1.
#   phase_who=WHO phase_log=LOG     set before the first phase
#   phase_runner=in_child           runs each phase (default in_group, of
#                                   tools/signals.sh)
#   phase_errors=PATTERN            shown instead of the last lines when
#                                   the log has lines that match
#   phase_failed=FUNCTION           says more after the log's end
#   phase WHAT COMMAND...
#   log_end LOG LINES [PATTERN]     the lines of LOG that match PATTERN
#                                   when there are any, else its last LINES
# A step of the test command beside others has one log, and one line when
# it ends; on failure the line, its log less the build's progress lines,
# and the step named with the log that tells why for the command's last
# line (in the file VIRELO_CHECKS_FAILED, when set):
#   step_logged NAME LOG COMMAND... COMMAND, its output in LOG (under the
#                                   clone); it may name another log as the
#                                   one that tells why in VIRELO_CAUSE_FILE
#   step_failed NAME LOG            the note for the last line
# (Sourced again, it keeps the settings.)
: "${phase_who:=}" "${phase_log:=/dev/null}" "${phase_runner:=in_group}" "${phase_errors:=}" "${phase_failed:=}"
phase_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

log_end() {
    if [ -n "${3:-}" ] && grep -q -E "$3" "$1"; then
        grep -E "$3" "$1" | head -n "$2"
    else
        tail -n "$2" "$1"
    fi
}

phase() {
    local what=$1
    shift
    echo "$phase_who: $what"
    echo "=== $what: $*" >>"$phase_log"
    "$phase_runner" "$@" </dev/null >>"$phase_log" 2>&1 && return 0
    echo "$phase_who: failed while $what; from $phase_log:" >&2
    log_end "$phase_log" 30 "$phase_errors" >&2
    [ -z "$phase_failed" ] || "$phase_failed" >&2
    exit 1
}

step_failed() {
    [ -z "${VIRELO_CHECKS_FAILED:-}" ] || echo "$1|$2" >>"$VIRELO_CHECKS_FAILED"
}

step_logged() {
    local name=$1 log=$phase_root/$2
    shift 2
    mkdir -p "$(dirname "$log")"
    rm -f "$log.cause"
    local started=$SECONDS
    # Waited for as a job: a shell reports a command in its foreground that
    # a signal ended ("Terminated") on the terminal, and an interrupt ends
    # the steps that way.
    VIRELO_CAUSE_FILE=$log.cause "$@" >"$log" 2>&1 &
    if wait $!; then
        echo "checks: $name passed in $((SECONDS - started)) s (${log#"$phase_root"/})"
        return 0
    fi
    echo "checks: $name FAILED after $((SECONDS - started)) s; ${log#"$phase_root"/} without the progress lines:"
    grep -v -E '^\[ *[0-9]+%\] ' "$log" | sed 's/^/    /'
    local cause
    cause=$(cat "$log.cause" 2>/dev/null) || cause=${log#"$phase_root"/}
    rm -f "$log.cause"
    step_failed "$name" "$cause"
    return 1
}
