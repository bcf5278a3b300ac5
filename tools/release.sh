#!/usr/bin/env bash
# The release: builds the package twice, from two fresh clones of this
# clone's HEAD in two temporary folders, fails if the two zips differ in a
# single byte, and keeps the package (and its .sha256) in build/release/ or
# the folder given.
#
#   tools/release.sh [OUT-DIR]
#
# Uncommitted changes are not part of a release: it is built from HEAD.
# INT, TERM or HUP ends the builds and removes the temporary clones.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/descriptors.sh
. "$root/tools/descriptors.sh"
usage() { echo "usage: tools/release.sh [OUT-DIR]"; }
case "$#:${1:-}" in
0:) out=$root/build/release ;;
1:-h | 1:--help)
    usage
    exit 0
    ;;
1:-*)
    usage >&2
    exit 2
    ;;
1:*) out=$1 ;;
*)
    usage >&2
    exit 2
    ;;
esac
# A relative folder is the caller's, whatever this script's folder.
out=$(realpath -m -- "$out")

# shellcheck source=tools/signals.sh
. "$root/tools/signals.sh"
# shellcheck source=tools/phase.sh
. "$root/tools/phase.sh"
in_child "$root/tools/install-deps.sh"
commit=$(git -C "$root" rev-parse HEAD)
echo "Release of $(git -C "$root" log -1 --format='%h %s' "$commit")"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "warning: the working tree has uncommitted changes; they are not in the release" >&2
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH from the environment dates the build"
fi

# Two folders of different names and depths, so a path that leaks into the
# output shows as a difference.
first=$(mktemp -d -t virelo-release-a.XXXXXX)
second=$(mktemp -d -t virelo-release-b.XXXXXX)
remove_clones() { rm -rf "$first" "$second"; }
trap remove_clones EXIT
signal_cleanup=remove_clones
clones=("$first/src" "$second/clone/VireloSetting")

packages=()
for i in 0 1; do
    dir=${clones[$i]}
    echo "Build $((i + 1)) of 2 in $dir"
    git clone -q --no-checkout "$root" "$dir"
    git -C "$dir" checkout -q --detach "$commit"
    log="$dir/release-build.log"
    if ! in_group sh -c 'cd "$1" && cmake --preset default && cmake --build --preset default --target package' \
        sh "$dir" >"$log" 2>&1; then
        log_end "$log" 30 >&2
        echo "RELEASE FAILED: build $((i + 1)) did not make the package" >&2
        exit 1
    fi
    found=("$dir"/build/*-win64.zip)
    if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
        echo "RELEASE FAILED: build $((i + 1)) left ${#found[@]} packages: ${found[*]}" >&2
        exit 1
    fi
    packages+=("${found[0]}")
done

# The package holds exactly the exe, the text and the checksums, and the
# checksums are right.
python3 - "${packages[0]}" <<'EOF'
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    if names != ["ReadMe.txt", "SHA256SUMS", "Tandrel64.exe"]:
        sys.exit(f"RELEASE FAILED: the package holds {names}")
    sums = {}
    for line in z.read("SHA256SUMS").decode("ascii").splitlines():
        digest, name = line.split("  ", 1)
        sums[name] = digest
    for name in ("ReadMe.txt", "Tandrel64.exe"):
        if sums.get(name) != hashlib.sha256(z.read(name)).hexdigest():
            sys.exit(f"RELEASE FAILED: SHA256SUMS is wrong for {name}")
EOF

if ! cmp -s "${packages[0]}" "${packages[1]}"; then
    echo "RELEASE FAILED: the two builds of $commit differ" >&2
    echo "  ${packages[0]}" >&2
    echo "  ${packages[1]}" >&2
    sizes="$(stat -c %s "${packages[0]}") and $(stat -c %s "${packages[1]}") bytes"
    differing=$(cmp -l "${packages[0]}" "${packages[1]}" 2>/dev/null | wc -l)
    echo "  sizes $sizes, $differing bytes differ; by file in the zip:" >&2
    python3 - "${packages[@]}" >&2 <<'EOF'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
for info in a.infolist():
    other = b.getinfo(info.filename) if info.filename in b.namelist() else None
    if other is None:
        print(f"    {info.filename}: only in the first")
    elif a.read(info.filename) != b.read(info.filename):
        print(f"    {info.filename}: the contents differ")
    elif (info.date_time, info.extra, info.external_attr) != (
        other.date_time, other.extra, other.external_attr):
        print(f"    {info.filename}: the entry's date, extra fields or mode differ")
if [i.filename for i in a.infolist()] != [i.filename for i in b.infolist()]:
    print("    the entries come in another order")
EOF
    exit 1
fi

name=$(basename "${packages[0]}")
mkdir -p -- "$out"
cp -- "${packages[0]}" "${packages[0]}.sha256" "$out/"
sha=$(sha256sum "$out/$name" | cut -d' ' -f1)
if [ "$sha  $name" != "$(cat "$out/$name.sha256")" ]; then
    echo "RELEASE FAILED: $name.sha256 does not match the package" >&2
    exit 1
fi
echo "The two builds are identical, byte for byte ($(stat -c %s "$out/$name") bytes)."
echo "Package: $out/$name"
echo "SHA-256: $sha"
