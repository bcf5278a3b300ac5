# shellcheck shell=bash
# Sourced by the tools: a long step as phases, their output in a log.
# The rules: the terminal gets one line a phase, "WHO: WHAT"; the phase's own
# output goes to the log, after a line "=== WHAT: COMMAND"; a phase that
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
phase_who="" phase_log=/dev/null
phase_runner=in_group
phase_errors=""
phase_failed=""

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
    "$phase_runner" "$@" >>"$phase_log" 2>&1 && return 0
    echo "$phase_who: failed while $what; from $phase_log:" >&2
    log_end "$phase_log" 30 "$phase_errors" >&2
    [ -z "$phase_failed" ] || "$phase_failed" >&2
    exit 1
}
