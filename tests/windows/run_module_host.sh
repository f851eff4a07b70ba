#!/usr/bin/env bash
# Runs module_host on our layer in a fresh simulated machine:
#   run_module_host.sh MODULE_HOST [TRACE_OUT]
# TRACE_OUT, when given, receives the module's trace (the log file of the run).
set -euo pipefail
host="$1"; out="${2:-}"
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
log="$machine/drive_c/module_host_trace.txt"
mkdir -p "$machine/drive_c"
cd "$(dirname "$host")"
TESKPX_PREFIX="$machine" "$host" TESKPX 'C:\module_host_trace.txt'
if [ -n "$out" ]; then cp "$log" "$out"; fi
