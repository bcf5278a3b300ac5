#!/usr/bin/env bash
# Interrupted commands end whole and leave nothing a later run trusts:
#   interrupt-test.sh SOURCE_DIR BUILD_DIR
# In a copy of SOURCE_DIR's working tree whose path holds a space, each case
# of the table starts a command, sends it a signal once its phase has begun
# (its line has appeared, and for a prefix its services run), then
# checks that the command ended by that signal, that no process of the clone
# is left 10 s later (builds, Wine processes of its prefixes, displays), that
# no state file of a test environment or a run is left (but by SIGKILL,
# which leaves the command no say), and that the next run passes.
# The install is faked (apt-get, dpkg and dpkg-query on PATH), and ps is
# missing, as on a minimal Debian; the rest is real. Then a picture of the
# run's window on a display smaller than Wine's desktop, and the test
# command's fast check (clang-tidy) in that clone.
set -euo pipefail
root=$1
build=$2
work=$build/tests/scripts/interrupt
clone="$work/a clone/virelo"
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"

# Every process that belongs to the clone and runs: its path in the command
# line or the working folder, or a Wine prefix of it. One line each: PID
# COMMAND.
clone_processes() {
    local pid cmd
    while read -r pid cmd; do
        ! process_running "$pid" || echo "$pid $cmd"
    done < <(VIRELO_SCAN=$clone python3 - <<'EOF'
import os
root = os.environ["VIRELO_SCAN"]
for pid in filter(str.isdigit, os.listdir("/proc")):
    if int(pid) == os.getpid():
        continue
    try:
        cmd = open(f"/proc/{pid}/cmdline", "rb").read().replace(b"\0", b" ").decode(errors="replace")
        env = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
        cwd = os.readlink(f"/proc/{pid}/cwd")
    except OSError:
        continue
    if (root in cmd or cwd == root or cwd.startswith(root + "/")
            or any(e.startswith(b"WINEPREFIX=" + root.encode()) for e in env)):
        print(pid, cmd)
EOF
    )
}
kill_clone_processes() {
    local pids
    pids=$(clone_processes | cut -d' ' -f1)
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

# True once the services of a prefix under $1 run (services.exe starts a
# few seconds into a prefix's creation or start).
wine_of() {
    VIRELO_SCAN=$1 python3 - <<'EOF'
import os, sys
want = b"WINEPREFIX=" + os.environ["VIRELO_SCAN"].encode()
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        env = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
    except OSError:
        continue
    if (exe.startswith("wine") and any(e.startswith(want) for e in env)
            and b"services.exe" in open(f"/proc/{pid}/cmdline", "rb").read()):
        sys.exit(0)
sys.exit(1)
EOF
}

# What an environment or a run records while it is up.
state_files() {
    find "$clone"/build* -maxdepth 2 \( -name '*.display' -o -name '*.xvfb.pid' -o \
        -name '*.displayfd' -o -name '*.desktop-ready' -o -path '*/run/record' \) 2>/dev/null || true
}

# What an earlier run of this test left, then a fresh copy of the tree.
[ ! -d "$work" ] || kill_clone_processes
rm -rf "$work"
mkdir -p "$(dirname "$clone")"
# Whatever a case that failed part way left running of the clone.
at_end kill_clone_processes
git clone -q "$root" "$clone"
(cd "$root" && git ls-files -z -c -o --exclude-standard | tar --null -T - --ignore-failed-read -cf -) |
    (cd "$clone" && tar -xf -)
# The commands as a user starts them, not as parts of this test command.
unset DISPLAY VIRELO_CHECKS_BESIDE VIRELO_USE_MY_DISPLAY VIRELO_RUN_DIR VIRELO_RUN_SIGNALS_RESET
# The clone's prefixes start from a template of its own, so that the first
# prefix's case interrupts the making of the template.
export VIRELO_PREFIX_TEMPLATES="$clone/build/prefix-templates"

# The package manager, faked: every package missing until the install has
# run once in full; the first install is left half done (dpkg's record
# says so) and runs until it is ended.
fake=$clone/build/fake-apt
mkdir -p "$fake/state"
cat >"$fake/dpkg-query" <<EOF
#!/bin/sh
[ -e "$fake/state/installed" ] && echo 'install ok installed' && exit 0
exit 1
EOF
cat >"$fake/dpkg" <<EOF
#!/bin/sh
case "\$*" in
--audit) [ ! -e "$fake/state/half" ] || echo 'The following packages are only half configured.' ;;
"--configure -a") rm -f "$fake/state/half" ;;
esac
EOF
cat >"$fake/apt-get" <<EOF
#!/bin/sh
case "\$1" in update) exit 0 ;; esac
if [ -e "$fake/state/half" ]; then
    echo "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem."
    exit 100
fi
case "\$*" in
*--assume-no*)
    printf '0 upgraded, 3 newly installed, 0 to remove and 0 not upgraded.\nNeed to get 3 MB of archives.\nAfter this operation, 9 MB of additional disk space will be used.\n'
    exit 1
    ;;
esac
if [ ! -e "$fake/state/began" ]; then
    : >"$fake/state/began"
    : >"$fake/state/half"
    echo "Unpacking ..."
    while :; do sleep 0.1; done
fi
: >"$fake/state/installed"
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$fake/sudo"
# A minimal Debian has no ps: every command runs as it would there.
mkdir -p "$work/no-ps"
printf '#!/bin/sh\necho "ps: command not found" >&2\nexit 127\n' >"$work/no-ps/ps"
chmod +x "$work/no-ps/ps"
export PATH="$work/no-ps:$PATH"
# build/fake-apt/with COMMAND: COMMAND with the fakes first on PATH.
printf '#!/bin/sh\nPATH="$(cd "$(dirname "$0")" && pwd):$PATH" exec "$@"\n' >"$fake/with"
chmod +x "$fake"/*

# NAME | SIGNAL (INT: to the command's process group, as Ctrl+C does; the
# others to the command alone; KILL as the OOM killer or kill -9 does) |
# COMMAND, run in the clone | its phase's line (grep -E) |
# a prefix under the clone's build/ whose services run once the phase has
# begun | the next run, which must pass.
cases=(
    "install|INT|build/fake-apt/with tools/run.sh|^set-up: downloading and installing||build/fake-apt/with tools/install-deps.sh"
    "build|TERM|tools/build.sh|^build: compiling||tools/build.sh"
    "prefix creation|INT|tools/run.sh|^run: creating the run's Wine prefix|prefix-templates|tools/run.sh"
    "prefix start|HUP|tools/run.sh --headless|^run: starting the prefix|run/wineprefix|tools/run.sh"
    "suites|INT|tools/test.sh -R e2e_tests|test_env_up \.+ +Passed|wineprefix|ctest --preset default -R driver_tests"
    "suites killed|KILL|tools/test.sh -R e2e_tests|test_env_up \.+ +Passed|wineprefix|ctest --preset default -R e2e_tests"
)
# A command killed outright ends its steps only through its namespace.
# shellcheck source=tools/namespaces.sh
. "$root/tools/namespaces.sh"
no_namespace=$(namespace_problem)

run_case() {
    local name=$1 signal=$2 command=$3 phase=$4 prefix=$5 next=$6
    local out="$work/$name.out" pid rc=0
    echo "--- $name: $command, SIG$signal once \"$phase\""
    # As from a terminal: SIGINT as it normally is, and a group of its own.
    # shellcheck disable=SC2086
    (cd "$clone" && exec setsid env --default-signal=INT,QUIT $command) </dev/null >"$out" 2>&1 &
    pid=$!
    # The phase, or the command's end without it.
    begun() {
        grep -q -E "$phase" "$out" && { [ -z "$prefix" ] || wine_of "$clone/build/$prefix"; }
    }
    if ! wait_for 900 eval "begun || processes_ended $pid" || ! begun; then
        fail "$name: the phase did not begin; the output:"
        cat "$out"
        kill -KILL -- "-$pid" 2>/dev/null || true
        kill_clone_processes
        return
    fi
    if [ "$signal" = INT ]; then
        kill -INT -- "-$pid"
    else
        kill -s "$signal" "$pid"
    fi
    if ! wait_for 180 processes_ended "$pid"; then
        fail "$name: the command did not end within 180 s of SIG$signal"
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    wait "$pid" || rc=$?
    echo "exit $rc; the output:"
    sed 's/^/    /' "$out"
    [ $rc -eq $((128 + $(kill -l "$signal"))) ] || fail "$name: exit $rc after SIG$signal"
    # What runs once the command has ended is left behind; a process that
    # is ending as the command ends gets a moment.
    local left pids
    left=$(clone_processes)
    pids=$(cut -d' ' -f1 <<<"$left")
    # shellcheck disable=SC2086
    if [ -n "$left" ] && ! wait_for 10 processes_ended $pids; then
        fail "$name: left running: $left"
        kill_clone_processes
    fi
    # A command killed outright cleans nothing up: what it leaves of its
    # test environments is for the next run to end.
    local stale
    stale=$(state_files)
    [ -z "$stale" ] || [ "$signal" = KILL ] || fail "$name: state files left: $stale"

    local next_out="$work/$name.next.out" next_rc=0
    # shellcheck disable=SC2086
    (cd "$clone" && exec $next) </dev/null >"$next_out" 2>&1 || next_rc=$?
    echo "the next run, $next: exit $next_rc"
    if [ $next_rc -ne 0 ]; then
        fail "$name: the next run failed (exit $next_rc):"
        sed 's/^/    /' "$next_out"
    fi
    # A path with a blank reaches ALSA whole.
    ! grep -q ALSA "$next_out" || fail "$name: ALSA complains: $(grep ALSA "$next_out")"
    kill_clone_processes
}

for entry in "${cases[@]}"; do
    IFS='|' read -r name signal command phase prefix next <<<"$entry"
    if [ "$signal" = KILL ] && [ -n "$no_namespace" ]; then
        echo "--- $name: not run, as $no_namespace"
        continue
    fi
    run_case "$name" "$signal" "$command" "$phase" "$prefix" "$next"
done
[ -e "$fake/state/installed" ] || fail "the faked install was never finished"

# The run's window on a display smaller than Wine's desktop (800x600, the
# desktop 1024x768): the picture shows what the display shows of it.
echo "--- a picture on an 800x600 display"
# shellcheck source=tools/display.sh
. "$root/tools/display.sh"
small=""
if display_start "$work/displayfd" 800x600x24; then
    small=$display
    at_end display_stop "$display_pid"
fi
(cd "$clone" && DISPLAY=$small exec setsid tools/run.sh) </dev/null >"$work/small.out" 2>&1 &
run=$!
# Once the window is on the display (Wine gives it an X window of its own).
window_shown() { DISPLAY=$small xwininfo -root -tree 2>/dev/null | grep -q '"Virelo Setting": ("tandrel64.exe"'; }
if [ -n "$small" ] && wait_for 300 eval 'window_shown || processes_ended $run' && window_shown; then
    rc=0
    message=$(cd "$clone" && tools/sim.sh shot "$work/small.png" 2>&1) || rc=$?
    echo "tools/sim.sh shot on $small: exit $rc, $message"
    if [ $rc -ne 0 ] || [ ! -f "$work/small.png" ]; then
        fail "no picture on an 800x600 display: $message"
    else
        read -r colours width height <<<"$(identify -format '%k %w %h' "$work/small.png")"
        [ "$colours" -gt 1 ] || fail "the picture on an 800x600 display has one colour"
        [ "$width" -le 800 ] && [ "$height" -le 600 ] && [ "$width" -gt 100 ] && [ "$height" -gt 100 ] ||
            fail "the picture on an 800x600 display is ${width}x$height"
    fi
else
    fail "the run on an 800x600 display did not start: $(cat "$work/small.out")"
fi
kill -INT "$run" 2>/dev/null || true
wait_for 120 processes_ended "$run" || fail "the run on $small did not end on SIGINT"
wait "$run" 2>/dev/null || true
kill_clone_processes

echo "--- clang-tidy in the clone"
rc=0
(cd "$clone" && tools/checks.sh tidy) >"$work/tidy.out" 2>&1 || rc=$?
[ $rc -eq 0 ] || { fail "clang-tidy in a clone with a space, exit $rc:"; cat "$work/tidy.out"; }

[ $failures -ne 0 ] || rm -rf "$work"
finish "every interrupted command ended whole and the next run passed"
