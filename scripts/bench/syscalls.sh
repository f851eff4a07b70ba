#!/usr/bin/env bash
# Counts the system calls of the platform's uncontended synchronisation paths: runs each
# fast-path benchmark of bench_platform_sync under strace -c and prints the calls made
# beside the operations measured. The futex row should stay near 0 however many
# operations ran (what remains is the benchmark program's own start and end); membarrier
# comes from closing handles, which the benchmarks do a few times.
#   scripts/bench/syscalls.sh [--check] [BUILD_FOLDER]
# --check exits 1 when a benchmark made more than 100 futex calls.
set -euo pipefail
check=0
if [[ "${1:-}" == "--check" ]]; then check=1; shift; fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
bench="$build/bin/bench_platform_sync"
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 2; }
[[ -x "$bench" ]] || { echo "no $bench (build the benchmarks first)" >&2; exit 2; }
failed=0
for name in Win32MutexAcquireRelease Win32EventSetThenWait 'Win32WaitSignalledEvent/real_time/threads:1$' \
            CriticalSectionEnterLeave Win32NamedMutexAcquireRelease; do
  out="$(mktemp)"
  strace -f -c -o "$out" "$bench" --benchmark_filter="$name" --benchmark_min_time=0.2 2>/dev/null |
    sed "s/\x1b\[[0-9;]*m//g" |
    awk -v n="$name" '$1 ~ /^(Win32|Critical)/ && $NF ~ /^[0-9]+$/ { printf "%-44s %12d operations\n", n, $NF }'
  awk '$NF == "futex" || $NF == "membarrier" || $NF == "total" { printf "    %-12s %10s calls\n", $NF, $4 }' "$out"
  futex="$(awk '$NF == "futex" { print $4 }' "$out")"
  if (( check )) && (( ${futex:-0} > 100 )); then
    echo "    too many futex calls for an uncontended path" >&2
    failed=1
  fi
  rm -f "$out"
done
exit "$failed"
