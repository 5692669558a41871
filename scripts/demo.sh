#!/usr/bin/env bash
# Shows the updater doing its job against a simulated controller.
#
# Builds KVXUpdateProgram, the simulated flavour of hidlink and kvx-sim, puts a
# copy of the program with sample update files (KVX-R5, version 1.23) into a
# demo folder, and runs it with a simulated KVX-R5 at version 1.02 whose USB
# link is slowed to real timing, so the progress bar can be watched.
#
# With a display, the window opens and you walk through it yourself:
# language, ready, Start, updating, done. Without one, the program runs under
# Xvfb, is driven with xdotool, and the screens are saved as PNG files.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVX_DEMO_BUILD_DIR:-$root/build/demo}"
demo="$build/demo-folder"
controller="B3E5@0102:latency_us=4000:next_rev=0123"

"$root/scripts/setup.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
echo "Building the updater, the simulated hidlink and kvx-sim in $build ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target KVXUpdateProgram hidlink_sim kvx-sim >/dev/null

program="$build/updater/KVXUpdateProgram"
sim_lib_dir="$build/hidlink/sim"
kvx_sim="$build/sim/kvx-sim"

# The program looks for its update files beside itself, so it gets a folder of
# its own; it takes the simulated hidlink from LD_LIBRARY_PATH.
rm -rf "$demo"
mkdir -p "$demo"
cp "$program" "$demo/"
python3 "$root/tools/make_update_files.py" "$demo" --model KVX-R5 --version 123 \
    --main-records 900 --usb-records 150 >/dev/null
echo "Demo folder: $demo (KVXUpdateProgram, KXR5MAIN.UPD and KXR5USB.UPD of version 1.23)"

if [ -n "${DISPLAY:-}" ] && xprop -root >/dev/null 2>&1; then
    export LD_LIBRARY_PATH="$sim_lib_dir"
    export KVX_SIM_DEVICES="$controller"
    export KVX_SIM_SOCKET="$demo/kvx-sim.sock"
    cat <<GUIDE

The updater opens now, with a simulated KVX-R5 (firmware 1.02) plugged in.
  1. Choose a language and press OK.
  2. The ready screen shows Ver. 1.02 in the controller and Ver. 1.23 in the files; press Start.
  3. Watch the progress bar; the done screen follows. OK ends the program.
While it runs, another terminal can plug and unplug controllers:
  KVX_SIM_SOCKET=$KVX_SIM_SOCKET $kvx_sim list
  KVX_SIM_SOCKET=$KVX_SIM_SOCKET $kvx_sim unplug 1
  KVX_SIM_SOCKET=$KVX_SIM_SOCKET $kvx_sim plug B3E5@0102

GUIDE
    status=0
    "$demo/KVXUpdateProgram" || status=$?
    echo "The program ended with exit code $status."
else
    echo
    echo "No display here: the program runs under Xvfb, driven with xdotool."
    python3 "$root/tests/e2e/walkthrough.py" demo --out "$demo/walkthrough" \
        --program "$demo/KVXUpdateProgram" --sim-lib-dir "$sim_lib_dir" --kvx-sim "$kvx_sim"
fi
