#!/usr/bin/env bash
# Builds the Windows deliverables with mingw-w64 and proves them under Wine:
# the product hidlink.dll's exports, the program's version resource, manifest
# and imports, and the real program against the simulated flavour, through a
# whole update, with a picture of each screen; and the console program
# kvx-update.exe's list, whole update, and updates against Ctrl+C, taskkill,
# a closed pipe and the session's end. Also builds HidlinkRigClient.exe, which
# the kernel rig runs under Wine in its guest (ctest -L kernel).
#
# Usage: scripts/test-windows.sh [screenshot folder]
#   The pictures go to <build>/screenshots unless a folder is named;
#   docs/screenshots/wine holds the ones in the tree.
# Environment: KVX_WINDOWS_BUILD_DIR (default build/windows).
set -euo pipefail

started=$(date +%s)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVX_WINDOWS_BUILD_DIR:-$root/build/windows}"
screenshots="${1:-$build/screenshots}"
deps="$root/build/windows-deps"

"$root/scripts/setup-windows.sh" "$deps"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 KVX_WINDOWS_DEPS="$deps/prefix"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF -DKVX_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" --target hidlink hidlink_sim KVXUpdateProgram kvx-update HidlinkWineTest Win32ServicesWineTest HidlinkRigClient
built=$(date +%s)

#==============================================================================
# A fresh Wine prefix and X server for this run.
run="$(mktemp -d "$root/build/wine-run.XXXXXX")"
export WINEPREFIX="$run/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv="
xvfb_pid=""

finish()
{
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$run"
}
trap finish EXIT

# Xvfb picks a free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
    [ -s "$run/display" ] && break
    sleep 0.1
done
display_number="$(tr -d '[:space:]' < "$run/display")"
[ -n "$display_number" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"

wineboot --init >/dev/null 2>&1
wineserver -w
prefixed=$(date +%s)

failed=0

echo "== hidlink.dll under Wine"
if ! wine "$build/tests/wine/bin/HidlinkWineTest.exe"; then
    failed=1
fi
wineserver -w

echo "== the HID capability check on its own"
if ! wine "$build/tests/wine/bin/Win32ServicesWineTest.exe"; then
    failed=1
fi
wineserver -w

# Japanese gives code page 932, Hindi UTF-8: characters of two and three bytes.
for locale in ja_JP.UTF-8 hi_IN.UTF-8; do
    echo "== long version texts in $locale"
    if ! LC_ALL="$locale" wine "$build/tests/wine/bin/HidlinkWineTest.exe" --version-cut; then
        failed=1
    fi
    wineserver -w
done

echo "== the simulated hidlink.dll unloaded while its reader runs"
mkdir -p "$run/readers"
cp "$build/tests/wine/bin/HidlinkWineTest.exe" "$build/hidlink/sim/hidlink.dll" "$run/readers/"
if ! KVX_SIM_DEVICES="B3E5@0102" wine "$run/readers/HidlinkWineTest.exe" --readers; then
    failed=1
fi
wineserver -w

echo "== KVXUpdateProgram.exe: version resource, manifest and imports"
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if ! /usr/bin/python3 "$root/tests/wine/check_program_resources.py" "$build/updater/KVXUpdateProgram.exe" "$project_version"; then
    failed=1
fi

echo "== KVXUpdateProgram.exe on the simulated flavour"
if ! python3 "$root/tests/wine/run_wine_e2e.py" --program "$build/updater/KVXUpdateProgram.exe" \
        --sim-dll "$build/hidlink/sim/hidlink.dll" --prefix "$WINEPREFIX" --screenshots "$screenshots"; then
    failed=1
fi

echo "== kvx-update.exe on the simulated flavour"
if ! python3 "$root/tests/wine/run_wine_cli.py" --program "$build/updater/cli/kvx-update.exe" \
        --sim-dll "$build/hidlink/sim/hidlink.dll" --version "$project_version"; then
    failed=1
fi

# Last: its end of the session asks every program of the prefix.
echo "== kvx-update.exe against Ctrl+C, taskkill, a closed pipe and the session's end"
if ! python3 "$root/tests/wine/run_wine_cli_signals.py" --program "$build/updater/cli/kvx-update.exe" \
        --sim-dll "$build/hidlink/sim/hidlink.dll"; then
    failed=1
fi

ended=$(date +%s)
echo "== times: build $((built - started)) s, prefix $((prefixed - built)) s, tests $((ended - prefixed)) s, total $((ended - started)) s"
exit $failed
