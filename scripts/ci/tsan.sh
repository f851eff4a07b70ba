#!/usr/bin/env bash
# CI: the whole suite under ThreadSanitizer, the stress run included and lengthened
# (TESKPX_STRESS_SECONDS). The one suppression (tsan.supp) says why it is benign; a test
# that fails is not run again.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
scripts/build.sh "$root/build-tsan" -DTESKPX_SANITIZE=thread -DTESKPX_BUILD_BENCH=OFF
cd build-tsan
TSAN_OPTIONS="halt_on_error=1:suppressions=$root/scripts/ci/tsan.supp" TESKPX_STRESS_SECONDS="${TESKPX_STRESS_SECONDS:-90}" \
  ctest --output-on-failure -j"$(nproc)"
