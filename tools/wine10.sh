#!/usr/bin/env bash
# The suites that drive real windows, run again under Wine 10:
#   tools/wine10.sh [CTEST ARGS]     (also: tools/checks.sh wine10)
# Debian 13's Wine 10 scales a program the way Windows does, where the host's
# Wine 8 lays every program out natively. Once per machine this makes a
# Debian 13 root with Wine 10 in a cache outside the clone; then, in a mount
# and PID namespace of their own (nothing stays mounted or running, whatever
# ends the command), it runs the end-to-end, resilience and picture suites
# and the 144-DPI check against build/'s programs, in build-wine10/ with its
# own prefixes, wineservers, displays and stand-ins. CTEST ARGS go to ctest.
# VIRELO_SKIP_WINE10=1 (tools/test.sh --skip-wine10) skips it all.
#   tools/wine10.sh --in-root COMMAND [ARGS]   COMMAND in the root, the clone
#                                              bound at its own path
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self=$root/tools/wine10.sh
out=$root/build-wine10
. "$root/tools/ctest-args.sh"

usage() {
    cat <<'USAGE'
usage: tools/wine10.sh [CTEST OPTIONS]
       tools/wine10.sh --check
       tools/wine10.sh --in-root COMMAND [ARGS]
USAGE
}

# What the root holds: a Wine run of the tests as on the host, and ctest.
root_packages() {
    echo "$("$root/tools/install-deps.sh" --wine-run) cmake"
}

# Where the root is kept: a machine-wide cache for root, the user's otherwise.
cache_dir() {
    if [ -n "${VIRELO_CACHE_DIR:-}" ]; then
        echo "$VIRELO_CACHE_DIR"
    elif [ "$(id -u)" -eq 0 ]; then
        echo /var/cache/virelo-setting
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/virelo-setting"
    fi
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

# The inside of the namespace, as its first process (PID 1): the root's
# mounts, then COMMAND in the root. Signals are passed on to it; once this
# ends, the kernel ends everything else in the namespace and drops its
# mounts.
init_inside() {
    local rootfs=$1 clone=$2 user=$3
    shift 3
    mount -t proc proc "$rootfs/proc"
    mount --rbind /sys "$rootfs/sys"
    mount --rbind /dev "$rootfs/dev" # dev/pts and dev/shm with it
    mount -t tmpfs -o mode=1777 tmpfs "$rootfs/tmp"
    if [ -n "$clone" ]; then
        # At the same path, so that CTest's absolute paths hold.
        mkdir -p "$rootfs$clone"
        mount --bind "$clone" "$rootfs$clone"
    fi
    local as_user=()
    [ -z "$user" ] || as_user=(--userspec="$user")
    local home=/root
    [ -z "$user" ] || home=/tmp
    chroot "${as_user[@]}" "$rootfs" /usr/bin/env -i \
        PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=$home LANG=C.UTF-8 \
        TERM="${TERM:-dumb}" ${WINEDEBUG:+WINEDEBUG=$WINEDEBUG} "$@" &
    local child=$!
    trap 'kill -TERM $child 2>/dev/null || true' INT TERM HUP
    wait_for_end $child
}

as_root=()
# enter ROOTFS CLONE COMMAND...: COMMAND run in ROOTFS through a namespace
# (CLONE, when not empty, bound at its own path). In a process group of its
# own, so that an interrupt of this command's group reaches it only through
# its first process, which passes it on and waits for COMMAND to clean up.
enter() {
    local rootfs=$1 clone=$2 user=""
    shift 2
    # Files the tests write in the clone stay the user's.
    [ ${#as_root[@]} -eq 0 ] || user="$(id -u):$(id -g)"
    set -m
    "${as_root[@]}" unshare --mount --pid --fork --kill-child \
        "$self" --init "$rootfs" "$clone" "$user" "$@" &
    local pid=$!
    set +m
    trap 'kill -TERM $(cat /proc/$pid/task/$pid/children 2>/dev/null) 2>/dev/null || true' INT TERM HUP
    local rc=0
    wait_for_end $pid || rc=$?
    trap - INT TERM HUP
    return $rc
}

# Makes the root once, under a lock, in a folder of its own that is renamed
# into place only when it is whole: a creation that was interrupted is never
# taken for a root, and the next one starts it again.
ensure_root() {
    local cache=$1 rootfs=$2 packages=$3
    [ "$(cat "$rootfs/.virelo-root" 2>/dev/null)" = "$packages" ] && return 0
    mkdir -p "$cache" "$out"
    local log=$out/root.log
    exec 8>"$cache/trixie-wine10.lock"
    if ! flock -n 8; then
        echo "wine10: waiting for the Debian 13 root that another run is making in $cache"
        flock 8
    fi
    [ "$(cat "$rootfs/.virelo-root" 2>/dev/null)" = "$packages" ] && return 0
    # Whatever is left of an interrupted creation; its namespace took its
    # mounts with it.
    "${as_root[@]}" rm -rf --one-file-system "$cache"/trixie-wine10.new.*
    local new
    new=$(mktemp -d "$cache/trixie-wine10.new.XXXXXX")
    chmod 755 "$new"
    local started=$SECONDS mirror
    mirror=$(host_mirror)
    echo "wine10: making the Debian 13 root with Wine 10 in $rootfs (once per machine; about 2 minutes and 1.5 GB); its output goes to ${log#"$root"/}"
    : >"$log"
    # debootstrap mounts proc and sys in the new root: in a namespace of its
    # own, so that they go with it.
    if ! "${as_root[@]}" unshare --mount --fork --kill-child \
        debootstrap --variant=minbase trixie "$new" ${mirror:+"$mirror"} >>"$log" 2>&1 ||
        ! enter "$new" "" /bin/sh -c "export DEBIAN_FRONTEND=noninteractive
            apt-get update -q && apt-get install -y -q --no-install-recommends $packages &&
            apt-get clean" >>"$log" 2>&1; then
        echo "wine10: making the root failed; the end of ${log#"$root"/}:" >&2
        tail -n 25 "$log" >&2
        return 1
    fi
    echo "$packages" >"$new/.virelo-root"
    if [ -e "$rootfs" ]; then
        # A root of another package list: replaced whole.
        mv -T "$rootfs" "$new.old"
        mv -T "$new" "$rootfs"
        "${as_root[@]}" rm -rf --one-file-system "$new.old"
    else
        mv -T "$new" "$rootfs"
    fi
    echo "wine10: the root is ready in $((SECONDS - started)) s, $(du -sh "$rootfs" | cut -f1)"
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
            # others test the host's scripts.
            grep -v -e '^subdirs(' -e 'run_command_tests' -e 'interrupt_tests' \
                -e 'argument_tests' "$root/build/$dir/CTestTestfile.cmake"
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

# Root, or sudo to become it; says so in one line when there is neither.
check_privilege() {
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then
            as_root=(sudo)
        else
            echo "wine10: making and entering the Debian 13 root needs root or sudo, and this machine has neither; tools/test.sh --skip-wine10 leaves the Wine 10 suites out" >&2
            return 1
        fi
    fi
}

rootfs=""
# Root or sudo, and the root made when the machine has none.
prepare() {
    check_privilege
    local cache packages
    cache=$(cache_dir)
    rootfs=$cache/trixie-wine10
    packages=$(root_packages)
    ensure_root "$cache" "$rootfs" "$packages"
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
    check_privilege
    ;;
--in-root)
    # For a maintainer: COMMAND in the root (not a terminal's: it runs as a
    # job of its own), e.g. tools/wine10.sh --in-root wine --version
    shift
    prepare
    enter "$rootfs" "$root" "$@"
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
