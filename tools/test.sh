#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite
# under Wine. Extra arguments go to ctest (e.g. -R driver_tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
cd "$root"
ctest --preset default "$@"
