# shellcheck shell=bash
# shellcheck disable=SC2034 # display and display_pid are for the scripts that source it
# Sourced by the tools and the script tests: a virtual display of their own.
# The rule: Xvfb takes the first display number it can bind and names it on
# a descriptor (-displayfd), so that runs side by side never share one and
# nothing guesses a free number; the display is up once it has named one and
# its socket is there. One is ended only while its PID is still that Xvfb.
#   display_start FILE SIZE   Xvfb at SIZE (1024x768x24), its number written
#                             to FILE meanwhile; sets display (:N) and
#                             display_pid. Fails, saying so, when it has not
#                             come up within a minute.
#   display_stop PID [START]  ends that Xvfb (START: its process_start) and
#                             waits for its end
. "$(dirname "${BASH_SOURCE[0]}")/proc.sh"

display_start() {
    local named=$1 n=""
    # There before Xvfb opens it, so that the first read finds it.
    : >"$named"
    Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp 3>"$named" </dev/null >/dev/null 2>&1 &
    display_pid=$!
    # A busy machine is slow to start it.
    local deadline=$((SECONDS + 60))
    until [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ]; do
        if [ $SECONDS -ge $deadline ] || ! process_running "$display_pid"; then
            rm -f "$named"
            echo "Xvfb did not start" >&2
            return 1
        fi
        sleep 0.1
        n=$(tr -dc 0-9 <"$named")
    done
    rm -f "$named"
    display=:$n
}

display_stop() {
    local pid=$1 start=${2:-}
    [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] || return 0
    [ -z "$start" ] || [ "$(process_start "$pid")" = "$start" ] || return 0
    kill "$pid" 2>/dev/null || true
    # Ended once it has been reaped, which a PID namespace's first process
    # does at once.
    local deadline=$((SECONDS + 10))
    until processes_ended "$pid" || [ $SECONDS -ge $deadline ]; do
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}
