#!/usr/bin/env bash
# CI step of the Windows build: builds TESKPX.dll with MinGW-w64 (warnings are errors),
# checks what it exports and imports, runs the Windows host under Wine and compares its
# trace with the same host's run on our layer, and runs the Win32 conformance suite
# under Wine. Wine runs headless (null graphics driver), in a prefix of its own, every
# run time-bounded.
#   scripts/ci/windows.sh        (expects the plain build in build/, builds module_host there)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

scripts/deps-windows.sh --wine
win="$root/build-windows"
scripts/build-windows.sh "$win" >/dev/null
dll="$win/bin/TESKPX.dll"
objdump=x86_64-w64-mingw32-objdump
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
work="$(mktemp -d)"

echo "-- exports of TESKPX.dll"
# The names of the export table: DllMain and the eight entry points, nothing else.
"$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && NR > 1 {print $NF}' \
  | sort > "$work/exports"
printf '%s\n' DllMain PointixControl PointixDeviceCleanup PointixDeviceControl PointixEvaluateEventCompatibility \
  PointixMainExit PointixMainInit PointixRegisterEvent PointixUnregisterEvent | sort > "$work/exports.expected"
diff -u "$work/exports.expected" "$work/exports"

echo "-- imports of TESKPX.dll"
# Only system DLLs, and only functions that the system's copy of each DLL exports.
"$objdump" -p "$dll" | awk '/DLL Name:/ {dll = tolower($3)} /^\t[0-9a-f]+\t +[0-9]+ / && dll != "" {print dll, $3}' \
  > "$work/imports"
[ -s "$work/imports" ] || { echo "no imports read from $dll"; exit 1; }
bad=0
for d in $(cut -d' ' -f1 "$work/imports" | sort -u); do
  case "$d" in
    kernel32.dll|user32.dll|advapi32.dll|setupapi.dll|cfgmgr32.dll|shell32.dll|msvcrt.dll) ;;
    *) echo "imports from a DLL that is not the system's: $d"; bad=1; continue ;;
  esac
  "$objdump" -p "$wine_dlls/$d" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 {print $NF}' \
    | sort -u > "$work/exports.$d"
  while read -r fn; do
    grep -qxF "$fn" "$work/exports.$d" || { echo "$d does not export $fn"; bad=1; }
  done < <(awk -v d="$d" '$1 == d {print $2}' "$work/imports")
done
[ "$bad" -eq 0 ]
echo "$(wc -l < "$work/imports") imported functions, all from system DLLs"

# Wine: a prefix of its own, no display (the null graphics driver keeps windows working),
# no crash debugger; one wineserver for the runs, ended with the prefix.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cleanup() {
  WINEPREFIX="$work/wine" timeout 30 "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -p 60
timeout 300 "$wine" wineboot --init >/dev/null 2>&1
timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
timeout 60 "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d false /f \
  >/dev/null 2>&1
timeout 60 "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
# The settings take effect with a new wineserver (and the desktop process it starts).
timeout 30 "$wineserver" -k 2>/dev/null || true
timeout 30 "$wineserver" -w 2>/dev/null || true
"$wineserver" -p 60

winpath() { echo "Z:${1//\//\\}"; }

echo "-- the Windows host under Wine"
(cd "$win/bin" && timeout 120 "$wine" module_host.exe TESKPX "$(winpath "$work/wine_trace.txt")") | tr -d '\r'

echo "-- the same host on our layer"
TESKPX_BUILD_TARGET=module_host scripts/build.sh "$root/build" >/dev/null
timeout 120 tests/windows/run_module_host.sh "$root/build/bin/module_host" "$work/layer_trace.txt" >/dev/null

echo "-- traces compared (times and ids masked)"
perl tests/windows/mask_trace.pl "$work/wine_trace.txt" > "$work/wine_trace.masked"
perl tests/windows/mask_trace.pl "$work/layer_trace.txt" > "$work/layer_trace.masked"
diff -u "$work/layer_trace.masked" "$work/wine_trace.masked"
echo "$(wc -l < "$work/wine_trace.masked") lines equal"

echo "-- Win32 conformance suite under Wine (the whole of it)"
(cd "$win/bin" && timeout 600 "$wine" platform_conformance_tests.exe --gtest_brief=1) | tr -d '\r'
