#!/usr/bin/env bash
# Regenerates the README's screenshots from the real program under Xvfb: every
# English screen, and the ready screen in each of the twelve languages, into
# docs/screenshots/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVX_DEMO_BUILD_DIR:-$root/build/demo}"
out="${1:-$root/docs/screenshots}"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target KVXUpdateProgram hidlink_sim kvx-sim >/dev/null

mkdir -p "$out"
python3 "$root/tests/e2e/walkthrough.py" screenshots --out "$out" \
    --program "$build/updater/KVXUpdateProgram" --sim-lib-dir "$build/hidlink/sim" \
    --kvx-sim "$build/sim/kvx-sim"
