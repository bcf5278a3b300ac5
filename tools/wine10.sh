#!/usr/bin/env bash
# The suites that drive real windows, run again under Wine 10:
#   tools/wine10.sh [CTEST ARGS]     (also: tools/checks.sh wine10)
# Debian 13's Wine 10 scales a program the way Windows does, where the host's
# Wine 8 lays every program out natively. Once per user this makes a Debian
# 13 root with Wine 10 in the user's cache (mmdebstrap, without root or sudo:
# a user namespace maps the user's subordinate IDs); then, in a mount and
# PID namespace of its own (bubblewrap: nothing stays mounted or running,
# whatever ends the command), it runs the end-to-end, resilience and picture
# suites and the 144-DPI check against build/'s programs, in build-wine10/
# with its own prefixes, wineservers, displays and stand-ins. CTEST ARGS go
# to ctest. VIRELO_SKIP_WINE10=1 (tools/test.sh --skip-wine10) skips it all.
#   tools/wine10.sh --check     whether the root can be made and entered here
#                               (one line when not)
#   tools/wine10.sh --make-root the root, made when it is not there
#   tools/wine10.sh --in-root COMMAND [ARGS]   COMMAND in the root, the clone
#                                              bound at its own path
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/descriptors.sh"
self=$root/tools/wine10.sh
out=$root/build-wine10
. "$root/tools/ctest-args.sh"
. "$root/tools/namespaces.sh"

usage() {
    cat <<'USAGE'
usage: tools/wine10.sh [CTEST OPTIONS]
       tools/wine10.sh --check
       tools/wine10.sh --make-root
       tools/wine10.sh --in-root COMMAND [ARGS]
USAGE
}

# What the root holds: a Wine run of the tests as on the host, and ctest.
root_packages() {
    echo "$("$root/tools/install-deps.sh" --wine-run) cmake"
}

# Where the root is kept: the cache of whoever runs the command, root
# included, so that it is theirs to remove.
cache_dir() {
    echo "${VIRELO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/virelo-setting}"
}

# The mirror the host's own Debian comes from, for its suite's main
# component; empty when none is found (debootstrap then takes its own).
host_mirror() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 0
    {
        [ ! -f /etc/apt/sources.list ] ||
            awk -v c="$codename" '$1 == "deb" {
                for (i = 2; i < NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($(i + 1) == c) print $i; break }
            }' /etc/apt/sources.list
        find /etc/apt/sources.list.d -maxdepth 1 -name '*.sources' -exec cat {} + 2>/dev/null |
            awk -v c="$codename" 'BEGIN { RS = "" } {
                uri = ""; ok = 0
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    if (lines[i] ~ /^URIs:/) { split(lines[i], w, " "); uri = w[2] }
                    if (lines[i] ~ /^Suites:/) { m = split(lines[i], s, " "); for (j = 2; j <= m; j++) if (s[j] == c) ok = 1 }
                }
                if (ok && uri != "") print uri
            }'
    } | head -n 1
}

# Waits until process $1 has ended, through the signals that interrupt a
# wait; its exit code.
wait_for_end() {
    local rc=0
    while :; do
        rc=0
        wait "$1" || rc=$?
        kill -0 "$1" 2>/dev/null || break
    done
    return $rc
}

# "START COUNT" of this user's subordinate IDs in /etc/sub$1id (u or g);
# fails when there are none.
subordinate_ids() {
    awk -F: -v n="$(id -un 2>/dev/null)" -v i="$(id -u)" \
        '($1 == n || $1 == i) && $3 > 0 { print $2, $3; found = 1; exit } END { exit !found }' \
        "/etc/sub$1id" 2>/dev/null
}

# Whether the root can be made and entered here; one line when not.
check() {
    local problem
    problem=$(namespace_problem)
    if [ -z "$problem" ] && [ "$(id -u)" -ne 0 ]; then
        if ! subordinate_ids u >/dev/null || ! subordinate_ids g >/dev/null; then
            problem="$(id -un 2>/dev/null || id -u) has no subordinate IDs in /etc/subuid and /etc/subgid, which the root's files need (root adds them: usermod --add-subuids FIRST-LAST --add-subgids FIRST-LAST $(id -un 2>/dev/null))"
        elif grep -q '^NoNewPrivs:[[:space:]]*1' /proc/self/status; then
            # newuidmap maps them only with the rights of its set-user-ID bit.
            problem="this process runs with no_new_privs (set by bwrap, and by some containers), so newuidmap cannot map the subordinate IDs the root's files need"
        fi
    fi
    [ -n "$problem" ] || return 0
    echo "wine10: the Debian 13 root of the Wine 10 suites cannot be made here: $problem; tools/test.sh --skip-wine10 leaves those suites out" >&2
    return 1
}

# "$@" as root of namespaces of its own, which end with this script however
# it ends: a plain user's is a user namespace that maps their subordinate
# IDs (through newuidmap), so that the root's packages can own their files.
# A signal ends it at once (what it left of a root is removed by the next
# creation), then this script by that signal.
maker=""
end_maker() {
    [ -z "$maker" ] || kill -KILL "$maker" 2>/dev/null || true
    trap - "$1"
    kill -s "$1" $$
}
as_namespace_root() {
    local options=(--mount --pid --fork --mount-proc --kill-child)
    if [ "$(id -u)" -ne 0 ]; then
        local uids gids
        uids=$(subordinate_ids u) && gids=$(subordinate_ids g) || {
            check
            return 1
        }
        options+=(--map-root-user --map-users="${uids% *},1,${uids#* }"
            --map-groups="${gids% *},1,${gids#* }")
    fi
    setpriv --pdeathsig KILL -- unshare "${options[@]}" "$@" &
    maker=$!
    trap 'end_maker INT' INT
    trap 'end_maker TERM' TERM
    trap 'end_maker HUP' HUP
    local rc=0
    wait_for_end "$maker" || rc=$?
    trap - INT TERM HUP
    maker=""
    return $rc
}

rootfs=""
marker=""
root_ready() { [ "$(cat "$rootfs/.virelo-root" 2>/dev/null)" = "$marker" ]; }

# Makes the root once, under a lock, in a folder of its own that is renamed
# into place only when it is whole: a creation that was interrupted is never
# taken for a root, and the next one starts it again. mmdebstrap makes it
# in unshare mode; then every file is given to the namespace's root, which
# is the user outside, so that the root is wholly theirs (rm -rf removes it).
make_root() {
    local cache=$1 packages=$2
    root_ready && return 0
    mkdir -p "$cache" "$out"
    local log=$out/root.log
    exec 16>"$cache/trixie-wine10.lock"
    if ! flock -n 16; then
        echo "wine10: waiting for the Debian 13 root that another run is making in $cache"
        # A look each second rather than one flock that waits: a maker killed
        # outright would leave that flock waiting until the other run ends.
        until flock -n 16; do
            sleep 1
        done
    fi
    root_ready && return 0
    # Whatever is left of an interrupted creation, some of it owned by
    # subordinate IDs; its namespace took its mounts with it. What an
    # earlier version made through sudo is root's, and only named.
    as_namespace_root rm -rf --one-file-system "$cache"/trixie-wine10.new.* "$cache"/trixie-wine10.old.* \
        2>/dev/null || true
    local left
    left=$(find "$cache" -mindepth 1 -maxdepth 1 -name 'trixie-wine10.*.*' -printf ' %p' 2>/dev/null)
    [ -z "$left" ] ||
        echo "wine10: left by an earlier version and not $(id -un)'s to remove (sudo rm -rf removes it):$left"
    local new
    new=$(mktemp -d "$cache/trixie-wine10.new.XXXXXX")
    chmod 755 "$new"
    local started=$SECONDS mirror
    mirror=$(host_mirror)
    echo "wine10: making the Debian 13 root with Wine 10 in $rootfs (once per user; about a minute and 1.5 GB); its output goes to ${log#"$root"/}"
    : >"$log"
    # mmdebstrap's temporary files (its keyring's home among them) beside the
    # new root, so that an interrupted making leaves them where the next one
    # removes what it left.
    mkdir "$new.tmp"
    if ! TMPDIR=$new.tmp as_namespace_root sh -c 'mmdebstrap --mode=unshare --variant=minbase --include="$1" trixie "$2" $3 &&
        chown -R -h 0:0 "$2"' sh "$packages" "$new" "$mirror" >>"$log" 2>&1; then
        echo "wine10: making the root failed" >&2
        # (The test command's Wine 10 step shows the log itself.)
        [ -n "${errors_in_log:-}" ] || { echo "the end of ${log#"$root"/}:" && tail -n 25 "$log"; } >&2
        return 1
    fi
    as_namespace_root rm -rf --one-file-system "$new.tmp"
    echo "$marker" >"$new/.virelo-root"
    if [ -e "$rootfs" ]; then
        # A root of another package list (or an older kind): replaced whole.
        local old=$cache/trixie-wine10.old.${new##*.}
        mv -T "$rootfs" "$old"
        mv -T "$new" "$rootfs"
        as_namespace_root rm -rf --one-file-system "$old"
    else
        mv -T "$new" "$rootfs"
    fi
    echo "wine10: the root is ready in $((SECONDS - started)) s, $(du -sh "$rootfs" | cut -f1)"
}

# enter ROOTFS CLONE COMMAND...: COMMAND run in ROOTFS, as the user, the
# root read-only but for its own /tmp, and CLONE (when not empty) bound at
# its own path. COMMAND is the first process of a PID namespace: once it
# ends, or this script does in any way (SIGKILL too), the kernel ends
# everything in it and drops its mounts. In a process group of its own, so
# that an interrupt of this command's group reaches it only through COMMAND,
# which is passed INT, TERM and HUP as TERM and cleans up.
enter() {
    local rootfs=$1 clone=$2
    shift 2
    local options=(--bind "$rootfs" / --proc /proc --dev /dev --ro-bind /sys /sys --perms 1777 --tmpfs /tmp)
    # At the same path, so that CTest's absolute paths hold.
    [ -z "$clone" ] || options+=(--bind "$clone" "$clone")
    options+=(--remount-ro / --unshare-pid --as-pid-1 --die-with-parent --chdir /
        --clearenv --setenv PATH /usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin --setenv HOME /tmp
        --setenv LANG C.UTF-8 --setenv TERM "${TERM:-dumb}")
    # The prefixes' template beside them in build-wine10/: the user's cache
    # is not in the root, and a prefix links only to files of its own mount.
    [ -z "$clone" ] || options+=(--setenv VIRELO_PREFIX_TEMPLATES "$clone/build-wine10/prefix-templates")
    [ -z "${WINEDEBUG:-}" ] || options+=(--setenv WINEDEBUG "$WINEDEBUG")
    set -m
    bwrap "${options[@]}" "$@" &
    local pid=$!
    set +m
    trap 'kill -TERM $(cat /proc/$pid/task/$pid/children 2>/dev/null) 2>/dev/null || true' INT TERM HUP
    local rc=0
    wait_for_end $pid || rc=$?
    trap - INT TERM HUP
    return $rc
}

# The first process of the root's namespace for a maintainer's COMMAND:
# passes a signal on to it and waits for it to end.
init_inside() {
    "$@" &
    local child=$!
    trap 'kill -TERM $child 2>/dev/null || true' INT TERM HUP
    wait_for_end $child
}

# build-wine10/'s CTest tree: build/'s window suites and the 144-DPI check,
# each prefix moved from build/ to build-wine10/; their programs stay
# build/'s.
write_tests() {
    mkdir -p "$out"
    local dir
    for dir in tests tests/e2e tests/resilience tests/scripts tests/dpi; do
        if [ ! -f "$root/build/$dir/CTestTestfile.cmake" ]; then
            echo "wine10: build/$dir has no tests; is build/ configured?" >&2
            return 1
        fi
    done
    {
        echo "# Made by tools/wine10.sh from build/'s tests; remade at each run."
        for dir in tests tests/e2e tests/resilience tests/scripts tests/dpi; do
            # Of the script tests, the picture's alone drives a window: the
            # others test the host's scripts (the installer's build them
            # with the host's wixl and python3, which the root has not).
            grep -v -e '^subdirs(' -e 'run_command_tests' -e 'interrupt_tests' \
                -e 'argument_tests' -e 'unprivileged_tests' -e 'docs_tests' -e 'start_tests' \
                -e 'package_tests' -e 'installer_tests' "$root/build/$dir/CTestTestfile.cmake"
        done
    } | sed "s|\"$root/build/wineprefix|\"$out/wineprefix|g" >"$out/CTestTestfile.cmake.new"
    mv "$out/CTestTestfile.cmake.new" "$out/CTestTestfile.cmake"
}

# In the root: ctest in build-wine10/. An interrupt ends it and then each
# prefix's wineserver and display, as its fixtures would have.
run_suites() {
    cd "$root"
    # No display of an earlier run is alive: it ended with its namespace.
    rm -f "$out"/wineprefix*.display "$out"/wineprefix*.xvfb.pid
    echo "wine10: $(wine --version 2>/dev/null) in Debian $(cat /etc/debian_version)"
    # Only the window suites are built here: a choice of suites (-R
    # driver_tests) may name none of them, which is no failure. A whole run
    # that finds none is one.
    if [ $# -gt 0 ] && ctest --test-dir "$out" -N "$@" | grep -q -x 'Total Tests: 0'; then
        echo "wine10: none of the chosen suites is one of the window suites built for Wine 10"
        return 0
    fi
    # ctest and its tests in a group of their own, ended whole.
    set -m
    ctest --test-dir "$out" --output-on-failure --no-tests=error -j 4 "$@" &
    local ctest=$!
    set +m
    trap 'kill -TERM -- -$ctest 2>/dev/null || true
          wait $ctest || true
          echo "wine10: interrupted; the suites'\'' wineservers and displays end" >&2
          for prefix in "$out"/wineprefix*/; do
              "$root/tools/test-env.sh" down "${prefix%/}" "$root/build" || true
          done
          exit 130' INT TERM HUP
    local rc=0
    wait $ctest || rc=$?
    trap - INT TERM HUP
    return $rc
}

# The root's place and what it must hold; the root ready, or made when it
# is not. Inside the test command the test command makes it, beside its
# other steps and outside its namespace (a user namespace cannot make one
# that maps more IDs than its own): this waits for that.
prepare() {
    local cache packages
    cache=$(cache_dir)
    rootfs=$cache/trixie-wine10
    packages=$(root_packages)
    marker="mmdebstrap minbase trixie: $packages"
    root_ready && return 0
    if [ -n "${VIRELO_WINE10_ROOT_STATUS:-}" ]; then
        echo "wine10: waiting for the Debian 13 root, which the test command is making (${out#"$root"/}/root.log)"
        while [ ! -s "$VIRELO_WINE10_ROOT_STATUS" ]; do
            if flock -n "$out/root.making" true && [ ! -s "$VIRELO_WINE10_ROOT_STATUS" ]; then
                echo "wine10: the root's maker ended with no exit code: it was killed" >>"$out/root.log"
                break
            fi
            sleep 1
        done
        root_ready && return 0
        # The log that tells why, for the test command's last line.
        [ -z "${VIRELO_CAUSE_FILE:-}" ] || echo "${out#"$root"/}/root.log" >"$VIRELO_CAUSE_FILE"
        echo "wine10: the Debian 13 root could not be made; the end of ${out#"$root"/}/root.log:" >&2
        tail -n 25 "$out/root.log" >&2 || true
        return 1
    fi
    make_root "$cache" "$packages"
}

main() {
    if [ -n "${VIRELO_SKIP_WINE10:-}" ]; then
        echo "wine10: skipped (VIRELO_SKIP_WINE10, tools/test.sh --skip-wine10)"
        return 0
    fi
    prepare
    # build/'s programs: after the default build when one is going.
    "$root/tools/build.sh"
    write_tests
    # The test command on a small machine: not before the UB suites' end.
    if [ -n "${VIRELO_WINE10_AFTER:-}" ] && [ ! -e "$VIRELO_WINE10_AFTER" ]; then
        echo "wine10: waiting for the UB suites to end"
        while [ ! -e "$VIRELO_WINE10_AFTER" ]; do
            sleep 1
        done
    fi
    enter "$rootfs" "$root" "$self" --suites "$@"
}

case "${1:-}" in
-h | --help)
    usage
    ;;
--init)
    shift
    init_inside "$@"
    ;;
--check)
    # For the test command, before it starts anything.
    [ $# -eq 1 ] || { usage >&2 && exit 2; }
    check
    ;;
--make-root)
    # For the test command, beside its steps and outside their namespace;
    # VIRELO_WINE10_ROOT_STATUS then receives the exit code.
    [ $# -eq 1 ] || { usage >&2 && exit 2; }
    if [ -n "${VIRELO_WINE10_ROOT_STATUS:-}" ]; then
        status=$VIRELO_WINE10_ROOT_STATUS
        unset VIRELO_WINE10_ROOT_STATUS
        trap 'echo $? >"$status"' EXIT
        # Its errors in the root's log, which the Wine 10 step shows.
        mkdir -p "$out"
        exec 2>>"$out/root.log"
        errors_in_log=1
    fi
    check
    prepare
    ;;
--in-root)
    # For a maintainer: COMMAND in the root (not a terminal's: it runs as a
    # job of its own), e.g. tools/wine10.sh --in-root wine --version
    shift
    [ $# -gt 0 ] || { usage >&2 && exit 2; }
    prepare
    enter "$rootfs" "$root" "$self" --init "$@"
    ;;
--suites)
    shift
    run_suites "$@"
    ;;
*)
    # Before any work: a typo must not pass as a whole run.
    if ! ctest_args_check "$@"; then
        usage >&2
        exit 2
    fi
    main "$@"
    ;;
esac
