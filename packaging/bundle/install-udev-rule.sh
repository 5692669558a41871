#!/bin/sh
# Installs the udev rule that gives the user at the seat access to the
# controllers' /dev/hidraw* nodes, so that the program runs without root, and
# puts it into effect for controllers already plugged in. Runs its steps as
# root through sudo when started as another user. --remove takes the rule away.
# KVX_UDEV_RULES_DIR puts the rule into another folder instead (a system image
# being prepared): as the calling user, and without telling udev.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
rule=70-kvx-controllers.rules
rules_dir=${KVX_UDEV_RULES_DIR:-/etc/udev/rules.d}

as_root=""
if [ "$(id -u)" -ne 0 ] && [ -z "${KVX_UDEV_RULES_DIR:-}" ]; then
    as_root=sudo
fi

case "${1:-}" in
    "")
        $as_root mkdir -p "$rules_dir"
        $as_root cp "$here/$rule" "$rules_dir/$rule"
        $as_root chmod 0644 "$rules_dir/$rule"
        echo "Installed $rules_dir/$rule"
        ;;
    --remove)
        $as_root rm -f "$rules_dir/$rule"
        echo "Removed $rules_dir/$rule"
        ;;
    *)
        echo "usage: $0 [--remove]" >&2
        exit 2
        ;;
esac

if [ -n "${KVX_UDEV_RULES_DIR:-}" ]; then
    exit 0
fi

# Without a running udev the rule takes effect when udev starts.
if [ -S /run/udev/control ] && command -v udevadm >/dev/null 2>&1; then
    $as_root udevadm control --reload-rules
    $as_root udevadm trigger --subsystem-match=hidraw --action=change
else
    echo "udev is not running here: the rule takes effect when it starts, or replug the controller."
fi
