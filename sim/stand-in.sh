#!/usr/bin/env bash
# The audio driver stand-in in a Wine prefix:
#   stand-in.sh install|start|stop|status BUILD_DIR
# install: copies BUILD_DIR/sim/vireloaux.sys into the prefix, registers its
#   root devices and its kernel service, starts it, waits until its control
#   device answers and resets it. On a prefix that has it, it only makes sure
#   it runs this build's driver and resets it.
# stop: every device of the stand-in vanishes (no path opens, no interface
#   member is present). Wine 8 cannot unload a driver that has PnP devices,
#   so the service itself keeps running.
# start: the service running (started if it is not) and every device back.
# status: the service state and the stand-in's own state.
# WINEPREFIX must be set; the caller keeps a wineserver running (wineserver -p).
# A driver image that changed under a running service is loaded by
# restarting the prefix's wineserver, which ends every program in the prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/descriptors.sh"
usage() { echo "usage: sim/stand-in.sh install|start|stop|status BUILD_DIR"; }
case "$#:${1:-}" in
1:-h | 1:--help)
    usage
    exit 0
    ;;
2:install | 2:start | 2:stop | 2:status) ;;
*)
    usage >&2
    exit 2
    ;;
esac
action=$1
build=$2
: "${WINEPREFIX:?set WINEPREFIX}"
. "$here/../tools/wine-env.sh"

service=vireloaux
sys_file="$build/sim/vireloaux.sys"
vsimctl="$build/sim/vsimctl.exe"
drivers_dir="$WINEPREFIX/drive_c/windows/system32/drivers"
installed_sys="$drivers_dir/vireloaux.sys"
# Seconds to wait for the control device after a start.
start_wait=${VIRELO_STAND_IN_WAIT:-20}
out=$(mktemp "$WINEPREFIX.stand-in.XXXXXX")
trap 'rm -f "$out"' EXIT

# Wine's services and driver hosts inherit the standard handles of the program
# that starts them and keep them open: never hand them a pipe, or whoever reads
# that pipe (a CTest run, a $(...)) waits for the prefix to shut down.
# The output lands in $out.
run_wine() {
    wine "$@" </dev/null >"$out" 2>&1
}

# Prints the service state (RUNNING, STOPPED, ...) or "absent".
service_state() {
    if ! wine sc query "$service" </dev/null >"$out" 2>&1; then
        echo absent
        return
    fi
    sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' "$out" | head -n 1
}

# Waits until the control device answers and the PnP manager has started
# both interface devices.
wait_ready() {
    local deadline=$((SECONDS + start_wait))
    while [ $SECONDS -lt $deadline ]; do
        if wine "$vsimctl" ready </dev/null >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# The only way to load a new image of a driver Wine will not unload. The
# new server starts persistent, as the caller had it; its services come up
# with the next program and start the driver on their own (auto-start).
restart_server() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    service_state >/dev/null
}

# Starts the service and waits for the stand-in. A start during the prefix's
# own start-up can fail (error 1053) or leave a driver that never loads; the
# remedy is a restart of the prefix's wineserver, after which the auto-start
# service comes up with the prefix.
start_service() {
    local attempt
    for attempt in 1 2 3; do
        if [ "$(service_state)" != RUNNING ]; then
            run_wine sc start "$service" || true
        fi
        if wait_ready; then
            return 0
        fi
        echo "stand-in: not up after ${start_wait}s (attempt $attempt, service $(service_state))" >&2
        if [ $attempt -lt 3 ]; then
            echo "stand-in: restarting the prefix's wineserver" >&2
            restart_server
        fi
    done
    echo "stand-in: the driver did not come up; try: WINEDEBUG=+plugplay,+ntoskrnl wine sc start $service" >&2
    return 1
}

install() {
    local state changed=0 registered=0
    for f in "$sys_file" "$vsimctl"; do
        if [ ! -f "$f" ]; then
            echo "stand-in: $f is missing; build the project first" >&2
            return 1
        fi
    done
    # The first program of a fresh wineserver brings up the prefix's services.
    state=$(service_state)

    if ! cmp -s "$sys_file" "$installed_sys"; then
        mkdir -p "$drivers_dir"
        cp "$sys_file" "$installed_sys"
        changed=1
    fi
    if ! run_wine "$vsimctl" install; then
        cat "$out" >&2
        return 1
    fi
    grep -q "^devices registered" "$out" && registered=1
    if [ "$state" = absent ] && ! run_wine sc create "$service" type= kernel start= auto \
        error= normal binPath= "C:\\windows\\system32\\drivers\\vireloaux.sys"; then
        local why
        why=$(cat "$out")
        # A query during the prefix's start-up can miss a service that exists.
        if [ "$(service_state)" = absent ]; then
            echo "stand-in: creating service $service failed: $why" >&2
            return 1
        fi
    fi
    # A running driver keeps its old image, and the PnP manager looks for
    # root devices only when the driver loads.
    if [ "$state" = RUNNING ] && [ $((changed + registered)) -ne 0 ]; then
        restart_server
    fi

    start_service
    if ! run_wine "$vsimctl" reset; then
        echo "stand-in: reset failed:" >&2
        cat "$out" >&2
        return 1
    fi
}

vsimctl_do() {
    if ! run_wine "$vsimctl" "$@"; then
        cat "$out" >&2
        return 1
    fi
}

case "$action" in
install)
    install
    ;;
start)
    if [ "$(service_state)" = absent ]; then
        echo "stand-in: not installed; run: $0 install $build" >&2
        exit 1
    fi
    start_service
    vsimctl_do appear
    ;;
stop)
    vsimctl_do vanish
    ;;
status)
    echo "service $service: $(service_state)"
    if wine "$vsimctl" status </dev/null >"$out" 2>&1; then
        cat "$out"
    else
        echo "the stand-in does not answer"
    fi
    ;;
*)
    echo "usage: $0 install|start|stop|status BUILD_DIR" >&2
    exit 2
    ;;
esac
