# shellcheck shell=bash
# Sourced by the scripts that run the suites' ctest: which arguments are
# ctest's, and what an interrupted ctest leaves up (suites_down, builds_down,
# stop_on_signal).
# The rules: the arguments are those of a run of the suites (selection,
# output, repetition), never ctest's dashboard, script or build-and-test
# modes. CTest runs no fixture's cleanup on SIGINT or SIGTERM, so whoever
# ends a ctest brings its test environments down.
ctest_valued=" -R --tests-regex -E --exclude-regex -L --label-regex -LE --label-exclude
    -I --tests-information -FA --fixture-exclude-any -FS --fixture-exclude-setup
    -FC --fixture-exclude-cleanup -j --parallel --repeat --repeat-until-fail --timeout
    --stop-time -O --output-log --output-junit --test-output-size-passed
    --test-output-size-failed --test-output-truncation --max-width --test-load
    --resource-spec-file "
ctest_flags=" -V --verbose -VV --extra-verbose --debug --output-on-failure --stop-on-failure
    -Q --quiet --progress -N --show-only -U --union --rerun-failed --schedule-random -F
    --no-label-summary --no-subproject-summary --print-labels "

# True when every argument is one of ctest's, with its value where it takes
# one; otherwise names the first that is not on stderr.
ctest_args_check() {
    local arg
    while [ $# -gt 0 ]; do
        arg=$1
        shift
        case "$arg" in
        -j[0-9]* | --parallel=* | --show-only=* | --no-tests=error | --no-tests=ignore) continue ;;
        --*=*)
            [[ $ctest_valued == *[[:space:]]"${arg%%=*}"[[:space:]]* ]] && continue
            ;;
        *)
            if [[ $ctest_flags == *[[:space:]]"$arg"[[:space:]]* ]]; then
                continue
            fi
            if [[ $ctest_valued == *[[:space:]]"$arg"[[:space:]]* ]]; then
                if [ $# -eq 0 ]; then
                    echo "ctest's $arg needs a value" >&2
                    return 1
                fi
                shift
                continue
            fi
            ;;
        esac
        echo "unknown option: $arg (neither the test command's nor ctest's)" >&2
        return 1
    done
}

# suites_down BUILD PREFIX...: the test environments (tools/test-env.sh) of
# prefixes PREFIX of build folder BUILD down, as test_env_down would have
# brought them; an environment that is not up is no failure.
suites_down() {
    local build=$1 prefix
    shift
    for prefix in "$@"; do
        "$(dirname "${BASH_SOURCE[0]}")/test-env.sh" down "${prefix%/}" "$build" </dev/null || true
    done
}

# builds_down DIR...: the same for build folders DIR, each with its prefix
# DIR/wineprefix.
builds_down() {
    local dir
    for dir in "$@"; do
        suites_down "$dir" "$dir/wineprefix"
    done
}

# The build folders whose test environments a script's steps bring up, and
# signal_cleanup's two ways (tools/signals.sh) to bring them down.
environments=()
stop_on_signal() {
    echo "checks: ended by a signal; the steps and their test environments are stopped" >&2
    [ ${#environments[@]} -eq 0 ] || builds_down "${environments[@]}"
}
# In the test command's namespace, whose starter says the above.
stop_quietly() { builds_down "${environments[@]}"; }
