#!/usr/bin/env bash
# Builds the Windows deliverables with mingw-w64 and proves them under Wine:
# the product hidlink.dll's exports, the version resources, manifests and
# imports of the program, the library and kvx-update.exe, and the real program
# against the simulated flavour, through a whole update, with a picture of
# each screen; and the console program kvx-update.exe's list, whole update,
# and updates against Ctrl+C, taskkill, a closed pipe and the session's end.
# Also builds HidlinkRigClient.exe, which the kernel rig runs under Wine in its
# guest (ctest -L kernel).
#
# Then the downloads: KVXUpdateProgram-<version>-windows-x64.zip and, from a
# second, 32-bit build of the program, the library and the command only,
# ...-windows-x86.zip, each in its build's packages/ folder. Each zip is
# unpacked into a fresh folder and checked: its files, their imports, version
# resources and exports; kvx-update.exe --version and the program's
# not-connected screen under Wine. The x86 build also runs the library's Wine
# tests. Where the machine cannot run 32-bit programs (see setup-windows.sh)
# the x86 binaries are checked without Wine, which the output says.
#
# Usage: scripts/test-windows.sh [screenshot folder]
#   The pictures go to <build>/screenshots unless a folder is named;
#   docs/screenshots/wine holds the ones in the tree.
# Environment: KVX_WINDOWS_BUILD_DIR (default build/windows), and
#   KVX_WINDOWS_X86_BUILD_DIR (default: the same with -x86);
#   KVX_WINDOWS_STEPS: "build" builds both and makes the zips, "test" tests
#   what an earlier "build" left, anything else (the default) does both.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVX_WINDOWS_BUILD_DIR:-$root/build/windows}"
build_x86="${KVX_WINDOWS_X86_BUILD_DIR:-$build-x86}"
screenshots="${1:-$build/screenshots}"
deps="$root/build/windows-deps"

steps="${KVX_WINDOWS_STEPS:-all}"
started=$(date +%s)

# 32-bit Wine is there where the machine runs 32-bit programs.
wine32=0
if [ -x /usr/lib/wine/wine ] && [ -x /usr/lib/wine/wine64 ]; then
    wine32=1
fi

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
configure()
{
    local folder="$1" arch="$2" libraries="$3"
    KVX_WINDOWS_DEPS="$libraries" cmake -S "$root" -B "$folder" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DKVX_WINDOWS_DEPS="$libraries" \
        -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF -DKVX_BUILD_FUZZERS=OFF >/dev/null
}

build_both()
{
    "$root/scripts/setup-windows.sh" "$deps"
    set_up=$(date +%s)

    configure "$build" x86_64 "$deps/prefix"
    KVX_WINDOWS_DEPS="$deps/prefix" cmake --build "$build" \
        --target hidlink hidlink_sim KVXUpdateProgram kvx-update HidlinkWineTest Win32ServicesWineTest HidlinkRigClient
    KVX_WINDOWS_DEPS="$deps/prefix" cmake --build "$build" --target zip >/dev/null
    built=$(date +%s)

    # The 32-bit build makes what the x86 zip holds and, where 32-bit Wine can
    # run them, what the library's Wine tests need, no more.
    local x86_test_targets=()
    if [ "$wine32" -eq 1 ]; then
        x86_test_targets=(hidlink_sim HidlinkWineTest Win32ServicesWineTest)
    fi
    configure "$build_x86" i686 "$deps/prefix-i686"
    KVX_WINDOWS_DEPS="$deps/prefix-i686" cmake --build "$build_x86" \
        --target hidlink KVXUpdateProgram kvx-update "${x86_test_targets[@]}"
    KVX_WINDOWS_DEPS="$deps/prefix-i686" cmake --build "$build_x86" --target zip >/dev/null
    built_x86=$(date +%s)
}

if [ "$steps" = test ]; then
    set_up=$started built=$started built_x86=$started
else
    build_both
    if [ "$steps" = build ]; then
        echo "== times: set-up $((set_up - started)) s, x64 build $((built - set_up)) s," \
            "x86 build $((built_x86 - built)) s"
        exit 0
    fi
fi

project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip_x64="$build/packages/KVXUpdateProgram-$project_version-windows-x64.zip"
zip_x86="$build_x86/packages/KVXUpdateProgram-$project_version-windows-x86.zip"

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

tested=$(date +%s)

echo "== the x64 build: version resources, manifests, imports and exports"
if ! /usr/bin/python3 "$root/tests/wine/check_windows_files.py" --version "$project_version" --arch x64 \
        --def "$root/hidlink/hidlink.def" \
        "$build/updater/KVXUpdateProgram.exe" "$build/hidlink/hidlink.dll" "$build/updater/cli/kvx-update.exe"; then
    failed=1
fi

echo "== $(basename "$zip_x64") unpacked"
if ! /usr/bin/python3 "$root/tests/wine/check_windows_zip.py" --zip "$zip_x64" --version "$project_version" \
        --arch x64 --def "$root/hidlink/hidlink.def" --prefix "$WINEPREFIX"; then
    failed=1
fi
wineserver -w
tested_zip=$(date +%s)

#==============================================================================
# The x86 build.
echo "== the x86 build: version resources, manifests, imports and exports"
if ! /usr/bin/python3 "$root/tests/wine/check_windows_files.py" --version "$project_version" --arch x86 \
        --def "$root/hidlink/hidlink.def" \
        "$build_x86/updater/KVXUpdateProgram.exe" "$build_x86/hidlink/hidlink.dll" "$build_x86/updater/cli/kvx-update.exe"; then
    failed=1
fi

if [ "$wine32" -eq 1 ]; then
    echo "== the x86 hidlink.dll under 32-bit Wine"
    x86_tests="$build_x86/tests/wine/bin"
    if ! wine "$x86_tests/HidlinkWineTest.exe"; then
        failed=1
    fi
    wineserver -w
    if ! wine "$x86_tests/Win32ServicesWineTest.exe"; then
        failed=1
    fi
    wineserver -w
    if ! LC_ALL=ja_JP.UTF-8 wine "$x86_tests/HidlinkWineTest.exe" --version-cut; then
        failed=1
    fi
    wineserver -w
    mkdir -p "$run/readers-x86"
    cp "$x86_tests/HidlinkWineTest.exe" "$build_x86/hidlink/sim/hidlink.dll" "$run/readers-x86/"
    if ! KVX_SIM_DEVICES="B3E5@0102" wine "$run/readers-x86/HidlinkWineTest.exe" --readers; then
        failed=1
    fi
    wineserver -w

    echo "== $(basename "$zip_x86") unpacked, under 32-bit Wine"
    if ! /usr/bin/python3 "$root/tests/wine/check_windows_zip.py" --zip "$zip_x86" --version "$project_version" \
            --arch x86 --def "$root/hidlink/hidlink.def" --prefix "$WINEPREFIX"; then
        failed=1
    fi
    wineserver -w
else
    echo "== $(basename "$zip_x86") unpacked"
    if ! /usr/bin/python3 "$root/tests/wine/check_windows_zip.py" --zip "$zip_x86" --version "$project_version" \
            --arch x86 --def "$root/hidlink/hidlink.def"; then
        failed=1
    fi
    echo "SKIP the x86 build under Wine: this machine cannot run 32-bit programs, so it has no 32-bit Wine"
fi

ended=$(date +%s)
echo "== downloads: $zip_x64 $zip_x86"
echo "== times: set-up $((set_up - started)) s, x64 build $((built - set_up)) s, x86 build $((built_x86 - built)) s," \
    "prefix $((prefixed - built_x86)) s, x64 tests $((tested - prefixed)) s, x64 zip $((tested_zip - tested)) s," \
    "x86 tests $((ended - tested_zip)) s, total $((ended - started)) s"
exit $failed
