#!/usr/bin/env bash
# CI: each fuzz target for a bounded time under AddressSanitizer and UBSan, on a copy of
# its seed corpus, as many at once as there are cores. A finding fails the run and leaves
# the input that caused it in the log folder: add it to fuzz/regressions/<target>/ once
# fixed, so the suite replays it.
# Usage: scripts/ci/fuzz.sh [BUILD_FOLDER] [SECONDS_EACH]   (default: build-clang, 60)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="${1:-$root/build-clang}"
seconds="${2:-${TESKPX_FUZZ_SECONDS:-60}}"
echo "== fuzz targets, ${seconds} s each"
[ -x "$dir/bin/fuzz_scenario_reader" ] || "$root/scripts/ci/clang.sh" "$dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
targets=(scenario_reader model_database reg_text driver_script viewer_ring device_control)

run_one() {
  local target="$1" options=()
  # The host keeps its device records' module parts behind pointers in the shared area,
  # which the leak checker does not scan: they would all look leaked while the host runs.
  [ "$target" = device_control ] && options+=(-detect_leaks=0)
  mkdir -p "$work/$target/corpus"
  (cd "$work/$target" &&
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TMPDIR="$work/$target" \
     "$dir/bin/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
       "${options[@]}" corpus "$root/fuzz/corpus/$target" >"$work/$target/log.txt" 2>&1)
}

failed=0
jobs="$(nproc)"
pids=()
for target in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do sleep 1; done
  run_one "$target" & pids+=("$!:$target")
done
for entry in "${pids[@]}"; do
  pid="${entry%%:*}" target="${entry#*:}"
  if wait "$pid"; then
    echo "fuzz $target: $(grep -E '^stat::number_of_executed_units' "$work/$target/log.txt" | awk '{print $2}') runs, no finding"
  else
    failed=1
    echo "fuzz $target: FINDING"
    tail -n 60 "$work/$target/log.txt"
    mkdir -p "$root/fuzz-findings/$target"
    cp "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* "$work/$target"/oom-* \
       "$root/fuzz-findings/$target/" 2>/dev/null || true
  fi
done
exit "$failed"
