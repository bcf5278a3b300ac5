# shellcheck shell=bash
# Sourced by the tools: what /proc says of processes. A minimal Debian has
# no ps (procps is not part of it), and the kernel's own account is what
# every other tool reads anyway.

# The start time of process $1 in clock ticks since boot, so that a recycled
# PID is not taken for it; empty when there is no such process.
process_start() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    # The name in parentheses may hold blanks; the start time is the 20th
    # field after it.
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo "${20}"
}

# True while process $1 runs: it has neither ended nor become a zombie that
# its parent has yet to reap. Builtins only, so that a look at the processes
# of a PID namespace is not one of them.
process_running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# True once none of processes $@ runs.
processes_ended() {
    local p
    for p in "$@"; do
        ! process_running "$p" || return 1
    done
}

# Ends processes $@: TERM, and KILL for what is left after 30 s.
process_end() {
    kill -TERM "$@" 2>/dev/null || true
    local deadline=$((SECONDS + 30))
    until processes_ended "$@" || [ $SECONDS -ge $deadline ]; do
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null || true
}

# True while process $1 runs and started at $2 (process_start): not a new
# one of its PID.
process_alive() {
    process_running "$1" && [ "$(process_start "$1")" = "$2" ]
}

# True while a process whose stat field $1 (after the name: 3 the process
# group, 4 the session) is $2 has not ended; a zombie has.
process_with_alive() {
    # cat goes on past a process that ends under it, where awk would stop;
    # its complaint about that one is no answer (the caller may have pipefail).
    { cat /proc/[0-9]*/stat 2>/dev/null || true; } |
        awk -v f="$1" -v v="$2" '{ sub(/.*\) /, "") } $f == v && $1 != "Z" { found = 1 } END { exit !found }'
}

# The command line of process $1, its arguments joined by blanks.
process_args() {
    tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" | sed 's/ $//'
}
