#!/usr/bin/env bash
# Installs what is needed, checks the sources' layout, then builds and runs
# every test: each fuzz target briefly, the unit and integration tests under
# ASan+UBSan and under TSan, the Windows deliverables cross-built and tested
# under Wine, the Debian packages and the portable folder built, installed,
# used and removed, and last the default build with the end-to-end tests of the
# real program and the real-kernel rig, so that the run ends with that CTest
# summary.
set -euo pipefail

cd "$(dirname "$0")/.."
./scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)

echo "==== layout"
./scripts/format.sh --check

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

echo "==== windows"
./scripts/test-windows.sh

echo "==== packages"
KVX_JOBS="$jobs" ./tests/package/check-packages.sh

# The end-to-end tests drive a real X server and window manager; one retry
# keeps a lost click on a loaded machine from failing the run, while a real
# fault fails both attempts.
run_preset default --repeat until-pass:2
