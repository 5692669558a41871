#!/usr/bin/env bash
# Lays out the tree's C and C++ sources by .clang-format.
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; lists the files that differ
#                               and fails when there is one
# Files below a folder whose .clang-format says DisableFormat (the exported C
# headers) are left as they are.
set -euo pipefail

cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/setup.sh" >&2; exit 1; }

mode=apply
case "${1:-}" in
    "") ;;
    --check) mode=check ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')

if [ "$mode" = apply ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i --style=file
    exit 0
fi

differing=0
for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
        echo "$f"
        differing=1
    fi
done

if [ "$differing" -ne 0 ]; then
    echo "These files differ from .clang-format's layout; scripts/format.sh rewrites them." >&2
fi
exit "$differing"
