#!/usr/bin/env bash
# Boots a Debian kernel in QEMU (TCG) with a minimal initramfs and runs the
# guest test program there against real USB HID devices made by dummy_hcd and
# configfs HID gadgets. Prints the guest's console and its timing lines, and
# ends with the guest program's result.
#   run-kernel-rig.sh GUEST_PROGRAM WORK_DIR KERNEL_CACHE KVX_UPDATE
# KVX_UPDATE, the product command, goes into the guest as /bin/kvx-update, for
# the guest program to run as a second updater.
# KVX_RIG_GTEST_FILTER, when set, runs only the guest tests it names (gtest's
# filter, e.g. 'KvxUpdateAll.*'): a boot is minutes under emulation.
# The kernel package is fetched once with apt-get download and unpacked into
# KERNEL_CACHE (never installed on the host), which build folders share. Exit 77: the rig cannot run
# on this machine (no QEMU, no busybox, no kernel package to fetch).
set -euo pipefail

guest_program="$1"
work="$2"
cache="$3"
kvx_update="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
boot_timeout="${KVX_RIG_TIMEOUT:-600}"
# shellcheck source=SCRIPTDIR/guest-rig.sh
source "$here/guest-rig.sh"

rig_require_tools
[ -x "$(command -v depmod || echo /sbin/depmod)" ] || skip "depmod is not installed (kmod)"

rig_lock
rig_fetch_kernel kernel configfs libcomposite usb_f_hid dummy_hcd hid usbhid hid-generic
rig_release_cache

#==============================================================================
# The initramfs: busybox, the modules, the guest program and every shared
# library it loads.
rig_new_image tmp run etc
cp "$here/tsan-suppressions.txt" "$image/etc/tsan-suppressions.txt"
rig_copy_with_libraries "$guest_program" /bin/kvx_kernel_guest
rig_copy_with_libraries "$kvx_update" /bin/kvx-update
# The same calls on the host, before the guest loads it, to scale the guest's
# round trip by.
"$guest_program" --calibrate >"$image/etc/host-calibration" || true

gtest_filter="${KVX_RIG_GTEST_FILTER:-}"
[[ "$gtest_filter" =~ ^[A-Za-z0-9_.*?:-]*$ ]] || { echo "FAIL: KVX_RIG_GTEST_FILTER may hold only names, '.', '*', '?', ':' and '-'"; exit 1; }
environment="export LD_LIBRARY_PATH=$guest_libraries"
[ -z "$gtest_filter" ] || environment="$environment GTEST_FILTER='$gtest_filter'"

# Three device controllers: the KVX-R5 and KVX-ZETA gadgets that every test
# uses, and a second KVX-R5 that the tests of update --all plug in for themselves.
rig_start_init 3 "$environment" /tmp
cat >>"$image/init" <<'INIT'
mount -t configfs none /sys/kernel/config
echo "KVX-RIG-MODULES-LOADED uptime=$(cut -d' ' -f1 /proc/uptime)"
cd /tmp
# Read only by a guest program built with ThreadSanitizer.
export TSAN_OPTIONS="suppressions=/etc/tsan-suppressions.txt second_deadlock_stack=1"
export KVX_HOST_CALIBRATION=/etc/host-calibration
timeout 300 /bin/kvx_kernel_guest --gtest_color=no
echo "KVX-RIG-RESULT rc=$? uptime=$(cut -d' ' -f1 /proc/uptime)"
poweroff -f
INIT
rig_pack_initrd

#==============================================================================
rig_boot max 1024

tr -d '\r' <"$log"
cat "$image/etc/host-calibration"
echo "KVX-RIG-TIMING host_boot_to_poweroff_s=$(rig_seconds "$started" "$ended") initrd_bytes=$(stat -c %s "$initrd")"

rig_verdict "the guest tests" "kernel rig"
