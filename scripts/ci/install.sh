#!/usr/bin/env bash
# CI: the installed package, as a user gets it. Installs BUILD_DIR (default build/),
# moves the copy to another prefix, checks that no path of the source or build tree is
# built into it, and runs the installed tools exactly as installed: with a clean
# environment (env -i, no LD_LIBRARY_PATH) and, where user namespaces allow it, with the
# source tree hidden. Then an outside project builds against the moved package, and
# find_package fails on a component the package does not have.
#   scripts/ci/install.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
inst="$work/moved"

echo "-- scripts/run.sh --json: stdout is JSON lines alone"
TESKPX_BUILD_DIR="$build" "$root/scripts/run.sh" --json 2>"$work/run.err" | jq -e -s 'length > 10 and last.type == "end" and last.passed' >/dev/null ||
  { tail -n 20 "$work/run.err"; fail "scripts/run.sh --json | jq failed"; }

echo "-- no source or build path inside the installed files"
if found="$(grep -rlaF -e "$root" -e "$build" "$inst")"; then
  for f in $found; do
    echo "  $f:"; strings -a "$f" | grep -F -e "$root" -e "$build" | head -3 | sed 's/^/    /'
  done
  fail "the installed files name the source or build tree"
fi
for program in "$inst"/bin/*; do
  runpath="$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  case "$runpath" in '$ORIGIN/'*) ;; *) fail "$program has no run path relative to itself ('$runpath')";; esac
done

# The installed tools with nothing from this shell: no LD_LIBRARY_PATH, no TESKPX_*. The
# commands live in the work folder, so they run with the source tree hidden too.
clean="env -i PATH=/usr/bin:/bin HOME=$work/home TMPDIR=$work"
mkdir -p "$work/home"
cat >"$work/tools.sh" <<TOOLS
set -euo pipefail
$clean "$inst/bin/pointix" --version
$clean "$inst/bin/VantEscp" --version
$clean "$inst/bin/VantEscp" --help >/dev/null
$clean "$inst/bin/pointix" run >"$work/report.txt" || { cat "$work/report.txt"; exit 1; }
tail -n 1 "$work/report.txt"
$clean "$inst/bin/pointix" run --json "$inst/share/teskpx/scenarios/unknown-model.json" | jq -e -s 'last.passed' >/dev/null
$clean "$inst/bin/pointix" check "$inst"/share/teskpx/scenarios/*.json
TOOLS

echo "-- the moved copy's tools, clean environment"
hide="mount -t tmpfs none '$root'"
case "$build" in "$root"/*) ;; *) hide+=" && mount -t tmpfs none '$build'";; esac
if unshare -rm true 2>/dev/null; then
  # A private mount namespace with an empty folder over the source (and build) tree.
  unshare -rm bash -c "$hide && test ! -e '$root/CMakeLists.txt' && bash '$work/tools.sh'" ||
    fail "the installed tools do not run without the source tree"
  echo "   (ran with the source tree hidden)"
else
  echo "   note: user namespaces are not available here; the source tree stays reachable"
  bash "$work/tools.sh" || fail "the installed tools do not run"
fi

echo "-- an outside project against the moved package"
cmake -S "$root/tests/install" -B "$work/outside" -DCMAKE_PREFIX_PATH="$inst" >/dev/null
cmake --build "$work/outside" >/dev/null
$clean TESKPX_PREFIX="$work/machine" "$work/outside/install_check"
# The model database is found beside the installed platform library.
$clean TESKPX_PREFIX="$work/machine" "$work/outside/install_host_check"

echo "-- find_package refuses a component the package does not have"
mkdir -p "$work/unknown"
cat >"$work/unknown/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(unknown_component CXX)
find_package(TESKPX REQUIRED COMPONENTS platform joystick)
CMAKE
if cmake -S "$work/unknown" -B "$work/unknown/build" -DCMAKE_PREFIX_PATH="$inst" >"$work/unknown.log" 2>&1; then
  fail "find_package(TESKPX COMPONENTS joystick) succeeded"
fi
grep -q "no component 'joystick'" "$work/unknown.log" || { cat "$work/unknown.log"; fail "the message does not name the component"; }
echo "-- a missing model database is named, with the variable that overrides it"
rm "$inst/share/teskpx/models/default.json"
set +e
$clean "$inst/bin/pointix" run "$inst/share/teskpx/scenarios/unknown-model.json" >"$work/missing.txt" 2>&1
code=$?
set -e
[ "$code" = 3 ] || { cat "$work/missing.txt"; fail "a run without its model database exits $code, not 3"; }
grep -qF "$inst/share/teskpx/models/default.json" "$work/missing.txt" && grep -q "TESKPX_MODELS" "$work/missing.txt" ||
  { cat "$work/missing.txt"; fail "the message names neither the path tried nor TESKPX_MODELS"; }
echo "install check: ok"
