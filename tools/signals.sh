# shellcheck shell=bash
# Sourced by the tools: each long step runs as a child this script can end,
# so that INT, TERM or HUP to the script ends the step whole, then runs
# signal_cleanup (a function, when set; signal_caught names the signal, and
# it may end the script on its own terms), then ends the script by the same
# signal. Signals are caught, never ignored: a child inherits an ignored
# signal, and would then be unable to end.
groups=()          # the process groups of the steps
children=()        # the steps that share this script's group
signal_cleanup=""
signal_caught=""
. "$(dirname "${BASH_SOURCE[0]}")/proc.sh"

# True while process group $1 has a process that has not ended.
group_alive() { process_with_alive 3 "$1"; }

# Ends the steps: TERM, and KILL for what is left after 30 s. Only a group
# with a process left: its ID is then not another's.
end_steps() {
    local g live=()
    for g in "${groups[@]}"; do
        group_alive "$g" || continue
        live+=("$g")
        kill -TERM -- "-$g" 2>/dev/null || true
    done
    [ ${#children[@]} -eq 0 ] || process_end "${children[@]}"
    for g in "${live[@]}"; do
        for _ in $(seq 300); do
            group_alive "$g" || break
            sleep 0.1
        done
        kill -KILL -- "-$g" 2>/dev/null || true
    done
}

end_on_signal() {
    local signal=$1
    # shellcheck disable=SC2034 # for signal_cleanup
    signal_caught=$signal
    trap : INT TERM HUP
    end_steps
    [ -z "$signal_cleanup" ] || "$signal_cleanup" || true
    trap - INT TERM HUP EXIT
    kill -s "$signal" $$
    exit 1
}
# Catches the signals so; again after a script's own traps for a while.
signals_catch() {
    trap 'end_on_signal INT' INT
    trap 'end_on_signal TERM' TERM
    trap 'end_on_signal HUP' HUP
}
signals_catch

# Starts "$@" as a process group of its own, which end_steps ends whole;
# its PID in group_pid. A command (not a function of the script) is told
# with TERM when this script is killed outright (kill -9), so that the step
# that is going ends too.
start_group() {
    set -m
    if declare -F "$1" >/dev/null; then
        "$@" &
    else
        setpriv --pdeathsig TERM -- "$@" &
    fi
    group_pid=$!
    set +m
    groups+=("$group_pid")
}

# Waits until process $1 has ended, through the signals whose traps return
# (those of a script that passes them on); its exit code.
wait_through() {
    local rc=0
    while :; do
        rc=0
        wait "$1" || rc=$?
        kill -0 "$1" 2>/dev/null || break
    done
    return $rc
}

# Runs "$@" so and waits for it: a wait gives way to a signal at once.
in_group() {
    start_group "$@"
    wait "$group_pid"
}

# The same for a command that must stay in the terminal's group (sudo asks
# for its password there), with SIGINT as it normally is: a shell ignores it
# in what it starts in the background.
# Once it has ended and been reaped, its PID is no longer the step's.
in_child() {
    env --default-signal=INT,QUIT "$@" &
    local pid=$! rc=0 c left=()
    children+=("$pid")
    wait "$pid" || rc=$?
    for c in "${children[@]}"; do
        [ "$c" = "$pid" ] || left+=("$c")
    done
    children=("${left[@]}")
    return $rc
}

