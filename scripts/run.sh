#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs the main job: pointix on its default scenario.
# The set-up and the build report on stderr, so stdout carries the report alone
# (scripts/run.sh --json | jq works).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TESKPX_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$dir" >&2
exec "$dir/bin/pointix" run "$@"
