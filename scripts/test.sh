#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: each fuzz target
# briefly, the unit and integration tests under ASan+UBSan and under TSan, and
# last the default build with the end-to-end tests of the real program, so
# that the run ends with that CTest summary.
set -euo pipefail

cd "$(dirname "$0")/.."
./scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)

run_preset()
{
    local preset="$1"; shift
    echo "==== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs" "$@"
}

echo "==== fuzz"
./scripts/fuzz.sh "${KVX_FUZZ_SECONDS:-15}"

run_preset asan -LE e2e
run_preset tsan -LE e2e
run_preset default
