#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine against the driver stand-in and
# prints each figure with its floor, target and verdict:
#   bench/run.sh [--no-build] [BUILD_DIR] [--only FIGURE] [--idle-seconds N]
# BUILD_DIR defaults to build/. --only (one figure) and --idle-seconds go to
# virelo_bench; anything else is refused before any work. Each verdict reads
# a figure against the least the same steps cost when done plainly, so exit
# code 1 means a regression; the ratios to the bare requests are printed for
# information.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/descriptors.sh"
usage() {
    cat <<'USAGE'
usage: bench/run.sh [--no-build] [BUILD_DIR] [--only refresh|click|footprint|startup|idle|size]
                    [--idle-seconds N]
USAGE
}
build_first=1
build=$root/build
figures=()
# Before any work: a typo must not cost a build and a run of every figure.
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help)
        usage
        exit 0
        ;;
    --no-build) build_first=0 ;;
    --only)
        case "${2:-}" in refresh | click | footprint | startup | idle | size) ;; *)
            usage >&2
            exit 2
            ;;
        esac
        figures+=("$1" "$2")
        shift
        ;;
    --idle-seconds)
        case "${2:-}" in '' | *[!0-9]*)
            usage >&2
            exit 2
            ;;
        esac
        figures+=("$1" "$2")
        shift
        ;;
    -*)
        usage >&2
        exit 2
        ;;
    *)
        if [ ! -d "$1" ]; then
            echo "bench/run.sh: no build folder $1" >&2
            usage >&2
            exit 2
        fi
        build=$1
        ;;
    esac
    shift
done
build=$(cd "$build" && pwd)
if [ $build_first -eq 1 ]; then
    cmake --build "$build" --target virelo_bench bench_dialog bench_startup_floor Tandrel64 vsimctl \
        virelo_sim_driver desktop_keeper
fi
exec "$root/bench/with-test-env.sh" "$build" \
    "$root/tools/wine-run.sh" --prefix "$build/wineprefix" "$build/bench/as-program/Tandrel64.exe" \
    --app "$build/app/Tandrel64.exe" --floor-dialog "$build/bench/bench_dialog.exe" \
    --floor-startup "$build/bench/bench_startup_floor.exe" "${figures[@]}"
