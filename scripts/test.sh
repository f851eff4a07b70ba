#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the test suites with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TESKPX_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$dir"
cd "$dir"
ctest --output-on-failure -j"$(nproc)" "$@"
