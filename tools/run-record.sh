# shellcheck shell=bash
# shellcheck disable=SC2034 # its variables are for the scripts that source it
# Sourced by tools/run.sh and tools/sim.sh: where the run command keeps its
# things, and the record of the run that is going. Expects root to be set.
#
# The run command has a folder of its own, build/run/ (VIRELO_RUN_DIR when it
# is set), apart from the tests' prefix build/wineprefix: its Wine prefix, so
# its own wineserver and driver stand-in, the files of its virtual display,
# and the record of the run (tools/lock.sh), which holds beside its holder:
#   command  the command as it was given
#   state    "starting", then "running" once the stand-in is set and the
#            program starts
#   display  the X display the program's window is on
#   since    when it started
run_dir=${VIRELO_RUN_DIR:-$root/build/run}
run_prefix=$run_dir/wineprefix
run_record=$run_dir/record

# shellcheck source=tools/lock.sh
. "$root/tools/lock.sh"

