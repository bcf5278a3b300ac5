# Sourced by the commands (tools/checks.sh for the test command,
# tools/run.sh): what the steps write reaches the terminal only while the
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
# At the command's very end: every descriptor it holds closed, 1 and 2 and
# the shell's own on each pipe among them, and those of the filters of a
# step's output (2> >(...)), which then end too; the copies, once they have
# read the rest, end with their pipes. By the clock, so that a copy held
# open by something still ending costs no more than a few seconds.
output_end() {
    exec >/dev/null 2>&1
    local fd n deadline=$((SECONDS + 5))
    for fd in /proc/$$/fd/*; do
        n=${fd##*/}
        [ "$n" -lt 3 ] || [ "$n" -ge 255 ] || eval "exec $n>&-"
    done
    for n in "${output_copies[@]}"; do
        while kill -0 "$n" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.1
        done
    done
}
