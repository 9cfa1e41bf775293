#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --workflow --preset asan
