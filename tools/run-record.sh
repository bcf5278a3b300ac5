# shellcheck shell=bash
# shellcheck disable=SC2034 # its variables are for the scripts that source it
# Sourced by tools/run.sh and tools/sim.sh: where the run command keeps its
# things, and the record of the run that is going. Expects root to be set.
#
# The run command has a folder of its own, build/run/ (VIRELO_RUN_DIR when it
# is set), apart from the tests' prefix build/wineprefix: its Wine prefix, so
# its own wineserver and driver stand-in, the files of its virtual display,
# and the record, which holds one "key=value" a line:
#   pid      the run command's process
#   start    that process's start time, so that a recycled PID is not taken
#            for the run
#   command  the command as it was given
#   state    "starting", then "running" once the stand-in is set and the
#            program starts
#   display  the X display the program's window is on
#   since    when it started
run_dir=${VIRELO_RUN_DIR:-$root/build/run}
run_prefix=$run_dir/wineprefix
run_record=$run_dir/record

. "$root/tools/proc.sh"

# Reads the record into rec_pid, rec_start, rec_command, rec_state,
# rec_display and rec_since. True when its run is still going.
run_record_read() {
    rec_pid="" rec_start="" rec_command="" rec_state="" rec_display="" rec_since=""
    [ -f "$run_record" ] || return 1
    local key value
    while IFS='=' read -r key value; do
        case "$key" in
        pid) rec_pid=$value ;;
        start) rec_start=$value ;;
        command) rec_command=$value ;;
        state) rec_state=$value ;;
        display) rec_display=$value ;;
        since) rec_since=$value ;;
        esac
    done <"$run_record"
    [ -n "$rec_pid" ] && [ -n "$rec_start" ] && process_alive "$rec_pid" "$rec_start"
}

# One line about the run in the record, for messages.
run_record_describe() {
    echo "$rec_command, PID $rec_pid${rec_display:+, on display $rec_display}, since $rec_since"
}
