#!/usr/bin/env bash
# The installer under Wine, as an administrator deploys it, in a prefix of
# its own made fresh, with the driver stand-in:
#   installer-test.sh SOURCE_DIR BUILD_DIR
# An installer of a lower version (its exe told apart by a few bytes at its
# end) installed silently, then the build's: one entry in Add or Remove
# Programs after each, of its version, publisher and icon, its exe in
# Program Files\Virelo Setting, a Start menu shortcut to it. The installed
# exe started shows the driver's state. The lower version installed again
# is refused and changes nothing; the same version of another commit
# replaces it. The silent uninstall leaves no file,
# shortcut or registry value of the program: the prefix's files and registry
# are as before the first install, but for what the run of the program and
# Windows Installer's own empty folder and keys add.
set -euo pipefail
root=$1
build=$(cd "$2" && pwd)
work=$build/tests/scripts/installer
export WINEPREFIX=$work/prefix
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
"$root/tools/test-env.sh" down "$WINEPREFIX" "$build" >/dev/null
rm -rf "$work"
mkdir -p "$work"
# The logs stay for a look when something failed.
remove_work_if_passed() { [ $failures -ne 0 ] || rm -rf "$work"; }
at_end remove_work_if_passed
bring_down() { "$root/tools/test-env.sh" down "$WINEPREFIX" "$build" >/dev/null; }
at_end bring_down

msi=$(echo "$build"/*-win64.msi)
[ -f "$msi" ] || { echo "FAILED: no installer in $build"; exit 1; }
version=${msi##*/VireloSetting-}
version=${version%-win64.msi}
# The version below: the first of the three numbers Windows Installer
# compares that can go down does, and those after it are 0.
IFS=. read -r major minor patch _ <<<"$version"
if [ "$patch" -gt 0 ]; then
    older=$major.$minor.$((patch - 1)).0
elif [ "$minor" -gt 0 ]; then
    older=$major.$((minor - 1)).0.0
else
    older=$((major - 1)).0.0.0
fi
# An installer of EXE as VERSION of COMMIT.
make_msi() { # EXE VERSION COMMIT OUTPUT
    python3 "$root/package/make-msi.py" --wxs "$root/package/VireloSetting.wxs" \
        --exe "$1" --icon "$root/res/app.ico" --version "$2" --commit "$3" \
        --publisher "Virelo Setting Developers" --epoch 1700000000 --output "$4" >/dev/null
}
mkdir -p "$work/older"
cp "$build/app/Tandrel64.exe" "$work/older/Tandrel64.exe"
printf 'the older build\n' >>"$work/older/Tandrel64.exe"
make_msi "$work/older/Tandrel64.exe" "$older" older "$work/older.msi"
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }'; }
new_code=$(product_code "$msi")
old_code=$(product_code "$work/older.msi")
upgrade_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F '\t' '$1 == "UpgradeCode" { print $2 }')

"$root/tools/test-env.sh" up "$WINEPREFIX" "$build" >/dev/null
. "$root/tools/wine-env.sh"
# Wine would also put the shortcut in this user's Linux menus.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/Virelo Setting/Tandrel64.exe"
winpath() { echo "Z:${1//\//\\}"; }

# What the prefix holds: its files, and its registry as text.
snapshot() { # NAME
    (cd "$drive_c" && find . -printf '%y %p\n' | sort) >"$work/$1.files"
    wine regedit /E "$(winpath "$work/$1.reg")" </dev/null >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$work/$1.reg" | tr -d '\r' >"$work/$1.txt"
}
# msiexec ARGS, silently, with a log; its exit code (Windows' 1603 is 67 as
# Linux sees it). The seconds it took go to $took.
msiexec() { # LOG ARGS
    local log=$1 rc=0 started
    shift
    started=$(date +%s%N)
    wine msiexec "$@" /qn /l*v "$(winpath "$work/$log.log")" </dev/null >/dev/null 2>&1 || rc=$?
    took=$(awk -v ns=$(($(date +%s%N) - started)) 'BEGIN { printf "%.1f", ns / 1e9 }')
    return $rc
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The Add or Remove Programs entries named Virelo Setting: "CODE VERSION|PUBLISHER".
entries() {
    local key
    for key in $(wine reg query "$uninstall_key" </dev/null 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-F-]*}$'); do
        wine reg query "$uninstall_key\\$key" </dev/null 2>/dev/null | tr -d '\r' | awk -v code="$key" '
            $1 == "DisplayName" { $1 = $2 = ""; sub(/^ +/, ""); name = $0 }
            $1 == "DisplayVersion" { version = $3 }
            $1 == "Publisher" { $1 = $2 = ""; sub(/^ +/, ""); publisher = $0 }
            END { if (name == "Virelo Setting") print code " " version "|" publisher }'
    done
}
# Windows Installer's spelling of a code in its own keys.
packed() {
    python3 -c 'import sys
h = sys.argv[1].strip("{}").replace("-", "")
print((h[7::-1] + h[11:7:-1] + h[15:11:-1] + "".join(h[i + 1] + h[i] for i in range(16, 32, 2))).upper())' "$1"
}
shortcuts() { find "$drive_c" -iname 'Virelo Setting.lnk'; }
hash_of() { sha256sum "$1" 2>/dev/null | cut -d' ' -f1; }
# The installed program: its entries, its exe, its shortcut and its icon.
expect_installed() { # CODE VERSION EXE WHEN
    local listed
    listed=$(entries)
    [ "$listed" = "$1 $2|Virelo Setting Developers" ] ||
        fail "$4: Add or Remove Programs lists \"$listed\", not \"$1 $2|Virelo Setting Developers\""
    [ "$(hash_of "$installed")" = "$(hash_of "$3")" ] ||
        fail "$4: the installed exe is not ${3#"$build"/}"
    local link
    link=$(shortcuts)
    if [ "$(wc -l <<<"$link")" != 1 ] || [ -z "$link" ]; then
        fail "$4: Start menu shortcuts: \"$link\""
    else
        strings -e l "$link" | grep -q -F 'C:\Program Files\Virelo Setting\Tandrel64.exe' ||
            strings "$link" | grep -q -F 'C:\Program Files\Virelo Setting\Tandrel64.exe' ||
            fail "$4: the shortcut does not lead to the installed exe"
    fi
    local icon
    icon=$(wine reg query "HKLM\\Software\\Classes\\Installer\\Products\\$(packed "$1")" /v ProductIcon \
        </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
    [ -n "$icon" ] && cmp -s "$(wine winepath -u "$icon" 2>/dev/null)" "$root/res/app.ico" ||
        fail "$4: the entry's icon \"$icon\" is not the program's"
}

snapshot before
if msiexec older /i "$(winpath "$work/older.msi")"; then
    echo "$older installed in $took s: $(entries)"
    expect_installed "$old_code" "$older" "$work/older/Tandrel64.exe" "after the install of $older"
else
    fail "the install of $older exited $?: the end of $work/older.log: $(tail -n 5 "$work/older.log")"
fi

if msiexec upgrade /i "$(winpath "$msi")"; then
    echo "$version installed over it in $took s: $(entries); shortcut $(shortcuts | sed "s|^$drive_c/||")"
    expect_installed "$new_code" "$version" "$build/app/Tandrel64.exe" "after the upgrade to $version"
else
    fail "the upgrade to $version exited $?: the end of $work/upgrade.log: $(tail -n 5 "$work/upgrade.log")"
fi

# The installed exe, against the stand-in, as the end-to-end test starts it.
if wine "$build/tests/e2e/e2e_tests.exe" --gtest_color=no --gtest_filter=EndToEndTest.StartShowsTheDriversState \
    'C:\Program Files\Virelo Setting\Tandrel64.exe' </dev/null >"$work/started.log" 2>&1; then
    echo "the installed exe started: $(grep -m 1 'OK \]' "$work/started.log")"
else
    fail "the installed exe did not show the driver's state: $(grep -v -E '^\[ *(RUN|=+|-+) *\]' "$work/started.log" | head -n 20)"
fi

rc=0
msiexec downgrade /i "$(winpath "$work/older.msi")" || rc=$?
echo "$older installed over $version: exit $rc, in $took s"
[ $rc -eq $((1603 % 256)) ] || fail "the install of $older over $version exited $rc, not 1603's $((1603 % 256))"
expect_installed "$new_code" "$version" "$build/app/Tandrel64.exe" "after the refused downgrade"
# Wine's silent install says nothing: the message is the one the
# installer carries for Windows' log and its basic interface.
msiinfo export "$work/older.msi" LaunchCondition | grep -q 'A newer version of Virelo Setting is already installed' ||
    fail "the installer carries no message for the refused downgrade"

# A build of another commit of the same version replaces this one.
make_msi "$build/app/Tandrel64.exe" "$version" another "$work/another.msi"
another_code=$(product_code "$work/another.msi")
if msiexec another /i "$(winpath "$work/another.msi")"; then
    echo "$version of another commit installed over it in $took s: $(entries)"
    expect_installed "$another_code" "$version" "$build/app/Tandrel64.exe" "after the install of another commit's $version"
else
    fail "the install of another commit's $version exited $?: the end of $work/another.log: $(tail -n 5 "$work/another.log")"
fi

if msiexec uninstall /x "$(winpath "$work/another.msi")"; then
    echo "uninstalled in $took s: entries \"$(entries)\", shortcuts \"$(shortcuts)\""
else
    fail "the uninstall exited $?: the end of $work/uninstall.log: $(tail -n 5 "$work/uninstall.log")"
fi
snapshot after
# No file comes with the program and stays; the folder of Windows
# Installer's cache may stay, empty, as on Windows.
left=$(comm -13 "$work/before.files" "$work/after.files" | grep -v -x -F 'd ./windows/Installer' || true)
echo "files and folders the uninstall left: ${left:-none}"
[ -z "$left" ] || fail "left after the uninstall: $left"
# Nothing in the registry names the program, its codes or its exe.
names=("Virelo Setting" Tandrel64 "$new_code" "$old_code" "$another_code" "$upgrade_code")
for code in "$new_code" "$old_code" "$another_code" "$upgrade_code" \
    "$(msiinfo export "$msi" Component | tr -d '\r' | awk -F '\t' '$1 == "Program" { print $2 }')"; do
    names+=("$(packed "$code")")
done
before_names=$(grep -i -c -F "${names[@]/#/-e}" "$work/before.txt" || true)
[ "$before_names" = 0 ] || fail "the fresh prefix already names the program $before_names times"
left=$(grep -i -F "${names[@]/#/-e}" "$work/after.txt" || true)
echo "registry lines that name the program, its codes or its exe after the uninstall: ${left:-none}"
[ -z "$left" ] || fail "left in the registry after the uninstall: $(head -n 10 <<<"$left")"

finish "installed, upgraded, started, a downgrade refused, and uninstalled leaving nothing of the program"
