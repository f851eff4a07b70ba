#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/deps.sh [--only] [--no-recommends] [EXTRA_PACKAGE...]
#   --only           the extra packages alone, not the build's own
#   --no-recommends  without the packages they merely recommend (the Windows build's)
# The Clang and fuzz builds pass "clang".
set -euo pipefail
only=0
options=()
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --only) only=1 ;;
    --no-recommends) options+=(--no-install-recommends) ;;
    *) echo "deps.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
packages=(build-essential cmake g++ libgtest-dev libgmock-dev googletest libbenchmark-dev
          libsqlite3-dev sqlite3 nlohmann-json3-dev libcli11-dev jq binutils util-linux strace
          libspdlog-dev)
((only)) && packages=()
for extra in "$@"; do
  case "$extra" in
    clang) packages+=(clang libclang-rt-dev) ;;  # libFuzzer and the sanitizer run times
    *) packages+=("$extra") ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${options[@]}" "${missing[@]}"
fi
