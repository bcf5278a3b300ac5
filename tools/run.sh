#!/usr/bin/env bash
# The run command: installs what is missing, builds, prepares the run's Wine
# prefix with the driver stand-in (a version 2 driver, home-theater tier, a
# realistic record) and starts Tandrel64.exe.
#
#   tools/run.sh                   with a display, the window opens there and
#                                  the command lasts until it is closed;
#                                  without one, it runs under Xvfb, saves
#                                  build/screenshot.png once the window shows
#                                  the driver's state, and closes the program
#   tools/run.sh --headless        under its own Xvfb, the window stays open
#                                  until Ctrl+C; tools/sim.sh shot FILE.png
#                                  shows it
#   tools/run.sh --readme-picture  the picture without a display, saved as
#                                  the README's docs/screenshot.png
#
# The run has a prefix of its own, so its own wineserver, stand-in and
# display (tools/run-record.sh says where), and tools/test.sh runs beside
# it. One run at a time in a clone: a second one refuses, names the first
# and changes nothing. SIGINT ends an open window with exit 0, as Ctrl+C
# does; SIGTERM and SIGHUP end it too. Nothing of the run outlives it.
# Change the simulated driver from another terminal with tools/sim.sh (see
# the README). The window sits in a Wine desktop window of 1024x768.
set -euo pipefail
# Started in the background by a script, this shell gets SIGINT ignored, and
# bash can neither trap nor restore a signal ignored at its start: so start
# again with INT and TERM as they normally are.
if [ -n "$(trap -p INT TERM)" ] && [ -z "${VIRELO_RUN_SIGNALS_RESET:-}" ]; then
    VIRELO_RUN_SIGNALS_RESET=1 exec env --default-signal=INT,TERM "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/descriptors.sh"
mode=window
usage() { echo "usage: tools/run.sh [--headless | --readme-picture]"; }
case "$#:${1:-}" in
0:) [ -n "${DISPLAY:-}" ] || mode=picture ;;
1:--headless) mode=headless ;;
1:--readme-picture) mode=readme ;;
1:-h | 1:--help)
    usage
    exit 0
    ;;
*)
    usage >&2
    exit 2
    ;;
esac
# Our own virtual display, whatever this terminal has.
[ "$mode" = window ] || unset DISPLAY

build="$root/build"
. "$root/tools/run-record.sh"
command="tools/run.sh${1:+ $1}"
since=$(date '+%H:%M:%S')

# Writes the record of this run (see tools/run-record.sh): STATE [DISPLAY].
record() {
    printf 'pid=%s\nstart=%s\ncommand=%s\nstate=%s\ndisplay=%s\nsince=%s\n' \
        $$ "$(process_start $$)" "$command" "$1" "${2:-}" "$since" >"$run_record.new"
    mv -f "$run_record.new" "$run_record"
}

# One run at a time. The check and the claim happen under a lock, so that
# two runs started at once cannot both go ahead; the one that finds a run
# going leaves everything as it is.
mkdir -p "$run_dir"
exec 9>>"$run_dir/lock"
flock 9
if run_record_read; then
    echo "tools/run.sh: the program already runs from this clone ($(run_record_describe))." >&2
    echo "End that run first: Ctrl+C in its terminal, or kill -INT $rec_pid." >&2
    echo "tools/sim.sh works on its window as it is, and tools/test.sh runs beside it." >&2
    exit 1
fi
leftover=""
[ ! -f "$run_record" ] || leftover=$rec_pid
record starting
exec 9>&-
. "$root/tools/terminal.sh"
output_through_self

stop=""     # the signal that ends the run, once one has come
window=0    # 1 while the program's window is open: SIGINT then ends it with success
sessions=() # the steps' processes, each step a session of its own
trap 'stop=INT' INT
trap 'stop=TERM' TERM
trap 'stop=HUP' HUP

# True while a process of session $1 has not ended.
session_alive() { process_with_alive 4 "$1"; }

# Ends what the run started: what is left of the steps first, so that none
# of them starts the prefix again; then the prefix's wineserver with every
# program in it and the virtual display; then the record. Signals are caught,
# not ignored, meanwhile: a program this starts must stay able to end.
cleaned=0
cleanup() {
    [ $cleaned -eq 0 ] || return 0
    cleaned=1
    trap : INT TERM HUP
    # Only a session with a process left: its ID is then not another's.
    local s
    for s in "${sessions[@]}"; do
        session_alive "$s" && kill -TERM -- "-$s" 2>/dev/null || true
    done
    for s in "${sessions[@]}"; do
        for _ in $(seq 50); do
            session_alive "$s" || break
            sleep 0.1
        done
        session_alive "$s" && kill -KILL -- "-$s" 2>/dev/null || true
    done
    "$root/tools/test-env.sh" down "$run_prefix" "$build" </dev/null >/dev/null 2>&1 || true
    if run_record_read && [ "$rec_pid" = $$ ]; then
        rm -f "$run_record"
    fi
    output_end
}
trap cleanup EXIT

# After a signal: everything ended, then the exit a signal calls for.
end_on_signal() {
    local signal=$stop
    if [ $window -eq 1 ]; then
        echo "run: $signal: closing Tandrel64.exe and ending the run"
    else
        echo "run: $signal: stopped before the window opened" >&2
    fi
    cleanup
    trap - EXIT
    if [ "$signal" = INT ]; then
        [ $window -eq 1 ] && exit 0
        exit 130
    fi
    # Ended by the signal itself, as a process manager expects.
    trap - "$signal"
    kill -s "$signal" $$
    exit 1
}

# Runs a step in a session of its own and waits for it: a wait, unlike a
# command in the foreground, gives way to a signal at once, and the step's
# processes can be ended as a group. A run killed outright (kill -9) ends
# the step that is going: it is told so with TERM.
step() {
    [ -z "$stop" ] || end_on_signal
    setsid setpriv --pdeathsig TERM -- "$@" &
    local pid=$! rc=0
    sessions+=("$pid")
    wait "$pid" || rc=$?
    [ -z "$stop" ] || end_on_signal
    return $rc
}

if [ -n "$leftover" ]; then
    echo "run: the last run (PID $leftover) ended without cleaning up; ending what it left"
    "$root/tools/test-env.sh" down "$run_prefix" "$build" </dev/null >/dev/null 2>&1 || true
fi

step "$root/tools/build.sh"
cd "$root"

shown_prefix=${run_prefix#"$root"/}
start_log=$run_dir/start.log
if [ ! -f "$run_prefix/system.reg" ]; then
    echo "run: creating the run's Wine prefix $shown_prefix (the first run only, about 20 s)"
fi
echo "run: starting the prefix, its virtual desktop and the driver stand-in; the output goes to ${start_log#"$root"/}"
if ! step "$root/tools/test-env.sh" up "$run_prefix" "$build" </dev/null >"$start_log" 2>&1; then
    echo "run: the prefix did not come up; the end of $start_log:" >&2
    tail -n 20 "$start_log" >&2
    exit 1
fi
export WINEPREFIX=$run_prefix
. "$root/tools/wine-env.sh"

echo "run: the stand-in as a version 2 driver of the home-theater tier"
for change in reset "version 2" "tier home-theater"; do
    # shellcheck disable=SC2086
    if ! wine "$build/sim/vsimctl.exe" $change </dev/null >>"$start_log" 2>&1; then
        echo "run: the stand-in did not take \"$change\"; the end of $start_log:" >&2
        tail -n 20 "$start_log" >&2
        exit 1
    fi
done
record running "${DISPLAY:-}"

exe="$build/app/Tandrel64.exe"
rc=0
case "$mode" in
picture | readme)
    shot_bmp="$run_dir/screenshot.bmp"
    rm -f "$shot_bmp"
    step wine "$build/tools/demo_shot.exe" "$exe" "$shot_bmp" </dev/null 2> >(wine_quiet) || rc=$?
    if [ $rc -ne 0 ] || [ ! -f "$shot_bmp" ]; then
        echo "run: no picture saved" >&2
        exit 1
    fi
    if [ "$mode" = readme ]; then
        out="docs/screenshot.png"
    else
        out="build/screenshot.png"
    fi
    # No time stamps in the file: the same window gives the same bytes.
    convert "$shot_bmp" -strip "$root/$out"
    rm -f "$shot_bmp"
    echo "saved $out"
    ;;
headless | window)
    if [ "$mode" = headless ]; then
        echo "Tandrel64.exe is running under a virtual display ($DISPLAY), in a Wine desktop window."
        echo "From another terminal: tools/sim.sh shot build/window.png, tools/sim.sh plug, ..."
        echo "Ctrl+C here ends it."
    else
        echo "Tandrel64.exe is running on $DISPLAY, in a Wine desktop window; change the driver with tools/sim.sh (see the README)."
        echo "Closing the window or Ctrl+C here ends it."
    fi
    window=1
    step wine "$exe" </dev/null 2> >(wine_quiet) || rc=$?
    window=0
    if [ $rc -ne 0 ]; then
        echo "run: Tandrel64.exe ended on its own, with exit code $rc" >&2
        exit 1
    fi
    echo "run: the window was closed"
    ;;
esac
