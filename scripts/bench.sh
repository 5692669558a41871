#!/usr/bin/env bash
# Builds the benchmarks with the default preset and runs them all:
#   bench_transfer       software time per record and records per second
#                        (simulated controller without latency)
#   bench_transfer_usb   a 10,000-record file with USB full-speed timing: the
#                        whole transfer over the bus ideal (records x 2 ms),
#                        over a bare write-and-wait loop against the same
#                        controller, and that loop over the ideal (min, median
#                        and max of five rounds)
#   bench_update_all     kvx-update update DIR --all against 1, 2, 4 and 8
#                        controllers with USB full-speed timing, 2,000 records
#                        each: the time for N over the time for one, and the
#                        CPU per record (medians of three rounds)
#   bench/startup.py     time to the first painted frame and peak memory of
#                        the real program with the simulated hidlink, under Xvfb,
#                        each run beside one of the framework's own empty window
#   the kernel rigs      the round trip to a real USB gadget in the QEMU guest:
#                        hidlink beside hidapi (interleaved), and hidlink.dll
#                        under Wine (needs scripts/test-windows.sh's build)
#   bench/clean_build.sh the default preset and the Windows build from clean,
#                        without the compiler cache
# The figures depend on the machine and its load, which is printed with them.
# Not part of the test run.
#
# KVX_BENCH_BUILD_DIR: another build folder than the preset's.
# KVX_BENCH_STARTUP_RUNS: start-ups to take the median of (default 7).
# KVX_BENCH_CLEAN_BUILDS: rounds of clean builds (default 1; 0 leaves them out).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVX_BENCH_BUILD_DIR:-$root/build/default}"
startup_runs="${KVX_BENCH_STARTUP_RUNS:-7}"
clean_builds="${KVX_BENCH_CLEAN_BUILDS:-1}"

"$root/scripts/setup.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
cd "$root"
echo "Building the benchmarks in $build ..."
cmake --preset default -B "$build" -DKVX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target kvx_benchmarks >/dev/null

machine_load() {
    echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

machine_load
echo
echo "== Transfer, software cost (no bus latency)"
"$build/bench/bench_transfer"
echo
echo "== Transfer of 10,000 records with USB full-speed timing"
"$build/bench/bench_transfer_usb"
echo
echo "== Several controllers at once: kvx-update update DIR --all, USB full-speed timing"
"$build/bench/bench_update_all"
echo
echo "== Start-up of KVXUpdateProgram (simulated hidlink, Xvfb)"
python3 "$root/bench/startup.py" --program "$build/updater/KVXUpdateProgram" \
    --sim-lib-dir "$build/hidlink/sim" --runs "$startup_runs" --floor "$build/bench/kvx_startup_floor"
echo
echo "== Round trip to a USB HID gadget in the kernel guest (QEMU without KVM)"
cmake --build "$build" --target kvx_kernel_guest kvx_wine_rig_gadgets >/dev/null
ctest --test-dir "$build" -R '^kernel_rig$' -V 2>&1 | grep -E 'round_trip|CALIBRATION' \
    || echo "(no figures: the kernel rig did not run; see ctest -L kernel)"
# The Wine rig whether or not the build folder registers it (-DKVX_WINE_RIG=ON);
# it needs the Windows build of scripts/test-windows.sh. Its boot measures the
# Windows library under Wine and then, in the same guest, the Linux library
# beside hidapi again, to the same kind of gadget on the same port.
echo "-- the same, and hidlink.dll under Wine, in one boot of the Wine rig"
"$root/tests/kernel/run-wine-rig.sh" "$build/tests/kernel/kvx_wine_rig_gadgets" "$root/build/windows" \
    "$build/wine-rig" "$root/build/kernel-cache" 2>&1 | grep -E 'round_trip|CALIBRATION' \
    || echo "(no Wine figure: see $build/wine-rig/console.log)"
if [ "$clean_builds" != 0 ]; then
    echo
    echo "== Clean builds, no compiler cache"
    "$root/bench/clean_build.sh" "$clean_builds"
fi
echo
machine_load
