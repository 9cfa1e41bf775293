#!/usr/bin/env bash
# Writes every example output the README shows from fresh runs of the built
# tools (scripts/readme_examples.py says how): builds the module, cali-center
# and make_frames, installs them into a scratch prefix and builds the example
# host against it, as the README does. Run it after a change of what the
# tools print, and read the difference before committing it; ctest's
# Readme.ExampleOutputsAreThoseOfAFreshRun fails until then.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter cali-center make_frames >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install build --prefix "$work/prefix" >/dev/null
cmake -S examples/host -B "$work/build-host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build-host" >/dev/null
python3 scripts/readme_examples.py --bin build/bin --example-host "$work/build-host/calicenter-example-host" README.md
