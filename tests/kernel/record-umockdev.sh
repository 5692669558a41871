#!/usr/bin/env bash
# Records, in the kernel rig's guest (QEMU TCG, Debian's kernel), the product
# kvx-update updating a simulated KVX-R5 plugged in as a real USB device
# (dummy_hcd and a configfs HID gadget, served by GADGET_PROGRAM), under
# umockdev-record: the hidraw node's sysfs and udev description, the ioctls of
# every open of the node, and every report read and written; and kvx-update's
# own trace of the session (--record). The recordings go to OUT_DIR, beside
# the update files they were made with, for replay_umockdev.py to replay on the
# host against the product library.
#   record-umockdev.sh GADGET_PROGRAM KVX_UPDATE WORK_DIR KERNEL_CACHE OUT_DIR
# GADGET_PROGRAM is kvx_wine_rig_gadgets; OUT_DIR is tests/kernel/data/umockdev
# to renew the tests' recording. The kernel is fetched into KERNEL_CACHE as by
# run-kernel-rig.sh (and shared with it), udev's package (for udevadm, which
# umockdev-record asks for the device's properties) as by run-wine-rig.sh.
# Exit 77: it cannot run here (no QEMU, busybox, umockdev or package).
set -euo pipefail

gadget_program="$(realpath "$1")"
kvx_update="$(realpath "$2")"
work="$(realpath -m "$3")"
cache="$(realpath -m "$4")"
out="$(realpath -m "$5")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
boot_timeout="${KVX_RIG_TIMEOUT:-600}"
# shellcheck source=SCRIPTDIR/guest-rig.sh
source "$here/guest-rig.sh"
# A short update: MAIN ends a group of the controller's 16 and goes on, USB is
# one group. Made by tools/make_update_files.py, kept beside the recording.
MAIN_RECORDS=18
USB_RECORDS=4

rig_require_tools
recorder=$(command -v umockdev-record || true)
[ -n "$recorder" ] || skip "umockdev-record is not installed (scripts/setup.sh)"
# Read whole: an awk that left early would end ldconfig with SIGPIPE.
preload=$(ldconfig -p | awk '/libumockdev-preload\.so\.0 / { found = $NF } END { print found }')
[ -n "$preload" ] || skip "libumockdev-preload.so.0 is not installed"

mkdir -p "$out"
rig_lock
# The kernel rig's modules, in the same place as run-kernel-rig.sh keeps them.
rig_fetch_kernel kernel configfs libcomposite usb_f_hid dummy_hcd hid usbhid hid-generic
rig_fetch_udev
rig_release_cache

#==============================================================================
# The initramfs: busybox, the modules, the programs with every library they
# load, the preload library umockdev-record names, and the update files.
rig_new_image tmp run etc firmware
rig_copy_with_libraries "$gadget_program" /bin/kvx_wine_rig_gadgets
rig_copy_with_libraries "$kvx_update" /bin/kvx-update
rig_copy_with_libraries "$recorder" /bin/umockdev-record
extra_libraries="$udev_root/lib/systemd:$udev_root/usr/lib/x86_64-linux-gnu" rig_copy_with_libraries "$udev_root/bin/udevadm" /bin/udevadm
rig_copy_with_libraries "$preload" "$guest_libraries/libumockdev-preload.so.0"
python3 "$here/../../tools/make_update_files.py" "$image/firmware" --model KVX-R5 --version 123 \
    --main-records "$MAIN_RECORDS" --usb-records "$USB_RECORDS" >/dev/null

rig_start_init 3 "export LD_LIBRARY_PATH=$guest_libraries PATH=/bin" /tmp /run
cat >>"$image/init" <<'INIT'
mount -t configfs none /sys/kernel/config
mkdir -p /tmp/control /tmp/out /tmp/state
/bin/kvx_wine_rig_gadgets /tmp/control &
gadgets=$!
for _ in $(seq 600); do [ -e /tmp/control/ready ] && break; kill -0 $gadgets 2>/dev/null || break; sleep 0.1; done
node=
for hidraw in /sys/class/hidraw/*; do
    [ "$(cat "$hidraw/device/../../idProduct" 2>/dev/null)" = b3e5 ] && node=/dev/$(basename "$hidraw")
done
rc=1
if [ -n "$node" ]; then
    cd /tmp
    umockdev-record "$node" >/tmp/out/controller.umockdev 2>/tmp/out/record-device.err
    export XDG_STATE_HOME=/tmp/state KVX_SIM_BUS=record-umockdev
    umockdev-record --ioctl "$node=/tmp/out/controller.ioctl" --script "$node=/tmp/out/controller.script" -- \
        /bin/kvx-update update /firmware --restart-timeout 0 --record /tmp/out/session.jsonl >/tmp/out/kvx-update.out 2>&1
    rc=$?
fi
echo "KVX-UMOCKDEV-RECORDED rc=$rc node=$node uptime=$(cut -d' ' -f1 /proc/uptime)"
for file in /tmp/out/*; do
    echo "KVX-UMOCKDEV-FILE $(basename "$file")"
    base64 "$file"
    echo "KVX-UMOCKDEV-END"
done
touch /tmp/control/stop
wait $gadgets
poweroff -f
INIT
rig_pack_initrd

#==============================================================================
# A boot records the session; umockdev-record's script of it is whole only when
# no answer came within 10 ms of the one before (see umockdev-script-glue.py),
# which emulation mostly but not always gives. A recording that differs from
# kvx-update's own trace of it is refused and the session recorded again.
attempts=3
received="$work/received"
for attempt in $(seq "$attempts"); do
    rig_boot max 1024
    [ "$status" -ne 124 ] || { echo "FAIL: the guest did not power off within ${boot_timeout}s"; exit 1; }

    # The files, out of the console log.
    rm -rf "$received"
    mkdir -p "$received"
    tr -d '\r' <"$log" | awk -v to="$received" '
        /^KVX-UMOCKDEV-FILE / { name = $2; file = to "/" name ".b64"; next }
        /^KVX-UMOCKDEV-END/ { name = ""; next }
        name != "" { print > file }'
    for encoded in "$received"/*.b64; do
        base64 -d "$encoded" >"${encoded%.b64}"
        rm "$encoded"
    done
    recorded=$(tr -d '\r' <"$log" | sed -n 's/^KVX-UMOCKDEV-RECORDED //p' | tail -n 1)
    echo "recorded (attempt $attempt of $attempts): $recorded"
    cat "$received/kvx-update.out" 2>/dev/null || true
    case "$recorded" in
        "rc=0 "*) ;;
        *) echo "FAIL: kvx-update under umockdev-record did not end with 0 (console: $log)"; exit 1 ;;
    esac
    for name in controller.umockdev controller.ioctl controller.script session.jsonl; do
        [ -s "$received/$name" ] || { echo "FAIL: no $name came out of the guest"; exit 1; }
    done
    node=$(echo "$recorded" | sed -n 's/.* node=\([^ ]*\).*/\1/p')
    if python3 "$here/../../tools/trace_to_umockdev_script.py" "$received/session.jsonl" "$node" \
        --check "$received/controller.script"; then
        for name in controller.umockdev controller.ioctl controller.script session.jsonl; do
            cp "$received/$name" "$out/$name"
        done
        rm -rf "$out/firmware"
        mkdir -p "$out/firmware"
        cp "$image"/firmware/*.UPD "$out/firmware/"
        echo "PASS: recorded into $out"
        exit 0
    fi
done
echo "FAIL: umockdev-record's script differed from the session in each of $attempts boots"
exit 1
