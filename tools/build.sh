#!/usr/bin/env bash
# Installs what is missing and builds the default preset; the first half of
# both the run and the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default
