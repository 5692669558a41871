#!/usr/bin/env bash
# Times clean builds without the compiler cache: the default preset (every
# target, tests included) and the Windows build of scripts/test-windows.sh
# (its targets), each in a fresh folder that is removed afterwards. Prints the
# seconds and the machine's load before and after each. Measures; asserts
# nothing.
#
# Usage: bench/clean_build.sh [rounds]   (default 1)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-1}"
case "$rounds" in
    '' | *[!0-9]* | 0) echo "clean_build.sh: rounds must be a whole number of 1 or more" >&2; exit 2 ;;
esac
deps="$root/build/windows-deps"
mkdir -p "$root/build"
scratch="$(mktemp -d "$root/build/clean-build.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
"$root/scripts/setup-windows.sh" "$deps" >"$scratch/setup-windows.log" 2>&1 ||
    { echo "clean_build.sh: the Windows dependencies could not be set up:"; tail -20 "$scratch/setup-windows.log"; exit 1; }
export CCACHE_DISABLE=1

load() { cut -d' ' -f1-3 /proc/loadavg; }

timed_build() {
    local label="$1" folder="$2"
    shift 2
    local before started seconds
    before="$(load)"
    started=$(date +%s%N)
    cmake --build "$folder" -j"$(nproc)" "$@" >"$scratch/$label.log" 2>&1 ||
        { echo "$label: the build failed, see the log:"; tail -20 "$scratch/$label.log"; return 1; }
    seconds=$((($(date +%s%N) - started + 500000000) / 1000000000))
    echo "$label: $seconds s on $(nproc) cores (load $before before, $(load) after)"
}

for round in $(seq 1 "$rounds"); do
    rm -rf "$scratch/default" "$scratch/windows"
    cmake --preset default -B "$scratch/default" >"$scratch/configure-default.log" 2>&1
    timed_build "default preset, round $round" "$scratch/default"
    KVX_WINDOWS_DEPS="$deps/prefix" cmake -S "$root" -B "$scratch/windows" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF -DKVX_BUILD_FUZZERS=OFF >"$scratch/configure-windows.log" 2>&1
    KVX_WINDOWS_DEPS="$deps/prefix" timed_build "Windows build, round $round" "$scratch/windows" \
        --target hidlink hidlink_sim KVXUpdateProgram kvx-update HidlinkWineTest Win32ServicesWineTest HidlinkRigClient
done
