#!/usr/bin/env bash
# Builds every libFuzzer target (clang, "fuzz" preset) and runs each for a
# bounded time on a scratch copy of its seed corpus.
#   scripts/fuzz.sh [seconds-per-target]     (default 20)
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-20}"

cmake --preset fuzz >/dev/null
targets=$(cmake --build build/fuzz --target help | sed -n 's/^\(fuzz_[a-z_]*\):.*/\1/p' | sort -u)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 1; }

for target in $targets; do
    cmake --build build/fuzz --target "$target" >/dev/null
    corpus="fuzz/corpus/${target#fuzz_}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "== $target for ${seconds}s"
    status=0
    "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$work" \
        >"$work.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$work.log" || true
    rm -rf "$work" "$work.log"
    if [ "$status" -ne 0 ]; then
        echo "$target found a failure"
        exit 1
    fi
done
