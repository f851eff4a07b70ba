#!/usr/bin/env bash
# CI: the platform's uncontended synchronisation paths make no system call (counted
# with strace over millions of operations of the plain build's benchmark).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/bench/syscalls.sh" --check "$root/build"
