#!/usr/bin/env bash
# CI: the whole project (suites included) built with Clang, warnings as errors, and the
# whole suite run in it. The build is the fuzz build (TESKPX_FUZZ: address and
# undefined-behaviour sanitizers, libFuzzer coverage), so scripts/ci/fuzz.sh runs its fuzz
# targets and scripts/ci/stress.sh its longer stress without a build of their own.
# Usage: scripts/ci/clang.sh [BUILD_FOLDER]   (default: build-clang)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="${1:-$root/build-clang}"
echo "== clang build (the fuzz build: address and undefined-behaviour sanitizers)"
"$root/scripts/deps.sh" clang
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESKPX_FUZZ=ON \
  -DTESKPX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"
# Every suite, with each fuzz target's starting inputs and the inputs that once failed, once each.
(cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)")
