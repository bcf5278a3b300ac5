#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine against the driver stand-in and
# prints each figure with its floor, target and verdict:
#   bench/run.sh [--no-build] [BUILD_DIR] [virelo_bench options...]
# BUILD_DIR defaults to build/. Options such as --only refresh or
# --idle-seconds 10 go to virelo_bench. Each verdict reads a figure against
# the least the same steps cost when done plainly, so exit code 1 means a
# regression; the ratios to the bare requests are printed for information.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_first=1
if [ "${1:-}" = "--no-build" ]; then
    build_first=0
    shift
fi
build=$root/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)
if [ $build_first -eq 1 ]; then
    cmake --build "$build" --target virelo_bench bench_dialog bench_startup_floor Tandrel64 vsimctl \
        virelo_sim_driver desktop_keeper
fi
exec "$root/bench/with-test-env.sh" "$build" \
    "$root/tools/wine-run.sh" --prefix "$build/wineprefix" "$build/bench/as-program/Tandrel64.exe" \
    --app "$build/app/Tandrel64.exe" --floor-dialog "$build/bench/bench_dialog.exe" \
    --floor-startup "$build/bench/bench_startup_floor.exe" "$@"
