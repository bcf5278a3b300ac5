# Sourced by the tools: each long step runs as a child this script can end,
# so that INT, TERM or HUP to the script ends the step whole, then runs
# signal_cleanup (a function, when set), then ends the script by the same
# signal. Signals are caught, never ignored: a child inherits an ignored
# signal, and would then be unable to end.
groups=()          # the process groups of the steps
children=()        # the steps that share this script's group
signal_cleanup=""
. "$(dirname "${BASH_SOURCE[0]}")/proc.sh"

# True while process group $1 has a process that has not ended.
group_alive() { process_with_alive 3 "$1"; }

# Ends the steps: TERM, and KILL for what is left after 30 s.
end_steps() {
    local g
    for g in "${groups[@]}"; do
        kill -TERM -- "-$g" 2>/dev/null || true
    done
    for g in "${children[@]}"; do
        kill -TERM "$g" 2>/dev/null || true
    done
    for g in "${groups[@]}"; do
        for _ in $(seq 300); do
            group_alive "$g" || break
            sleep 0.1
        done
        kill -KILL -- "-$g" 2>/dev/null || true
    done
    for g in "${children[@]}"; do
        for _ in $(seq 300); do
            kill -0 "$g" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$g" 2>/dev/null || true
    done
}

end_on_signal() {
    local signal=$1
    trap : INT TERM HUP
    end_steps
    [ -z "$signal_cleanup" ] || "$signal_cleanup" || true
    trap - INT TERM HUP EXIT
    kill -s "$signal" $$
    exit 1
}
trap 'end_on_signal INT' INT
trap 'end_on_signal TERM' TERM
trap 'end_on_signal HUP' HUP

# Runs "$@" as a process group of its own and waits for it: a wait gives
# way to a signal at once.
in_group() {
    set -m
    "$@" &
    local pid=$!
    set +m
    groups+=("$pid")
    wait "$pid"
}

# The same for a command that must stay in the terminal's group (sudo asks
# for its password there), with SIGINT as it normally is: a shell ignores it
# in what it starts in the background.
in_child() {
    env --default-signal=INT,QUIT "$@" &
    local pid=$!
    children+=("$pid")
    wait "$pid"
}

