#!/usr/bin/env bash
# Installs the Debian packages of the Windows build and its Wine run, only those missing:
#   scripts/deps-windows.sh [--wine]
set -euo pipefail
packages=(cmake g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest)
[ "${1:-}" = "--wine" ] && packages+=(wine64)
exec "$(dirname "$0")/deps.sh" --only --no-recommends "${packages[@]}"
