#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite
# under Wine. Extra arguments go to ctest (e.g. -R driver_tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Beside the default build and suite: the debug and clang builds, clang-tidy
# and the UB-trapping run (tools/checks.sh); any of them failing fails the command.
[ -n "${VIRELO_CHECKS_BESIDE:-}" ] ||
    exec "$root/tools/checks.sh" beside "$root/tools/test.sh" "$@"
"$root/tools/build.sh"
cd "$root"
ctest --preset default "$@"
