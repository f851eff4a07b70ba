#!/usr/bin/env bash
# Builds TESKPX.dll for 64-bit Windows with MinGW-w64 against the real Windows headers
# (warnings are errors), with the Windows host and the Win32 conformance tests:
#   scripts/build-windows.sh [FOLDER] [extra cmake args...]
# The DLL lands in FOLDER/bin (default: build-windows/bin).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-windows}"; shift || true
"$root/scripts/deps-windows.sh"
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "built $dir/bin/TESKPX.dll"
