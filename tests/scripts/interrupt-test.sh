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
# Their home and temporary folder empty folders of the test's own, which must
# hold nothing when the commands have ended but the tools' cache (the Wine
# 10 root, which the caller's cache already holds, is taken from there).
export VIRELO_CACHE_DIR=${VIRELO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/virelo-setting}
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR
export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"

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
    # Until it is ended, or, as root's apt-get does when the command that
    # started it has gone, to its end.
    parent=\$PPID
    while [ -e /proc/\$parent ]; do sleep 0.1; done
    rm -f "$fake/state/half"
fi
: >"$fake/state/installed"
EOF
# sudo for a user who may run everything: with no password, or (with
# VIRELO_FAKE_PASSWORD set) with one, which sudo -v asks for on the terminal
# and waits for, as a user who has stepped away would leave it.
cat >"$fake/sudo" <<EOF
#!/bin/sh
while :; do case "\$1" in -n) n=1 && shift ;; -v) v=1 && shift ;; *) break ;; esac; done
if [ -n "\${VIRELO_FAKE_PASSWORD:-}" ]; then
    [ -z "\$n" ] || { echo "sudo: a password is required" >&2 && exit 1; }
    printf '[sudo] password for %s: ' "\$(id -un)" >/dev/tty
    while :; do sleep 0.1; done
fi
[ -n "\$v" ] || exec "\$@"
EOF
# A plain user's id where sudo asks for a password (this test may run as root).
cat >"$fake/id" <<EOF
#!/bin/sh
[ -n "\${VIRELO_FAKE_PASSWORD:-}" ] || exec /usr/bin/id "\$@"
case "\$1" in -u) echo 1000 ;; -un) echo plain ;; *) exec /usr/bin/id "\$@" ;; esac
EOF
# build/fake-apt/again COMMAND: COMMAND with the fakes, every package missing
# again and the install as long as the first; build/fake-apt/again-password
# the same with a password for sudo to ask for first, and a short install.
cat >"$fake/again" <<EOF
#!/bin/sh
rm -f "$fake/state/installed" "$fake/state/began"
if [ "\${0##*-}" = password ]; then
    : >"$fake/state/began"
    export VIRELO_FAKE_PASSWORD=1
fi
exec "$fake/with" "\$@"
EOF
ln -s again "$fake/again-password"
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
# begun | the next run, which must pass | "terminal" to run it on a terminal
# of its own, as from an interactive shell that keeps the terminal when the
# command has gone (otherwise its output goes to a file).
cases=(
    "install|INT|build/fake-apt/with tools/run.sh|^set-up: downloading and installing||build/fake-apt/with tools/install-deps.sh|"
    "build|TERM|tools/build.sh|^build: compiling||tools/build.sh|"
    "prefix creation|INT|tools/run.sh|^run: creating the run's Wine prefix|prefix-templates|tools/run.sh|"
    "prefix start|HUP|tools/run.sh --headless|^run: starting the prefix|run/wineprefix|tools/run.sh|"
    "suites|INT|tools/test.sh -R e2e_tests|test_env_up \.+ +Passed|wineprefix|ctest --preset default -R driver_tests --output-on-failure|"
    "suites killed|KILL|tools/test.sh -R e2e_tests|test_env_up \.+ +Passed|wineprefix|ctest --preset default -R e2e_tests --output-on-failure|"
    "install killed|KILL|build/fake-apt/again tools/test.sh --skip-wine10 -R driver_tests|^set-up: downloading and installing||build/fake-apt/with tools/install-deps.sh|terminal"
    "password prompt killed|KILL|build/fake-apt/again-password tools/test.sh --skip-wine10 -R driver_tests|^set-up: installing needs root||build/fake-apt/with tools/install-deps.sh|terminal"
)
# on_terminal OUT PIDFILE COMMAND...: COMMAND on a terminal of its own, as a
# shell runs it in the foreground: once it has ended, the shell takes the
# terminal back and keeps it. What the terminal shows goes to OUT; the
# command's PID to PIDFILE, its exit code then to PIDFILE.rc. COMMAND runs
# in VIRELO_TERMINAL_CWD, which the terminal's own processes are not in.
on_terminal() {
    python3 - "$@" <<'EOF'
import fcntl, os, signal, sys, termios, time
out, pidfile, command = sys.argv[1], sys.argv[2], sys.argv[3:]
master, slave = os.openpty()
if os.fork() == 0:
    os.close(master)
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(slave, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.chdir(os.environ["VIRELO_TERMINAL_CWD"])
        os.execvp(command[0], command)
    try:
        os.setpgid(child, child)
    except OSError:
        pass
    with open(pidfile + ".new", "w") as f:
        f.write(str(child))
    os.rename(pidfile + ".new", pidfile)
    status = os.waitpid(child, 0)[1]
    code = os.waitstatus_to_exitcode(status)
    with open(pidfile + ".rc", "w") as f:
        f.write(str(code if code >= 0 else 128 - code))
    os.tcsetpgrp(slave, os.getpgrp())
    while True:
        time.sleep(60)
os.close(slave)
with open(out, "ab", buffering=0) as f:
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        f.write(data)
EOF
}
# The processes that have file $1 open, but for those of $2 (PIDs): one
# line each, PID COMMAND.
holders_of() {
    VIRELO_SCAN=$1 VIRELO_SPARE=${2:-} python3 - <<'EOF'
import os
target, spare = os.environ["VIRELO_SCAN"], os.environ["VIRELO_SPARE"].split()
for pid in filter(str.isdigit, os.listdir("/proc")):
    if pid in spare or int(pid) == os.getpid():
        continue
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
        if not any(os.readlink(f"/proc/{pid}/fd/{fd}") == target for fd in fds):
            continue
        cmd = open(f"/proc/{pid}/cmdline", "rb").read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        continue
    print(pid, cmd)
EOF
}
# A command killed outright ends its steps only through its namespace.
# shellcheck source=tools/namespaces.sh
. "$root/tools/namespaces.sh"
no_namespace=$(namespace_problem)

run_case() {
    local name=$1 signal=$2 command=$3 phase=$4 prefix=$5 next=$6 terminal=$7
    local out="$work/$name.out" pid rc=0 shell="" tty=""
    echo "--- $name: $command, SIG$signal once \"$phase\"${terminal:+, on a terminal}"
    if [ -n "$terminal" ]; then
        : >"$out"
        rm -f "$work/command.pid"
        # shellcheck disable=SC2086
        VIRELO_TERMINAL_CWD=$clone on_terminal "$out" "$work/command.pid" \
            env --default-signal=INT,QUIT $command </dev/null &
        terminal=$!
        wait_for 60 test -s "$work/command.pid" || fail "$name: the command did not start on its terminal"
        pid=$(cat "$work/command.pid")
        tty=$(readlink "/proc/$pid/fd/1")
        shell=$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f2)
    else
        # As from a terminal: SIGINT as it normally is, and a group of its own.
        # shellcheck disable=SC2086
        (cd "$clone" && exec setsid env --default-signal=INT,QUIT $command) </dev/null >"$out" 2>&1 &
        pid=$!
    fi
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
    if [ -n "$tty" ]; then
        wait_for 10 test -s "$work/command.pid.rc" && rc=$(cat "$work/command.pid.rc")
        rm -f "$work/command.pid" "$work/command.pid.rc"
    else
        wait "$pid" || rc=$?
    fi
    echo "exit $rc; the output:"
    sed 's/^/    /' "$out"
    [ $rc -eq $((128 + $(kill -l "$signal"))) ] || fail "$name: exit $rc after SIG$signal"
    # Once it has ended, nothing of it has its terminal (or its output) open,
    # to write to it or read from it: an install that goes on writes to its
    # log only.
    local holders
    if ! wait_for 10 eval '[ -z "$(holders_of "${tty:-$out}" "$shell")" ]'; then
        holders=$(holders_of "${tty:-$out}" "$shell")
        fail "$name: its ${tty:+terminal }${tty:-output} is still held by: $holders"
    fi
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
    if [ -n "$terminal" ]; then
        kill "$shell" 2>/dev/null || true
        wait "$terminal" 2>/dev/null || true
    fi
}

for entry in "${cases[@]}"; do
    IFS='|' read -r name signal command phase prefix next terminal <<<"$entry"
    if [ "$signal" = KILL ] && [ -n "$no_namespace" ]; then
        echo "--- $name: not run, as $no_namespace"
        continue
    fi
    run_case "$name" "$signal" "$command" "$phase" "$prefix" "$next" "$terminal"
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
# The picture taken the moment the window is shown, as a user may: its first
# capture from the screen is of the window not painted yet (all one colour,
# as a busy machine gives it), which the shot must wait out.
mkdir -p "$work/unpainted"
cat >"$work/unpainted/import" <<EOF
#!/bin/sh
[ -e "$work/unpainted/taken" ] || { : >"$work/unpainted/taken" && for last; do :; done && exec convert -size 100x100 xc:gray "\$last"; }
PATH=\${PATH#*:} exec import "\$@"
EOF
chmod +x "$work/unpainted/import"
if [ -n "$small" ] && wait_for 300 eval 'window_shown || processes_ended $run' && window_shown; then
    rc=0
    message=$(cd "$clone" && PATH=$work/unpainted:$PATH tools/sim.sh shot "$work/small.png" 2>&1) || rc=$?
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

echo "--- the home and the temporary folder of the commands"
# Nothing of them is left there, interrupted or not, but the tools' cache.
left=$(find "$HOME" "$TMPDIR" -mindepth 1 ! -path "$HOME/.cache" ! -path "$HOME/.cache/virelo-setting" \
    ! -path "$HOME/.cache/virelo-setting/*" | head -n 20)
[ -z "$left" ] || fail "left in the home or the temporary folder: $left"

echo "--- clang-tidy in the clone"
rc=0
(cd "$clone" && tools/checks.sh tidy) >"$work/tidy.out" 2>&1 || rc=$?
[ $rc -eq 0 ] || { fail "clang-tidy in a clone with a space, exit $rc:"; cat "$work/tidy.out"; }

[ $failures -ne 0 ] || rm -rf "$work"
finish "every interrupted command ended whole and the next run passed"
