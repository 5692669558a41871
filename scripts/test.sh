#!/usr/bin/env bash
# Installs what is needed, checks the sources' layout, then builds and runs
# every test: each fuzz target briefly, the Windows deliverables cross-built
# and tested under Wine, the default build with its tests, the end-to-end
# tests of the real program, the Debian packages and the portable folder built,
# installed, used and removed, the real-kernel rigs, and the unit and
# integration tests under ASan+UBSan and under TSan; and that a second copy of
# the Debian packages, hidlink.dll and kvx-update.exe has the same bytes
# (scripts/check-reproducible.sh). Ends with a table of each
# stage's wall time, also when a stage fails.
#
# The tests spend most of their time waiting (time-outs, the simulated
# controller's timing, X, Wine, the emulated guest), so the next build runs
# beside them at the lowest priority and takes the cores they leave idle:
#   Windows build | Windows tests          beside the default build
#                 | default tests, e2e, packages, kernel and Wine rigs
#                                          beside the ASan build
#                 | ASan tests and rig     beside the TSan build, then the
#                                          reproducibility check
#                 | TSan tests and rig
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

#==============================================================================
# One build at a time runs in the background, in a process group of its own,
# its output kept in a log that is shown when it is waited for.
background_pid=""
background_name=""
background_log=""
background_start=0

start_background()
{
    background_name="$1"
    shift
    background_log="build/background-${background_name// /-}.log"
    background_start=$SECONDS
    echo "==== $background_name, beside the stages below (output shown when it ends)"
    set -m
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        "$@"
    ) >"$background_log" 2>&1 &
    background_pid=$!
    set +m
}

wait_background()
{
    local status=0
    begin_stage "waiting for the $background_name"
    wait "$background_pid" || status=$?
    background_pid=""
    stage_names+=("$background_name (beside)")
    stage_seconds+=($((SECONDS - background_start)))
    echo "---- $background_name:"
    cat "$background_log"
    if [ "$status" -ne 0 ]; then
        echo "==== the $background_name failed ($status)"
        exit "$status"
    fi
}

stop_background()
{
    if [ -n "$background_pid" ]; then
        kill -- "-$background_pid" 2>/dev/null || true
        wait "$background_pid" 2>/dev/null || true
        echo "---- $background_name, stopped:"
        tail -n 40 "$background_log" || true
    fi
}

print_stage_times()
{
    local status=$?
    stop_background
    if [ "$status" -ne 0 ]; then
        end_stage " (failed)"
    else
        end_stage
    fi
    local i
    echo
    echo "==== wall time per stage (\"beside\": a build that ran alongside the stages after its start)"
    for i in "${!stage_names[@]}"; do
        printf '%-38s %5d s  %2d:%02d\n' "${stage_names[$i]}" "${stage_seconds[$i]}" \
            $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60))
    done
    printf '%-38s %5d s  %2d:%02d\n' "total" "$SECONDS" $((SECONDS / 60)) $((SECONDS % 60))
    return "$status"
}
trap print_stage_times EXIT

begin_stage setup
./scripts/setup.sh

# time_macros: the framework's core names __DATE__ and __TIME__ in one
# function the product never calls (a fixed stamp gives their value,
# cmake/Juce.cmake); without it that largest object would be a miss every
# day. The build folder is hashed as the compiler's
# prefix maps write it, "build" for every folder (cmake/Reproducible.cmake),
# so that an object whose debug information names another folder is never
# taken: the packages must be the bytes a release builds.
unset CCACHE_NOHASHDIR
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
jobs=$(nproc)
mkdir -p build

build_preset()
{
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

test_preset()
{
    local preset="$1" stage="$2"
    shift 2
    begin_stage "$preset $stage"
    ctest --preset "$preset" -j "$jobs" "$@"
}

begin_stage layout
./scripts/format.sh --check
./scripts/check-includes.py

begin_stage fuzz
./scripts/fuzz.sh "${KVX_FUZZ_SECONDS:-15}"

begin_stage "windows build"
KVX_WINDOWS_STEPS="build" ./scripts/test-windows.sh

start_background "default build" build_preset default
begin_stage "windows tests"
KVX_WINDOWS_STEPS="test" ./scripts/test-windows.sh
wait_background

start_background "asan build" build_preset asan
# The package build compiles the product with the default build's flags, so it
# comes after that build and takes its objects from the compiler cache.
begin_stage packages
KVX_JOBS="$jobs" ./tests/package/check-packages.sh
# The end-to-end tests drive a real X server and window manager; one retry
# keeps a lost click on a loaded machine from failing the run, while a real
# fault fails both attempts.
test_preset default tests --repeat until-pass:2 -LE "e2e|kernel"
test_preset default e2e --repeat until-pass:2 -L e2e
test_preset default "kernel rig" --repeat until-pass:2 -L kernel -LE wine
test_preset default "Wine rig" --repeat until-pass:2 -L wine
wait_background

# Last in the background: a second copy of the cheaper downloads, compared
# with those of the Windows build and the package check.
tsan_build_then_reproducibility()
{
    build_preset tsan
    KVX_JOBS="$jobs" ./scripts/check-reproducible.sh
}
start_background "tsan build, reproducibility" tsan_build_then_reproducibility
test_preset asan tests -LE "e2e|kernel"
test_preset asan "kernel rig" -L kernel
wait_background

test_preset tsan tests -LE "e2e|kernel"
test_preset tsan "kernel rig" -L kernel
