#!/usr/bin/env bash
# The test command's own guards, in a copy of the clone's tools/ whose
# builds and suites are stand-ins on PATH that note their calls, and whose
# install does nothing:
#   test-command-test.sh SOURCE_DIR BUILD_DIR
# While one test command runs (held in its default build), a second one in
# the same clone is refused with exit 1, names the first (its PID, how to
# end it) and leaves it running, which then passes. A run in which steps
# fail ends with a line that names each failed step with its log, and no
# step that passed.
set -euo pipefail
root=$1
build=$2
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
work=$build/tests/scripts/test-command
clone=$work/clone
fake=$work/bin
rm -rf "$work"
mkdir -p "$clone" "$fake"
cp -a "$root/tools" "$clone/"
# The commands as a user starts them, not as parts of this test command.
unset DISPLAY VIRELO_CHECKS_BESIDE VIRELO_CHECKS_FAILED VIRELO_CAUSE_FILE VIRELO_USE_MY_DISPLAY \
    VIRELO_WINE10_ROOT_STATUS VIRELO_WINE10_AFTER
export VIRELO_SKIP_WINE10=1

# cmake and ctest: a call whose arguments are a line of $fake/fail fails; a
# build waits while $fake/hold is there. cmake --preset clang writes the
# compile commands clang-tidy reads.
for tool in cmake ctest; do
    cat >"$fake/$tool" <<EOF
#!/bin/sh
echo "$tool \$*" >>"$work/calls"
case "\$*" in
"--preset clang")
    # Whole or not at all, as cmake writes it: clang-tidy may read it meanwhile.
    mkdir -p build-clang
    printf '[{\n  "file": "%s/app/Main.cpp",\n}]\n' "\$PWD" >build-clang/compile_commands.json.\$\$
    mv build-clang/compile_commands.json.\$\$ build-clang/compile_commands.json
    ;;
"--build --preset default") while [ -e "$fake/hold" ]; do sleep 0.1; done ;;
esac
if grep -q -x -F -- "$tool \$*" "$fake/fail" 2>/dev/null; then
    echo "error: $tool \$* failed, as this test asked"
    exit 1
fi
EOF
done
# Nothing to install: the machine's package manager is not this test's
# (another install may be going on it).
printf '#!/bin/sh\nexit 0\n' >"$clone/tools/install-deps.sh"
for tool in clang-tidy wine wineserver; do
    printf '#!/bin/sh\nexit 0\n' >"$fake/$tool"
done
chmod +x "$fake"/*
export PATH="$fake:$PATH"

echo "--- a second test command while one runs"
: >"$fake/hold"
: >"$work/calls"
(cd "$clone" && exec setsid tools/test.sh) </dev/null >"$work/first.out" 2>&1 &
first=$!
# The first's group, should this test end before it.
end_first() { ! process_running "$first" || kill -KILL -- "-$first" 2>/dev/null; }
at_end end_first
if ! wait_for 300 grep -q -x -F "cmake --build --preset default" "$work/calls"; then
    fail "the first test command did not reach its default build: $(cat "$work/first.out")"
fi
rc=0
second=$(cd "$clone" && timeout 120 tools/test.sh 2>&1 </dev/null) || rc=$?
echo "the second, exit $rc: $second"
[ $rc -eq 1 ] || fail "the second test command exited $rc, not 1"
grep -q "PID $first\b" <<<"$second" || fail "the refusal does not name the first test command's PID $first"
grep -q "kill -INT $first\b" <<<"$second" || fail "the refusal does not say how to end the first"
process_running "$first" || fail "the first test command ended when the second was refused"
rm -f "$fake/hold"
rc=0
wait_for 300 processes_ended "$first" || fail "the first test command did not end once its build went on"
wait "$first" || rc=$?
echo "the first, exit $rc; its last line: $(tail -n 1 "$work/first.out")"
[ $rc -eq 0 ] || fail "the first test command failed (exit $rc): $(cat "$work/first.out")"

# FAILING CALLS (;) | each step that then fails, with its log (;)
cases=(
    "cmake --build --preset debug --target Tandrel64|debug build (build-debug/check.log)"
    "ctest --preset default;cmake --preset ub|default suites (build/Testing/Temporary/LastTest.log);UB build (build-ub/build.log)"
)
steps=("default build" "default suites" "UB build" "UB suites" "clang-tidy" "clang build" "debug build")
for entry in "${cases[@]}"; do
    IFS='|' read -r calls expected <<<"$entry"
    echo "--- failing: $calls"
    tr ';' '\n' <<<"$calls" >"$fake/fail"
    rc=0
    (cd "$clone" && timeout 300 tools/test.sh) </dev/null >"$work/failing.out" 2>&1 || rc=$?
    last=$(tail -n 1 "$work/failing.out")
    echo "exit $rc; the output:"
    sed 's/^/    /' "$work/failing.out"
    [ $rc -eq 1 ] || fail "$calls: exit $rc, not 1: $(cat "$work/failing.out")"
    named=()
    IFS=';' read -r -a wanted <<<"$expected"
    for step_log in "${wanted[@]}"; do
        step=${step_log% (*} log=${step_log##* (}
        log=${log%)}
        named+=("$step")
        [[ $last == *"$step"* ]] && [[ ${last#*"$step"} == *"$log"* ]] ||
            fail "$calls: the last line does not name $step with $log"
    done
    for step in "${steps[@]}"; do
        [[ " ${named[*]} " == *" $step "* ]] || [[ $last != *"$step"* ]] ||
            fail "$calls: the last line names $step, which passed"
    done
done
rm -f "$fake/fail"

[ $failures -ne 0 ] || rm -rf "$work"
finish "a second test command was refused and named the first; the last line named each failed step with its log"
