# shellcheck shell=bash
# Sourced by the commands (tools/test.sh, tools/run.sh): what the steps write reaches the terminal only while the
# command lives. The command's output, and so what every step it starts
# writes, goes through a pipe to a copy of its own, which ends with the
# command however it ends (kill -9 included); a step that writes after that
# writes to no one. output_end, before a normal end, lets the copy finish.
# The copy takes no signal but that one (it is in the terminal's group,
# which Ctrl+C reaches): the command still writes while it ends its steps.
output_copies=()
output_through_self() {
    exec > >(trap '' INT QUIT TERM HUP && exec setpriv --pdeathsig KILL -- cat)
    output_copies+=($!)
    exec 2> >(trap '' INT QUIT TERM HUP && exec setpriv --pdeathsig KILL -- cat >&2)
    output_copies+=($!)
}
output_end() {
    exec >/dev/null 2>&1
    # A signal can end the script inside a redirection or beside a process
    # substitution, whose descriptors the shell still holds (its saved
    # copies of the output, the pipe into the substitution, which writes to
    # the copy): the script is ending, so all of them are closed, or the
    # copy would wait for them forever.
    local fd pid
    for fd in "/proc/$BASHPID/fd/"*; do
        fd=${fd##*/}
        [ "$fd" -gt 2 ] && [ "$fd" -lt 255 ] || continue
        eval "exec $fd>&-" 2>/dev/null || true
    done
    for pid in "${output_copies[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
