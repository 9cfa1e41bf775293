#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, when any is missing.
# Extra package names may be given as arguments (the fuzz build adds clang's).
# dpkg-dev and file let CPack compute the Debian packages' Depends; clang-14
# and mingw-w64-x86-64-dev give the syntax check of the Windows-only source;
# time (GNU time) measures the batch benchmark's peak memory; lintian checks
# the Debian packages; python3-dev and pybind11-dev build the Python package,
# which its tests use with NumPy, OpenCV's cv2, pytest and Dask's distributed.
set -euo pipefail

packages=(cmake ninja-build g++ binutils pkg-config python3 qtbase5-dev libopencv-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          dpkg-dev file lintian clang-14 mingw-w64-x86-64-dev xvfb xauth time
          python3-dev pybind11-dev python3-numpy python3-opencv python3-pytest python3-distributed "$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing Debian packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
