#!/usr/bin/env bash
# Prefixes made from the template share its Wine files and nothing else:
#   prefix-test.sh SOURCE_DIR
# Two prefixes from a template of the test's own: Wine's libraries are one
# file with the template's, the registry and the ini files are each
# prefix's own, and a key written in one prefix is in neither the other nor
# the template. A prefix made from the template of another Wine is made
# anew. A template on another file system is not used: the prefix is
# wineboot's own.
set -euo pipefail
root=$1
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d -t virelo-prefix.XXXXXX)
far=""
export VIRELO_PREFIX_TEMPLATES=$work/templates
ensure() { WINEPREFIX=$1 bash -c '. "$0/tools/wine-env.sh" && . "$0/tools/proc.sh" && wine_prefix_ensure' "$root"; }
stop() { WINEPREFIX=$1 bash -c '. "$0/tools/wine-env.sh" && . "$0/tools/proc.sh" && wine_prefix_stop "$WINEPREFIX"' "$root"; }
cleanup() {
    local p
    for p in "$work"/a "$work"/b "$work"/templates/prefix-* ${far:+"$far"/p}; do
        [ -d "$p" ] && stop "$p" >/dev/null 2>&1 || true
    done
    rm -rf "$work" ${far:+"$far"}
}
at_end cleanup

inode() { stat -c %i "$1"; }
lib=drive_c/windows/system32/kernel32.dll

ensure "$work/a"
ensure "$work/b"
template=$(find "$work/templates" -mindepth 1 -maxdepth 1 -type d -name 'prefix-*')
[ -n "$template" ] && [ -f "$template/system.reg" ] || fail "no template was made: $(ls -A "$work/templates")"
for file in "$lib" drive_c/windows/system32/services.exe; do
    [ "$(inode "$work/a/$file")" = "$(inode "$template/$file")" ] &&
        [ "$(inode "$work/b/$file")" = "$(inode "$template/$file")" ] ||
        fail "$file is not the template's in both prefixes"
done
for file in system.reg user.reg drive_c/windows/win.ini; do
    [ "$(inode "$work/a/$file")" != "$(inode "$template/$file")" ] &&
        [ "$(inode "$work/b/$file")" != "$(inode "$template/$file")" ] &&
        [ "$(inode "$work/a/$file")" != "$(inode "$work/b/$file")" ] ||
        fail "$file is shared between prefixes"
done

# A key written through a's own server, which saves it as it ends.
WINEPREFIX=$work/a bash -c '. "$0/tools/wine-env.sh" &&
    wine reg add "HKCU\\Software\\VireloPrefixTest" /v Mark /d a /f' "$root" </dev/null >/dev/null 2>&1 ||
    fail "wine reg add in a failed"
stop "$work/a"
grep -q VireloPrefixTest "$work/a/user.reg" || fail "the key is not in a's registry"
for other in "$work/b" "$template"; do
    ! grep -q VireloPrefixTest "$other/user.reg" || fail "the key written in a is in $other"
done

# a as if made from the template of an earlier Wine: made anew, not
# updated in place through the links.
echo "prefix-wine-7.0-1" >"$work/a/virelo-template"
ensure "$work/a"
[ "$(cat "$work/a/virelo-template")" = "${template##*/}" ] || fail "a was not made anew from this Wine's template"
! grep -q VireloPrefixTest "$work/a/user.reg" || fail "a kept its registry from the earlier Wine"
[ "$(inode "$work/a/$lib")" = "$(inode "$template/$lib")" ] || fail "a made anew does not share $lib"

# The template where no link can reach (a prefix in /dev/shm, a file system
# of its own): the prefix is wineboot's own, and links to nothing.
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" != "$(stat -f -c %T "$work")" ]; then
    far=$(mktemp -d /dev/shm/virelo-prefix.XXXXXX)
    ensure "$far/p"
    [ -f "$far/p/system.reg" ] || fail "no prefix was made on another file system"
    [ "$(stat -c %h "$far/p/$lib")" = 1 ] || fail "$far/p/$lib has $(stat -c %h "$far/p/$lib") links"
    [ ! -e "$far/p/virelo-template" ] || fail "$far/p names a template it cannot share"
fi
[ "$(find "$work/templates" -mindepth 1 -maxdepth 1 -type d | wc -l)" = 1 ] ||
    fail "templates left: $(ls -A "$work/templates")"

finish "the prefixes share the template's Wine files and nothing else"
