#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs the main job: pointix on its default scenario.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TESKPX_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$dir"
exec "$dir/bin/pointix" run "$@"
