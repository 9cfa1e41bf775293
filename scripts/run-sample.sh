#!/usr/bin/env bash
# Installs what is missing, builds the module and cali-center, and runs the
# built-in sample inside the build folder, so that the clone stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter cali-center
cd build
bin/cali-center --verbose "$@"
