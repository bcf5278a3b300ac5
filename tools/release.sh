#!/usr/bin/env bash
# The release: builds the zip and the installer twice, from two fresh clones
# of this clone's HEAD in two temporary folders, fails if the two builds
# differ in a single byte, and keeps both (each with its .sha256) in
# build/release/ or the folder given.
#
#   tools/release.sh [OUT-DIR]
#
# With a key (VIRELO_SIGNING_KEY, see package/sign.sh) the exe is signed
# before it is packed, and the installer once it is built, both dated the
# commit's time; without one the release is unsigned, and says so. A key
# that does not open fails the release before anything is built.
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
signed=0
if [ -n "${VIRELO_SIGNING_KEY:-}" ]; then
    . "$root/package/sign.sh"
    if ! signing_open; then
        echo "RELEASE FAILED: the signing key cannot be used; nothing was built or written" >&2
        exit 1
    fi
    signed=1
    signing_time=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct "$commit")}
    echo "Signed, dated $(date -u -d "@$signing_time" '+%Y-%m-%d %H:%M:%S UTC')${VIRELO_TIMESTAMP_URL:+ and time-stamped by $VIRELO_TIMESTAMP_URL}"
else
    echo "No signing key (VIRELO_SIGNING_KEY is not set): the release is unsigned"
fi

# Two folders of different names and depths, the second's path with a
# blank, so that a path that leaks into the output shows as a difference.
first=$(mktemp -d -t virelo-release-a.XXXXXX)
second=$(mktemp -d -t virelo-release-b.XXXXXX)
stage=""
cleanup() {
    rm -rf "$first" "$second" ${stage:+"$stage"}
    [ $signed -eq 0 ] || signing_close
}
trap cleanup EXIT
signal_cleanup=cleanup
clones=("$first/src" "$second/clone/Virelo Setting")

# The package target in clone $1 (build $2), its output added to the clone's log.
build_package() {
    local log="$1/release-build.log"
    if ! in_group sh -c 'cd "$1" && cmake --preset default && cmake --build --preset default --target package' \
        sh "$1" >>"$log" 2>&1; then
        log_end "$log" 30 >&2
        echo "RELEASE FAILED: build $2 did not make the package" >&2
        exit 1
    fi
}

# The one file in clone $1's build/ (build $2) that matches $3.
the_one() {
    # shellcheck disable=SC2206 # $3 is a pattern, to be expanded against the build folder
    local found=("$1"/build/$3)
    if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
        echo "RELEASE FAILED: build $2 left ${#found[@]} files $3: ${found[*]}" >&2
        exit 1
    fi
    echo "${found[0]}"
}

# Signs clone $1's exe (build $2) in place, packs it again, and signs the
# installer made of it.
sign_build() {
    local exe="$1/build/app/Tandrel64.exe" msi
    if ! signing_sign "$exe" "$exe.signed" "$signing_time" || ! mv -f -- "$exe.signed" "$exe"; then
        echo "RELEASE FAILED: the exe of build $2 could not be signed" >&2
        exit 1
    fi
    build_package "$1" "$2"
    msi=$(the_one "$1" "$2" '*-win64.msi')
    if ! signing_sign "$msi" "$msi.signed" "$signing_time" || ! mv -f -- "$msi.signed" "$msi"; then
        echo "RELEASE FAILED: the installer of build $2 could not be signed" >&2
        exit 1
    fi
}

# Fails when the two builds' $3 ($1 and $2) differ, saying where.
same_or_fail() {
    cmp -s "$1" "$2" && return 0
    echo "RELEASE FAILED: the two builds of $commit differ: their $3" >&2
    echo "  $1" >&2
    echo "  $2" >&2
    local sizes differing part
    sizes="$(stat -c %s "$1") and $(stat -c %s "$2") bytes"
    differing=$(cmp -l "$1" "$2" 2>/dev/null | wc -l)
    if [ "${1##*.}" = zip ]; then
        echo "  sizes $sizes, $differing bytes differ; by file in the zip:" >&2
        python3 - "$1" "$2" >&2 <<'EOF'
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
    else
        echo "  sizes $sizes, $differing bytes differ; the tables, streams and summary fields that differ:" >&2
        for part in $(msiinfo tables "$1"); do
            cmp -s <(msiinfo export "$1" "$part") <(msiinfo export "$2" "$part") || echo "    table $part" >&2
        done
        for part in $(msiinfo streams "$1"); do
            cmp -s <(msiinfo extract "$1" "$part") <(msiinfo extract "$2" "$part") || echo "    stream $part" >&2
        done
        diff <(msiinfo suminfo "$1") <(msiinfo suminfo "$2") | sed -n 's/^[<>]/    &/p' >&2 || true
    fi
    exit 1
}

packages=()
installers=()
for i in 0 1; do
    dir=${clones[$i]}
    echo "Build $((i + 1)) of 2 in $dir"
    git clone -q --no-checkout "$root" "$dir"
    git -C "$dir" checkout -q --detach "$commit"
    build_package "$dir" $((i + 1))
    packages+=("$(the_one "$dir" $((i + 1)) '*-win64.zip')")
    installers+=("$(the_one "$dir" $((i + 1)) '*-win64.msi')")
done
same_or_fail "${packages[@]}" zips
same_or_fail "${installers[@]}" installers
unsigned_msi=$(sha256sum "${installers[0]}" | cut -d' ' -f1)
echo "The two builds are identical, byte for byte."

if [ $signed -eq 1 ]; then
    # A time stamp is the server's, new at every request: a second build
    # signed too would differ by it.
    builds=(0 1)
    [ -z "${VIRELO_TIMESTAMP_URL:-}" ] || builds=(0)
    for i in "${builds[@]}"; do
        echo "Signing build $((i + 1))"
        sign_build "${clones[$i]}" $((i + 1))
    done
    if [ ${#builds[@]} -eq 2 ]; then
        same_or_fail "${packages[@]}" "signed zips"
        same_or_fail "${installers[@]}" "signed installers"
        echo "The two builds signed are identical, byte for byte."
    fi
    # The exe as packed carries the signature, as does the installer.
    python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("Tandrel64.exe"))' \
        "${packages[0]}" >"$first/packed.exe"
    for file in "$first/packed.exe" "${installers[0]}"; do
        if ! signing_verify "$file"; then
            echo "RELEASE FAILED: a signature made does not verify" >&2
            exit 1
        fi
    done
fi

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
zip_name=$(basename "${packages[0]}")
msi_name=$(basename "${installers[0]}")
(cd "$(dirname "${installers[0]}")" && sha256sum "$msi_name") >"${installers[0]}.sha256"
for file in "${packages[0]}" "${installers[0]}"; do
    if [ "$(cd "$(dirname "$file")" && sha256sum "$(basename "$file")")" != "$(cat "$file.sha256")" ]; then
        echo "RELEASE FAILED: $(basename "$file").sha256 does not match it" >&2
        exit 1
    fi
done

# Into the folder once complete: a release that fails leaves none of its
# files there.
mkdir -p -- "$out"
stage=$(mktemp -d "$out/.release.XXXXXX")
cp -- "${packages[0]}" "${packages[0]}.sha256" "${installers[0]}" "${installers[0]}.sha256" "$stage/"
for file in "$zip_name" "$zip_name.sha256" "$msi_name" "$msi_name.sha256"; do
    mv -f -- "$stage/$file" "$out/$file"
done
if [ $signed -eq 1 ]; then
    echo "Signed: the exe in the zip, and the installer (unsigned, its SHA-256 is $unsigned_msi)."
else
    echo "Unsigned: no signing key was given."
fi
echo "Package:   $out/$zip_name ($(stat -c %s "$out/$zip_name") bytes)"
echo "SHA-256:   $(cut -d' ' -f1 "$out/$zip_name.sha256")"
echo "Installer: $out/$msi_name ($(stat -c %s "$out/$msi_name") bytes)"
echo "SHA-256:   $(cut -d' ' -f1 "$out/$msi_name.sha256")"
