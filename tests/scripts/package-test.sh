#!/usr/bin/env bash
# The installer's bytes and the release's signatures, with a key made here:
#   package-test.sh SOURCE_DIR BUILD_DIR
# The installer made twice from the build's exe, from folders with and
# without a blank, in other time zones, from files of other dates, is the
# same bytes, and names the codes of its version and commit. A certificate
# for code signing made for the test, with its key as PKCS#12 with a password
# and as PEM: the build's exe and installer signed as tools/release.sh signs
# them verify against it, carry the time they were given, and are the same
# bytes when signed again; a byte changed in them fails the check.
# tools/release.sh with a wrong password, or a key or password file that is
# not there, says which, and fails before it builds or writes anything.
set -euo pipefail
root=$1
build=$2
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d -t virelo-package.XXXXXX)
at_end rm -rf "$work"

exe=$build/app/Tandrel64.exe
msi=$(echo "$build"/*-win64.msi)
[ -f "$exe" ] && [ -f "$msi" ] || { echo "FAILED: no exe or no installer in $build"; exit 1; }
version=${msi##*/VireloSetting-}
version=${version%-win64.msi}

# Two builds of the installer from copies in two folders, one with a blank,
# dated apart, in two time zones.
make_msi() { # FOLDER TZ COMMIT OUTPUT
    mkdir -p "$1"
    cp "$exe" "$1/Tandrel64.exe"
    cp "$root/res/app.ico" "$root/package/VireloSetting.wxs" "$1/"
    touch -d "@$((RANDOM * 1000))" "$1"/*
    TZ=$2 python3 "$root/package/make-msi.py" --wxs "$1/VireloSetting.wxs" --exe "$1/Tandrel64.exe" \
        --icon "$1/app.ico" --version "$version" --commit "$3" \
        --publisher "Virelo Setting Developers" --epoch 1700000000 --output "$4" >/dev/null
}
make_msi "$work/a" UTC 1234abcd "$work/a.msi"
make_msi "$work/second copy" America/Los_Angeles 1234abcd "$work/b.msi"
if cmp -s "$work/a.msi" "$work/b.msi"; then
    echo "the installer built twice: the same $(stat -c %s "$work/a.msi") bytes"
else
    fail "the installer built twice differs in $(cmp -l "$work/a.msi" "$work/b.msi" | wc -l) bytes"
fi
make_msi "$work/c" UTC 5678ef01 "$work/c.msi"
summary() { msiinfo suminfo "$1" | tr -d '\r'; }
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v p="$2" '$1 == p { print $2 }'; }
revision() { summary "$1" | sed -n 's/^Revision number (UUID): //p'; }
[ "$(summary "$work/a.msi" | sed -n 's/^Created: //p')" = "$(TZ=UTC date -d @1700000000 '+%a %b %e %H:%M:%S %Y')" ] ||
    fail "the installer is not dated its source time: $(summary "$work/a.msi" | grep -E '^(Created|Last saved)')"
echo "codes of commit 1234abcd: product $(property "$work/a.msi" ProductCode), package $(revision "$work/a.msi")"
echo "codes of commit 5678ef01: product $(property "$work/c.msi" ProductCode), package $(revision "$work/c.msi")"
[ "$(property "$work/a.msi" ProductCode)" != "$(property "$work/c.msi" ProductCode)" ] &&
    [ "$(revision "$work/a.msi")" != "$(revision "$work/c.msi")" ] ||
    fail "another commit gave the same product or package code"
[ "$(property "$work/a.msi" ProductVersion)" = "$version" ] ||
    fail "the installer's version is $(property "$work/a.msi" ProductVersion), not $version"

# The throwaway signer: self-signed, for code signing, its key as PEM
# (encrypted) and as PKCS#12, both with the password.
printf 'correct horse\n' >"$work/password"
printf 'wrong horse\n' >"$work/wrong-password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Virelo Setting test signer" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$work/key.pem" -out "$work/cert.pem" -passout "file:$work/password" 2>/dev/null
cat "$work/key.pem" "$work/cert.pem" >"$work/signer.pem"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
    -passin "file:$work/password" -passout fd:3 3<"$work/password"

signed_at=1700000000
sign() { # KEY IN OUT
    (
        export VIRELO_SIGNING_KEY=$1 VIRELO_SIGNING_PASSWORD_FILE=$work/password
        unset VIRELO_TIMESTAMP_URL
        . "$root/package/sign.sh"
        signing_open >/dev/null && signing_sign "$2" "$3" "$signed_at"
        rc=$?
        signing_close
        exit $rc
    ) </dev/null
}
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1; }
# A copy of $1 with the byte at $2 changed.
changed() { python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[int(sys.argv[2])] ^= 0x20; sys.stdout.buffer.write(d)' "$1" "$2"; }
signing_time=$(TZ=UTC date -d "@$signed_at" '+%b %e %H:%M:%S %Y GMT')

for key in signer.p12 signer.pem; do
    for input in "$exe" "$msi"; do
        kind=${input##*.}
        out=$work/signed-${key%.*}.$kind
        if ! sign "$work/$key" "$input" "$out"; then
            fail "$key did not sign the $kind"
            continue
        fi
        said=$(verify "$out") && grep -q '^Signature verification: ok' <<<"$said" ||
            fail "the $kind signed with $key does not verify: $(grep -i -E 'fail|mismatch|error' <<<"$said" | head -n 3)"
        grep -q "Signing time: $signing_time" <<<"$said" ||
            fail "the $kind signed with $key does not carry the time $signing_time: $(grep 'Signing time' <<<"$said")"
        grep -q 'Text description: Virelo Setting$' <<<"$said" ||
            fail "the $kind signed with $key does not carry the program's name: $(grep 'Text description' <<<"$said")"
        sign "$work/$key" "$input" "$out.again" && cmp -s "$out" "$out.again" ||
            fail "the $kind signed again with $key differs"
        # In the exe, a byte of its code; in the installer, one of the text
        # of its tables.
        if [ "$kind" = exe ]; then
            at=$(($(stat -c %s "$input") / 3))
        else
            at=$(grep -a -b -o -m 1 'Virelo Setting Developers' "$out" | head -n 1 | cut -d: -f1)
        fi
        changed "$out" "$at" >"$out.changed"
        if said=$(verify "$out.changed"); then
            fail "the $kind signed with $key verifies with byte $at changed"
        fi
        echo "$kind signed with $key: verified, dated $signing_time, the same when signed again; byte $at changed: $(tail -n 1 <<<"$said")"
    done
done

# A release whose key does not open ends before it builds: nothing in its
# folder, no clone made.
release_refused() { # WHAT EXPECTED-MESSAGE KEY PASSWORD-FILE
    local out=$work/release-${1// /-} rc=0
    VIRELO_SIGNING_KEY=$3 VIRELO_SIGNING_PASSWORD_FILE=$4 timeout 600 "$root/tools/release.sh" "$out" \
        </dev/null >"$work/release.out" 2>&1 || rc=$?
    local said
    said=$(cat "$work/release.out")
    echo "release with $1: exit $rc, \"$(grep -m 1 '^signing:' <<<"$said")\""
    [ $rc -ne 0 ] || fail "the release with $1 did not fail"
    grep -q -F -- "$2" <<<"$said" || fail "the release with $1 does not say \"$2\": $said"
    ! grep -q '^Build 1 of 2' <<<"$said" || fail "the release with $1 built before it failed"
    [ ! -e "$out" ] || fail "the release with $1 left $(find "$out" | head -n 5)"
    ! grep -q -F 'correct horse' <<<"$said" || fail "the release with $1 printed the password"
}
release_refused "a wrong password" "does not open with the password given" \
    "$work/signer.p12" "$work/wrong-password"
release_refused "a wrong PEM password" "does not open with the password given" \
    "$work/signer.pem" "$work/wrong-password"
release_refused "a missing key file" "$work/no-such-key.p12, is not a file" \
    "$work/no-such-key.p12" "$work/password"
release_refused "a missing password file" "$work/no-such-password, is not a file" \
    "$work/signer.p12" "$work/no-such-password"

finish "the installer is the same bytes twice, its signatures verify, and a release whose key will not open writes nothing"
