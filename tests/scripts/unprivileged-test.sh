#!/usr/bin/env bash
# The Wine 10 root as a user without root or sudo makes and enters it:
#   unprivileged-test.sh SOURCE_DIR BUILD_DIR
# Run as root (as CI runs the test command), the test command itself takes
# root's way; this takes the other. An account of the test's own, which
# exists only in a mount namespace of this test (/etc there is a copy with
# the account and its subordinate IDs added, so the machine's own /etc is
# never changed, whatever ends the test), makes the root in its own cache
# (tools/wine10.sh --make-root), which must then be wholly its own; runs the
# picture suite in it under Wine 10 (tools/wine10.sh --in-root); and removes
# the cache with rm -rf, as docs/testing.md says; and, with user namespaces off,
# hears so in one line that names --skip-wine10. The clone is seen there at
# /mnt/clone, a place any user can reach, with the account's own
# build-wine10/ over the clone's. Skipped (exit 77) when not run as root,
# where the test command takes this way itself, with --skip-wine10, and
# where the machine refuses users other than root this way.
set -euo pipefail
if [ "${1:-}" = --in-namespace ]; then
    shift
    mode=inside
else
    mode=outside
fi
root=$1
build=$2
work=$build/tests/scripts/unprivileged
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

if [ $mode = outside ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "not run as root: the test command as this user makes and enters the root this way itself"
        exit 77
    fi
    if [ -n "${VIRELO_SKIP_WINE10:-}" ]; then
        echo "the Wine 10 suites are left out (--skip-wine10)"
        exit 77
    fi
    case "$build/" in "$root"/*) ;; *)
        echo "FAILED: the build folder $build is not in the clone $root"
        exit 1
        ;;
    esac
    # What an earlier run left (a root of its account's among it).
    rm -rf "$work"
    mkdir -p "$work"
    # An account no one has, and subordinate IDs no one has.
    uid=60100
    while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
        uid=$((uid + 1))
    done
    name=virelo-test-$uid
    # Where the machine itself refuses a user other than root what the
    # root's making needs, there is no such way to show: the test command
    # run as such a user says so in its first line.
    if ! refusal=$(setpriv --reuid="$uid" --regid="$uid" --clear-groups -- unshare --user true 2>&1); then
        echo "this machine gives a user other than root no user namespace ($refusal)"
        exit 77
    fi
    if grep -q '^NoNewPrivs:[[:space:]]*1' /proc/self/status; then
        echo "this test runs with no_new_privs: newuidmap cannot map an account's subordinate IDs"
        exit 77
    fi
    first=$(awk -F: '$2 + $3 > m { m = $2 + $3 } END { print (m > 100000 ? m : 100000) }' \
        /etc/subuid /etc/subgid 2>/dev/null || echo 100000)
    cp -a /etc "$work/etc"
    echo "$name:x:$uid:$uid::/mnt/clone/${work#"$root"/}/user/home:/bin/sh" >>"$work/etc/passwd"
    echo "$name:x:$uid:" >>"$work/etc/group"
    echo "$name:$first:65536" >>"$work/etc/subuid"
    echo "$name:$first:65536" >>"$work/etc/subgid"
    mkdir -p "$work/user/home" "$work/user/build-wine10"
    chown -R "$uid:$uid" "$work/user"
    before=$(sha256sum /etc/passwd /etc/group /etc/subuid /etc/subgid 2>/dev/null || true)
    rc=0
    unshare --mount --propagation private -- "$0" --in-namespace "$root" "$build" "$uid" || rc=$?
    after=$(sha256sum /etc/passwd /etc/group /etc/subuid /etc/subgid 2>/dev/null || true)
    [ "$before" = "$after" ] || { echo "FAILED: the machine's /etc changed"; rc=1; }
    # Nothing of the account is left running.
    left=$(awk -v u="$uid" '/^Uid:/ && $2 == u { print FILENAME }' /proc/[0-9]*/status 2>/dev/null || true)
    [ -z "$left" ] || { echo "FAILED: processes of the account are left: $left"; rc=1; }
    [ $rc -ne 0 ] || rm -rf "$work"
    exit $rc
fi

uid=$3
# The account's view: /etc with it, and the clone where it can reach it.
mount --bind "$work/etc" /etc
mount -t tmpfs -o mode=755 tmpfs /mnt
mkdir /mnt/clone
mount --rbind "$root" /mnt/clone
mkdir -p /mnt/clone/build-wine10
mount --bind "$work/user/build-wine10" /mnt/clone/build-wine10
clone=/mnt/clone
user=$clone/${work#"$root"/}/user
ubuild=$clone/${build#"$root"/}
as_user() {
    setpriv --reuid="$uid" --regid="$uid" --clear-groups -- env -i HOME="$user/home" \
        PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 "$@"
}

echo "--- the root, made as $(as_user id -un) (uid $uid)"
rc=0
as_user "$clone/tools/wine10.sh" --make-root || rc=$?
[ $rc -eq 0 ] || fail "tools/wine10.sh --make-root exited $rc; the end of its log: $(tail -n 20 "$user/build-wine10/root.log" 2>/dev/null)"
cache=$user/home/.cache/virelo-setting
if [ $rc -eq 0 ]; then
    foreign=$(find "$cache" \( ! -user "$uid" -o ! -group "$uid" \) -printf '%u:%g %p\n' | head -n 5)
    [ -z "$foreign" ] || fail "files of the root are not the account's: $foreign"

    echo "--- the picture suite in the root"
    prefix=$user/wineprefix
    rc=0
    out=$(as_user "$clone/tools/wine10.sh" --in-root sh -c '
        wine --version 2>/dev/null
        export WINEPREFIX=$1
        "$2/tools/test-env.sh" up "$WINEPREFIX" "$3" || exit 1
        rc=0
        "$2/tests/scripts/shot-test.sh" "$2" "$3" "$WINEPREFIX" || rc=$?
        "$2/tools/test-env.sh" down "$WINEPREFIX" "$3" || rc=1
        exit $rc' sh "$prefix" "$clone" "$ubuild" 2>&1) || rc=$?
    echo "$out"
    [ $rc -eq 0 ] || fail "the picture suite in the root, as the account, exited $rc"
    grep -q '^wine-10\.' <<<"$out" || fail "the root's Wine is not Wine 10: $(head -n 1 <<<"$out")"
fi

echo "--- the cache removed as docs/testing.md says"
rc=0
as_user rm -rf "$cache" || rc=$?
[ $rc -eq 0 ] && [ ! -e "$cache" ] || fail "rm -rf of the cache, as the account that made it: exit $rc"

echo "--- user namespaces off"
# The account in a user namespace where none may be made, as on a machine
# with user.max_user_namespaces = 0. The namespace's root sets that once the
# IDs are mapped (its first program ran unmapped and so lost its rights:
# hence the second sh), then becomes the account.
go=$work/namespace-mapped
rm -f "$go"
mkfifo "$go"
unshare --user --setgroups allow -- sh -c 'read -r _ <"$1"; exec sh -c "$2" sh "$3" "$4" "$5" "$6"' \
    sh "$go" 'echo 0 >/proc/sys/user/max_user_namespaces || exit 9
        exec setpriv --reuid="$1" --regid="$1" --clear-groups -- env -i HOME="$2" \
            PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 "$3" "$4"' \
    "$uid" "$user/home" "$clone/tools/wine10.sh" --check >"$work/userns-off.out" 2>&1 &
off=$!
# Opened both ways, the pipe's end never blocks, even if unshare fails.
exec {mapped}<>"$go"
own=$(readlink /proc/self/ns/user)
for _ in $(seq 600); do
    kill -0 "$off" 2>/dev/null || break
    [ "$(readlink "/proc/$off/ns/user")" = "$own" ] || break
    sleep 0.1
done
# Each map in one write, the only way the kernel takes one (the shell's
# echo writes line by line).
map() {
    printf '0 0 1\n%s %s 1\n' "$uid" "$uid" | dd of="/proc/$off/$1" bs=4096 iflag=fullblock status=none
}
rc=0
map uid_map && map gid_map || rc=$?
echo >&$mapped
wait $off || rc=$?
exec {mapped}>&-
out=$(cat "$work/userns-off.out")
echo "$out"
if [ $rc -eq 0 ] || [ $rc -eq 9 ] || [ "$(wc -l <<<"$out")" -ne 1 ] ||
    [[ $out != *"user namespaces are off"* ]] || [[ $out != *--skip-wine10* ]]; then
    fail "with user namespaces off, the check exited $rc and said: $out"
fi

[ $failures -eq 0 ] || exit 1
echo "the account made the root, ran the picture suite in it, removed it, and was told in one line when user namespaces are off"
