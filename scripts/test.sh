#!/usr/bin/env bash
# Installs what is needed, checks the sources' layout, then builds and runs
# every test: each fuzz target briefly, the unit and integration tests under
# ASan+UBSan and under TSan, the Windows deliverables cross-built and tested
# under Wine, the Debian packages and the portable folder built, installed,
# used and removed, and last the default build with its tests, the end-to-end
# tests of the real program and the real-kernel rigs. Ends with a table of each
# stage's wall time, also when a stage fails.
set -euo pipefail

cd "$(dirname "$0")/.."

stage_names=()
stage_seconds=()
current_stage=""
current_start=0

end_stage()
{
    if [ -n "$current_stage" ]; then
        stage_names+=("$current_stage${1:-}")
        stage_seconds+=($((SECONDS - current_start)))
        current_stage=""
    fi
}

begin_stage()
{
    end_stage
    current_stage="$1"
    current_start=$SECONDS
    echo "==== $1"
}

print_stage_times()
{
    local status=$?
    if [ "$status" -ne 0 ]; then
        end_stage " (failed)"
    else
        end_stage
    fi
    local total=0 i
    echo
    echo "==== wall time per stage"
    for i in "${!stage_names[@]}"; do
        printf '%-28s %5d s  %2d:%02d\n' "${stage_names[$i]}" "${stage_seconds[$i]}" \
            $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60))
        total=$((total + stage_seconds[i]))
    done
    printf '%-28s %5d s  %2d:%02d\n' "total" "$total" $((total / 60)) $((total % 60))
    return "$status"
}
trap print_stage_times EXIT

begin_stage setup
./scripts/setup.sh

# time_macros: the framework's core stamps __DATE__ and __TIME__ into one
# function the product never calls, which would otherwise make that largest
# object a miss in every build.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
jobs=$(nproc)

begin_stage layout
./scripts/format.sh --check

begin_stage fuzz
./scripts/fuzz.sh "${KVX_FUZZ_SECONDS:-15}"

build_preset()
{
    begin_stage "$1 build"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

test_preset()
{
    local preset="$1" stage="$2"; shift 2
    begin_stage "$preset $stage"
    ctest --preset "$preset" -j "$jobs" "$@"
}

for preset in asan tsan; do
    build_preset "$preset"
    test_preset "$preset" tests -LE "e2e|kernel"
    test_preset "$preset" "kernel rig" -L kernel
done

begin_stage windows
./scripts/test-windows.sh

# The package build compiles the product with the default build's flags, so it
# comes after that build and takes its objects from the compiler cache.
build_preset default

begin_stage packages
KVX_JOBS="$jobs" ./tests/package/check-packages.sh

# The end-to-end tests drive a real X server and window manager; one retry
# keeps a lost click on a loaded machine from failing the run, while a real
# fault fails both attempts.
test_preset default tests --repeat until-pass:2 -LE "e2e|kernel"
test_preset default e2e --repeat until-pass:2 -L e2e
test_preset default "kernel rig" --repeat until-pass:2 -L kernel -LE wine
test_preset default "Wine rig" --repeat until-pass:2 -L wine
