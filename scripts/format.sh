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

# Batches of files on every core; clang-format names each file that differs
# in a warning of its own, made an error by -Werror.
status=0
report=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run -Werror --style=file 2>&1) || status=$?
differing=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)

if [ -n "$differing" ]; then
    echo "$differing"
    echo "These files differ from .clang-format's layout; scripts/format.sh rewrites them." >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "$report" >&2
    echo "clang-format failed" >&2
    exit 1
fi
