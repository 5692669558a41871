#!/bin/sh
# Adds the KVXUpdateProgram of this folder to the current user's application
# menu: the desktop entry starts the program in this folder, where the update
# files lie beside it. --remove takes the entry and its icon away again.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
entry="$data_home/applications/kvx-update-program.desktop"
icon="$data_home/icons/hicolor/scalable/apps/kvx-update-program.svg"

case "${1:-}" in
    "")
        ;;
    --remove)
        rm -f "$entry" "$icon"
        echo "Removed $entry"
        exit 0
        ;;
    *)
        echo "usage: $0 [--remove]" >&2
        exit 2
        ;;
esac

# A desktop entry's Exec and Path would need these characters escaped in two
# layers; a folder name with one of them is refused rather than half-escaped.
case "$here" in
    *[\"\`\$\\]*)
        echo "The folder name $here holds one of \" \` \$ \\; move the folder and run this again." >&2
        exit 1
        ;;
esac

exec_path=$(printf '%s' "$here/KVXUpdateProgram" | sed 's/%/%%/g')

mkdir -p "$(dirname "$entry")" "$(dirname "$icon")"
cp "$here/kvx-update-program.svg" "$icon"

while IFS= read -r line; do
    case "$line" in
        Exec=*) printf 'Exec="%s"\n' "$exec_path" ;;
        Path=*) printf 'Path=%s\n' "$here" ;;
        Icon=*) printf 'Icon=%s\n' "$icon" ;;
        *) printf '%s\n' "$line" ;;
    esac
done < "$here/KVXUpdateProgram.desktop" > "$entry"

echo "Added $entry"
