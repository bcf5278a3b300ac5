#!/usr/bin/env bash
# The commands take nothing from how they were started:
#   start-test.sh SOURCE_DIR BUILD_DIR
# The Wine 10 root is made (tools/wine10.sh --make-root, in a cache of the
# test's own) by a caller that left descriptors 3 to 9 open, as make's
# jobserver, an IDE's terminal or a CI runner may, with HOME and TMPDIR
# empty folders of the test's own: it must be made, and both folders must
# hold nothing afterwards. Skipped (exit 77) where the root cannot be made
# (tools/wine10.sh --check says why), in the test command of a user other
# than root (whose user namespace cannot map the root's IDs), and with
# --skip-wine10. It makes a root of its own (about a minute, and 1.5 GB
# until it ends).
set -euo pipefail
root=$1
build=$2
work=$build/tests/scripts/start
if [ -n "${VIRELO_SKIP_WINE10:-}" ]; then
    echo "the Wine 10 suites are left out (--skip-wine10)"
    exit 77
fi
if ! why=$("$root/tools/wine10.sh" --check 2>&1); then
    echo "$why"
    exit 77
fi
# The test command of a user other than root runs its steps in a user
# namespace that maps only that user, where no root can be made (it maps
# the user's subordinate IDs): it makes the user's root itself, outside.
if [ "$(awk '{ n += $3 } END { print n }' /proc/self/uid_map)" = 1 ]; then
    echo "in a user namespace that maps only $(id -un): the test command makes this user's root outside it, with the descriptors it was started with"
    exit 77
fi
# What an earlier run left, some of it owned by the root's system users.
[ ! -d "$work" ] || unshare --map-root-user --map-auto rm -rf "$work" 2>/dev/null || rm -rf "$work"
mkdir -p "$work/home" "$work/tmp"
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# The tools in a folder of their own, so that the making's log is not the
# clone's (build-wine10/root.log of the test command's own root).
mkdir -p "$work/clone"
cp -a "$root/tools" "$work/clone/"
rc=0
(
    exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null 7</dev/null 8</dev/null 9</dev/null
    unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR
    HOME=$work/home TMPDIR=$work/tmp VIRELO_CACHE_DIR=$work/cache exec "$work/clone/tools/wine10.sh" --make-root
) </dev/null >"$work/make-root.out" 2>&1 || rc=$?
echo "tools/wine10.sh --make-root with descriptors 3 to 9 open: exit $rc"
sed 's/^/    /' "$work/make-root.out"
if [ $rc -ne 0 ]; then
    fail "the root's making failed with descriptors 3 to 9 open; the end of its log:"
    tail -n 20 "$work/clone/build-wine10/root.log" 2>/dev/null | sed 's/^/    /'
fi
[ -f "$work/cache/trixie-wine10/.virelo-root" ] || fail "no root was made in $work/cache"
left=$(find "$work/home" "$work/tmp" -mindepth 1 | head -n 20)
[ -z "$left" ] || fail "left in the home or the temporary folder: $left"

[ $failures -eq 0 ] || exit 1
# The root is the test's own: its files are the user's (rm -rf removes them).
rm -rf "$work"
echo "the root was made with descriptors 3 to 9 open, and nothing was left in HOME or TMPDIR"
