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

# All targets in one build, so that it runs in parallel; then the fuzzers, one
# per core at a time (each is single-threaded and runs for a fixed wall time).
# shellcheck disable=SC2086
cmake --build build/fuzz -j "$(nproc)" --target $targets >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fuzz_one()
{
    local target="$1" corpus="fuzz/corpus/${1#fuzz_}" inputs="$work/$1" status=0
    mkdir "$inputs"
    [ -d "$corpus" ] && cp -r "$corpus"/. "$inputs"/
    "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$inputs" \
        >"$inputs.log" 2>&1 || status=$?
    {
        echo "== $target for ${seconds}s"
        grep -E '^(stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$inputs.log" || true
        [ "$status" -eq 0 ] || echo "$target found a failure"
    } >"$inputs.summary"
    return "$status"
}

failed=0
running=0
for target in $targets; do
    if [ "$running" -ge "$(nproc)" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done

for target in $targets; do
    cat "$work/$target.summary"
done
exit "$failed"
