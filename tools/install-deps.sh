#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: does nothing when everything is there. The package manager's
# output goes to build/install-deps.log; the terminal gets one line a phase.
#   tools/install-deps.sh
#   tools/install-deps.sh --wine-run   prints what a Wine run of the tests needs
# An install that was interrupted (dpkg left half done) is finished first,
# in the same privileged step as the update of the package lists. INT, TERM
# or HUP ends apt-get and this script; the next run finishes what it left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/descriptors.sh
. "$root/tools/descriptors.sh"
# shellcheck source=tools/proc.sh
. "$root/tools/proc.sh"
usage() { echo "usage: tools/install-deps.sh [--wine-run]"; }
case "$#:${1:-}" in
0: | 1:--wine-run) ;;
1:-h | 1:--help)
    usage
    exit 0
    ;;
*)
    usage >&2
    exit 2
    ;;
esac

# Installed without recommended packages, so everything used is named here.
# What a Wine run of the tests needs, here and in the Wine 10 root of
# tools/wine10.sh (tools/install-deps.sh --wine-run prints it).
wine_run_packages=(
    # Wine, 64-bit only, with its own fonts (Tahoma, Marlett for the
    # caption buttons) and the X libraries its display driver loads
    wine wine64 fonts-wine
    libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxfixes3
    libxxf86vm1
    # the virtual display, and the pictures of the window
    xvfb xauth x11-utils imagemagick
)
packages=(
    # the build: CMake, the mingw-w64 cross compilers (their headers carry
    # the DDK the stand-in driver builds against), GoogleTest's sources
    cmake make python3
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    googletest clang-format
    # the second compiler and its linker, and the static analysis of the
    # code and of the scripts
    clang lld clang-tidy shellcheck
    "${wine_run_packages[@]}"
    # the installer (wixl, and msiinfo to read one) and the signature
    wixl msitools osslsigncode openssl
    # the Debian 13 root the suites also run in, with Wine 10 (tools/wine10.sh):
    # made and entered as whoever runs the command, in namespaces of their own
    mmdebstrap uidmap bubblewrap
)
if [ "${1:-}" = --wine-run ]; then
    echo "${wine_run_packages[*]}"
    exit 0
fi
# Whoever started this may end first, by any signal, kill -9 included: the
# kernel then sends this USR1 (its parent's death signal), and this ends its
# password prompt if one is up, and itself, without a word. An install that
# runs is root's and goes on, writing to its log only; the next run waits
# for it.
if [ -z "${VIRELO_INSTALL_WATCHED:-}" ]; then
    VIRELO_INSTALL_WATCHED=1 exec setpriv --pdeathsig USR1 -- "$0" "$@"
fi
apt_options=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)

missing_packages() {
    missing=()
    local p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
}

# "PID COMMAND" of the process that holds a lock of the package manager;
# nothing while it is free. /proc/locks names the holder of every such lock
# to any user, where the lock files are root's.
package_manager_busy() {
    local file inode pid
    for file in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
        /var/cache/apt/archives/lock; do
        inode=$(stat -c %i "$file" 2>/dev/null) || continue
        # "1: POSIX ADVISORY WRITE PID MAJOR:MINOR:INODE ..."; "->" marks a waiter.
        pid=$(awk -v i="$inode" '$2 != "->" { n = split($6, d, ":"); if (d[n] == i && $5 > 0) { print $5; exit } }' /proc/locks)
        if [ -n "$pid" ]; then
            echo "$pid $(process_args "$pid")"
            return 0
        fi
    done
}

missing_packages
busy=$(package_manager_busy)
if [ -n "$busy" ]; then
    # Another install's half-done packages are not ours to finish.
    [ ${#missing[@]} -ne 0 ] || exit 0
    echo "set-up: an install is still running (PID ${busy%% *}: ${busy#* }); waiting for it to end"
    while [ -n "$(package_manager_busy)" ]; do
        sleep 1
    done
    missing_packages
fi
# dpkg's own record of an install it did not finish: packages left unpacked
# or half configured, or its journal of changes not yet applied.
interrupted=""
if [ -n "$(dpkg --audit 2>/dev/null)" ] || compgen -G '/var/lib/dpkg/updates/[0-9]*' >/dev/null; then
    interrupted=1
fi
[ ${#missing[@]} -eq 0 ] && [ -z "$interrupted" ] && exit 0

export DEBIAN_FRONTEND=noninteractive LC_ALL=C
mkdir -p "$root/build"
log="$root/build/install-deps.log"
: >"$log"
started=$SECONDS
# shellcheck source=tools/signals.sh
. "$root/tools/signals.sh"
prompting=0
caller_gone() {
    [ $prompting -eq 0 ] || end_steps
    trap - EXIT
    exit 1
}
trap caller_gone USR1

# Root's way to the packages, for a user who cannot take it: one message
# with the command, exit 1.
cannot_install() {
    local command="apt-get install --no-install-recommends ${missing[*]}"
    [ ${#missing[@]} -ne 0 ] || command="apt-get install -f"
    [ -z "$interrupted" ] || command="dpkg --configure -a && $command"
    {
        echo "set-up: the build and the tests need Debian packages that $(id -un) cannot install: $1."
        echo "  As root, run: $command"
    } >&2
    exit 1
}

# apt-get as root: itself when this is root, else through sudo, which is
# never left to ask for a password it cannot use. sudo -n where it needs
# none; for a user whom sudo lets in with a password, that password asked
# once, here, before any phase, on the terminal, and every phase then
# through sudo -n. A user whom sudo refuses, or who has no sudo or no
# terminal to type the password on, is told what root can run.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || cannot_install "sudo is not installed, and only root installs packages"
    sudo="sudo -n"
    if ! sudo -n true 2>/dev/null; then
        # (Among what else it says: a machine without its own name in
        # /etc/hosts makes it say that too.)
        refusal=$(sudo -n -v 2>&1 | grep 'may not run sudo') || true
        if [ -n "$refusal" ]; then
            cannot_install "sudo does not let $(id -un) run commands as root here (${refusal%.})"
        elif ! { : </dev/tty; } 2>/dev/null; then
            cannot_install "sudo asks for $(id -un)'s password, and there is no terminal to type it on"
        fi
        echo "set-up: installing needs root: sudo asks for $(id -un)'s password, once"
        # Its prompt on the terminal, its complaints in the log: what it says
        # when it is ended at the prompt has no one to read it.
        prompting=1
        in_child sudo -v 2>>"$log" || cannot_install "sudo did not take the password (build/install-deps.log)"
        prompting=0
    fi
fi

# After a phase's failure and its log: what may have caused it.
install_hint() {
    busy=$(package_manager_busy)
    if [ -n "$busy" ]; then
        echo "set-up: another install started meanwhile and is still running (PID ${busy%% *}: ${busy#* }); run this again once it has ended"
    elif [ -n "$interrupted" ]; then
        echo "set-up: an earlier install was left half done; finish it with:"
        echo "  ${sudo:+sudo }dpkg --configure -a && ${sudo:+sudo }apt-get install -f"
    fi
}
# shellcheck source=tools/phase.sh
. "$root/tools/phase.sh"
phase_who=set-up phase_log=$log phase_runner=in_child phase_failed=install_hint

if [ ${#missing[@]} -ne 0 ]; then
    echo "set-up: the build and the tests need Debian packages that are missing:"
    echo "  ${missing[*]}"
fi
echo "set-up: apt-get runs${sudo:+ through sudo}; its output goes to build/install-deps.log"
if [ -n "$interrupted" ]; then
    # dpkg first: apt-get refuses to work until it has finished.
    phase "finishing the install that was interrupted (dpkg --configure -a), updating the package lists" \
        $sudo sh -c 'dpkg --configure -a && apt-get update -q'
    apt_options+=(--fix-broken)
else
    phase "updating the package lists" $sudo apt-get update -q
fi

# What apt-get would do, as it says it before asking (a dry run answers no).
plan=$($sudo apt-get install --assume-no "${apt_options[@]:1}" "${missing[@]}" 2>&1 || true)
echo "$plan" >>"$log"
count=$(echo "$plan" | sed -n 's/^\([0-9]*\) upgraded, \([0-9]*\) newly installed.*/\1 \2/p')
upgraded=${count% *}
installed=${count#* }
[ "$upgraded" != 0 ] || upgraded=""
download=$(echo "$plan" | sed -n 's/^Need to get \([^ ]* [kMG]*B\).*/\1/p' | head -n 1)
disk=$(echo "$plan" | sed -n 's/^After this operation, \([^ ]* [kMG]*B\) of additional.*/\1/p')
echo "set-up: ${installed:-?} packages to install${upgraded:+ and $upgraded to upgrade}," \
    "${download:-an unknown amount} to download, ${disk:-some} of disk;" \
    "under a minute from a fast mirror; over a slower link, the download is most of it"
phase "downloading and installing (the longest part)" \
    $sudo apt-get install "${apt_options[@]}" "${missing[@]}"
echo "set-up: done in $((SECONDS - started)) s"
