#!/usr/bin/env bash
# Installs what is missing, builds with ThreadSanitizer and runs the concurrent-runs test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --workflow --preset tsan
