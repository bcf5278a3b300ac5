#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite
# under Wine. Extra arguments go to ctest (e.g. -R driver_tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default "$@"
