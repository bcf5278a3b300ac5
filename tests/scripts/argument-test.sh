#!/usr/bin/env bash
# Every script checks its arguments:
#   argument-test.sh SOURCE_DIR
# --help prints the usage and exits 0 (every executable file of .ci/,
# bench/, sim/ and tools/); an option that neither the script
# nor (for the test command) ctest knows prints the usage and exits 2,
# before any work. Work is what the tools start: cmake, ctest, apt-get,
# dpkg-query, git, wine, Xvfb, and the namespaces' unshare, setpriv, bwrap
# and mmdebstrap; here each is a stand-in on PATH that notes its call. A
# plain user who cannot install is told the command for root, and asked for
# no password.
set -euo pipefail
root=$1
work=$(mktemp -d -t virelo-args.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

unset VIRELO_CHECKS_BESIDE VIRELO_USE_MY_DISPLAY VIRELO_SKIP_WINE10
mkdir "$work/bin"
for tool in cmake ctest apt-get dpkg-query git wine wineserver Xvfb flock unshare setpriv bwrap mmdebstrap; do
    printf '#!/bin/sh\necho "%s $* [${VIRELO_SKIP_WINE10:-}]" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
# Every package there, for the run that goes as far as ctest.
echo "echo 'install ok installed'" >>"$work/bin/dpkg-query"
chmod +x "$work/bin"/*

# SCRIPT ARGUMENTS | the exit expected | where the usage is expected
cases=(
    "tools/test.sh --bogus|2|err"
    "tools/test.sh --use-my-dispaly|2|err"
    "tools/test.sh -R|2|err"
    "tools/test.sh -R e2e --verbose --skip-wine10 --frobnicate|2|err"
    "tools/run.sh --bogus|2|err"
    "tools/build.sh --bogus|2|err"
    "tools/install-deps.sh --bogus|2|err"
    "tools/release.sh -h|0|out"
    "tools/release.sh --bogus|2|err"
    "tools/release.sh a b|2|err"
    "tools/checks.sh --bogus|2|err"
    "tools/checks.sh tidy --bogus|2|err"
    "tools/checks.sh ub --bogus|2|err"
    "tools/checks.sh wine10 --bogus|2|err"
    "tools/wine10.sh --bogus|2|err"
    "tools/install-deps.sh --wine-run extra|2|err"
    "tools/sim.sh --bogus|2|err"
    "tools/test-env.sh up|2|err"
    "tools/wine-run.sh --bogus x.exe|2|err"
    "tools/wine10.sh --make-root extra|2|err"
    "tools/wine10.sh --in-root|2|err"
    "bench/run.sh --bogus|2|err"
    "bench/run.sh --only everything|2|err"
    "bench/run.sh --no-build build --idle-seconds soon|2|err"
    "bench/with-test-env.sh --bogus|2|err"
    "sim/stand-in.sh --bogus|2|err"
    "sim/stand-in.sh install|2|err"
)
# Every script a user or a maintainer starts answers --help: each one there.
while IFS= read -r script; do
    cases+=("$script --help|0|out")
done < <(cd "$root" && find .ci bench sim tools -type f -perm -u+x ! -name '*.exe' | sed 's|^\./||' | sort)
for entry in "${cases[@]}"; do
    IFS='|' read -r command expected stream <<<"$entry"
    : >"$work/calls"
    rc=0
    # shellcheck disable=SC2086
    (cd "$root" && PATH="$work/bin:$PATH" timeout 60 $command) \
        </dev/null >"$work/out" 2>"$work/err" || rc=$?
    [ $rc -eq "$expected" ] || fail "$command: exit $rc, not $expected; $(cat "$work/out" "$work/err")"
    grep -q -i usage "$work/$stream" || fail "$command: no usage on std$stream: $(cat "$work/$stream")"
    [ "$expected" -eq 0 ] || [ ! -s "$work/calls" ] || fail "$command: work was started: $(cat "$work/calls")"
    echo "$command: exit $rc"
done

# The test command's own options apart (--skip-wine10 sets
# VIRELO_SKIP_WINE10), the rest goes to ctest as given.
: >"$work/calls"
rc=0
(cd "$root" && PATH="$work/bin:$PATH" VIRELO_CHECKS_BESIDE=1 timeout 60 \
    tools/test.sh --skip-wine10 -R 'driver tests' -j 3 --output-on-failure) </dev/null >"$work/out" 2>&1 || rc=$?
ctest_call=$(grep '^ctest ' "$work/calls" || true)
[ "$ctest_call" = "ctest --preset default -R driver tests -j 3 --output-on-failure [1]" ] ||
    fail "tools/test.sh --skip-wine10 -R 'driver tests' ... ran \"$ctest_call\" (exit $rc): $(cat "$work/out")"

# A user who cannot install is told, in one message, the command for root,
# and exits 1, asked for no password it cannot use: with a sudo that does
# not let the user in, and with no sudo at all. Here a plain user's id, and
# every package missing.
mkdir "$work/user" "$work/no-sudo"
printf '#!/bin/sh\ncase "$1" in -u) echo 1000 ;; -un) echo plain ;; *) exec /usr/bin/id "$@" ;; esac\n' >"$work/user/id"
printf '#!/bin/sh\nexit 1\n' >"$work/user/dpkg-query"
cat >"$work/user/sudo" <<EOF
#!/bin/sh
echo "sudo \$*" >>"$work/calls"
[ "\$*" = "-n -v" ] && echo "Sorry, user plain may not run sudo on host." >&2 || echo "sudo: a password is required" >&2
exit 1
EOF
chmod +x "$work/user"/*
# A PATH with every command of the machine's but sudo.
for dir in /usr/local/bin /usr/bin /bin; do
    for tool in "$dir"/*; do
        [ "${tool##*/}" = sudo ] || [ -e "$work/no-sudo/${tool##*/}" ] || ln -s "$tool" "$work/no-sudo/"
    done
done
wine_run=$("$root/tools/install-deps.sh" --wine-run)
for sudo in refusing none; do
    user_path=$work/user:$PATH
    [ $sudo = refusing ] || { rm -f "$work/user/sudo" && user_path=$work/user:$work/no-sudo; }
    : >"$work/calls"
    rc=0
    (cd "$root" && PATH="$user_path" timeout 60 tools/install-deps.sh) </dev/null >"$work/out" 2>"$work/err" || rc=$?
    message=$(cat "$work/out" "$work/err")
    echo "a plain user, sudo $sudo: exit $rc, \"$message\""
    [ $rc -eq 1 ] || fail "a plain user, sudo $sudo: exit $rc, not 1"
    [ "$(wc -l <<<"$message")" -le 2 ] || fail "a plain user, sudo $sudo: more than one message"
    command=$(sed -n 's/^ *As root, run: //p' <<<"$message")
    [[ $command == "apt-get install --no-install-recommends "* ]] ||
        fail "a plain user, sudo $sudo: no apt-get install --no-install-recommends for root"
    for package in $wine_run mmdebstrap; do
        [[ " $command " == *" $package "* ]] || fail "a plain user, sudo $sudo: root's command lacks $package"
    done
    ! grep -v -E '^sudo -n( |$)' "$work/calls" | grep -q . ||
        fail "a plain user, sudo $sudo: sudo was asked to prompt: $(cat "$work/calls")"
done

[ $failures -eq 0 ] || exit 1
echo "every script answered --help and refused an unknown option; a user who cannot install was told root's command"
