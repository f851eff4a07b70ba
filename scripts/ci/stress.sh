#!/usr/bin/env bash
# CI: the longer stress run under AddressSanitizer and UndefinedBehaviorSanitizer, in the
# address-sanitizer build scripts/ci/clang.sh made (scripts/ci/stress.sh [BUILD_FOLDER],
# default build-clang).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="${1:-$root/build-clang}"
cmake --build "$dir" --target stress_tests -j"$(nproc)"
cd "$dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TESKPX_STRESS_SECONDS="${TESKPX_STRESS_SECONDS:-90}" \
  ctest --output-on-failure -R '^HostStress\.'
