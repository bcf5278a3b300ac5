# shellcheck shell=bash
# Sourced by tools/test.sh and tools/checks.sh: which arguments are ctest's.
# Those of a run of the suites (selection, output, repetition); ctest's
# dashboard, script and build-and-test modes are not the test command's.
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
