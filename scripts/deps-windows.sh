#!/usr/bin/env bash
# Installs the Debian packages of the Windows build and its Wine run, only those missing:
#   scripts/deps-windows.sh [--wine]
set -euo pipefail
packages=(cmake g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest)
[ "${1:-}" = "--wine" ] && packages+=(wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
