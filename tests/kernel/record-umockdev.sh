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
SKIP=77
# A short update: MAIN ends a group of the controller's 16 and goes on, USB is
# one group. Made by tools/make_update_files.py, kept beside the recording.
MAIN_RECORDS=18
USB_RECORDS=4

skip() { echo "SKIP: $*"; exit "$SKIP"; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/setup.sh)"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || skip "a static busybox is needed (busybox-static)"
command -v cpio >/dev/null || skip "cpio is not installed"
recorder=$(command -v umockdev-record || true)
[ -n "$recorder" ] || skip "umockdev-record is not installed (scripts/setup.sh)"
# Read whole: an awk that left early would end ldconfig with SIGPIPE.
preload=$(ldconfig -p | awk '/libumockdev-preload\.so\.0 / { found = $NF } END { print found }')
[ -n "$preload" ] || skip "libumockdev-preload.so.0 is not installed"

mkdir -p "$work" "$cache" "$out"
exec 9>"$work/lock"
flock -w "$boot_timeout" 9 || { echo "FAIL: another run holds $work/lock"; exit 1; }
exec 8>"$cache/lock"
flock -w "$boot_timeout" 8 || { echo "FAIL: another rig run holds $cache/lock"; exit 1; }

# The kernel rig's modules, fetched as run-kernel-rig.sh does into the same place.
modules=(configfs libcomposite usb_f_hid dummy_hcd hid usbhid hid-generic)
kernel_dir="$cache/kernel"
if [ "$(cat "$kernel_dir/ready" 2>/dev/null)" != "${modules[*]}" ]; then
    rm -rf "$kernel_dir" "$cache"/fetch.*
    fetch=$(mktemp -d "$cache/fetch.XXXXXX")
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ && ! found { found = $2 } END { print found }')
    [ -n "$package" ] || skip "apt knows no linux-image-amd64 (run apt-get update)"
    (cd "$fetch" && apt-get download -q "$package" >/dev/null 2>&1) || skip "apt-get download $package failed"
    dpkg-deb -x "$fetch"/*.deb "$fetch/root"
    mkdir -p "$kernel_dir/modules"
    cp "$fetch"/root/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    modroot=$(echo "$fetch"/root/lib/modules/*)
    depmod=$(command -v depmod || echo /sbin/depmod)
    "$depmod" -b "$fetch/root" "$(basename "$modroot")" || skip "depmod failed (kmod)"
    python3 - "$modroot" "${modules[@]}" >"$kernel_dir/load-order" <<'PY'
import sys
root, wanted = sys.argv[1], sys.argv[2:]
deps = {}
for line in open(root + "/modules.dep"):
    path, _, rest = line.partition(":")
    deps[path] = rest.split()
by_name = {p.rsplit("/", 1)[1].split(".ko")[0].replace("_", "-"): p for p in deps}
order = []
def load(path):
    if path in order:
        return
    for dep in reversed(deps[path]):
        load(dep)
    order.append(path)
for name in wanted:
    load(by_name[name.replace("_", "-")])
print("\n".join(order))
PY
    while read -r module; do cp "$modroot/$module" "$kernel_dir/modules/"; done <"$kernel_dir/load-order"
    rm -rf "$fetch"
    echo "${modules[*]}" >"$kernel_dir/ready"
fi

udev_root="$cache/udev-root"
if [ ! -x "$udev_root/bin/udevadm" ]; then
    rm -rf "$udev_root" "$cache"/fetch-udev.*
    fetch=$(mktemp -d "$cache/fetch-udev.XXXXXX")
    (cd "$fetch" && apt-get download -q udev >/dev/null 2>&1) || skip "apt-get download udev failed"
    dpkg-deb -x "$fetch"/udev_*.deb "$fetch/root"
    mv "$fetch/root" "$udev_root"
    rm -rf "$fetch"
fi
flock -u 8

#==============================================================================
# The initramfs: busybox, the modules, the programs with every library they
# load (in a folder of the image's own, as run-kernel-rig.sh keeps them), the
# preload library umockdev-record names, and the update files.
guest_libraries=/opt/kvx/lib
image=$(mktemp -d "$work/initramfs.XXXXXX")
trap 'rm -rf "$image"' EXIT
chmod 755 "$image"
mkdir -p "$image"/{bin,lib/modules,proc,sys,dev,tmp,run,etc,firmware}
cp "$busybox" "$image/bin/busybox"
cp "$kernel_dir"/modules/*.ko "$image/lib/modules/"
sed 's#.*/##' "$kernel_dir/load-order" >"$image/lib/modules/load-order"

copy_with_libraries()
{
    local program="$1" target="$2"
    mkdir -p "$image$(dirname "$target")" "$image$guest_libraries"
    cp -L "$program" "$image$target"
    strip --strip-debug "$image$target" 2>/dev/null || true
    LD_LIBRARY_PATH="${extra_libraries:-}" ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r library; do
        local copy
        copy="$image$guest_libraries/$(basename "$library")"
        [ -e "$copy" ] && continue
        cp -L "$library" "$copy"
        strip --strip-debug "$copy" 2>/dev/null || true
    done
    ldd "$program" | awk '$1 ~ /^\// { print $1 }' | while read -r loader; do
        mkdir -p "$image$(dirname "$loader")"
        cp -L "$loader" "$image$loader"
    done
}
copy_with_libraries "$gadget_program" /bin/kvx_wine_rig_gadgets
copy_with_libraries "$kvx_update" /bin/kvx-update
copy_with_libraries "$recorder" /bin/umockdev-record
extra_libraries="$udev_root/lib/systemd:$udev_root/usr/lib/x86_64-linux-gnu" copy_with_libraries "$udev_root/bin/udevadm" /bin/udevadm
copy_with_libraries "$preload" "$guest_libraries/libumockdev-preload.so.0"
python3 "$here/../../tools/make_update_files.py" "$image/firmware" --model KVX-R5 --version 123 \
    --main-records "$MAIN_RECORDS" --usb-records "$USB_RECORDS" >/dev/null

cat >"$image/init" <<INIT
#!/bin/busybox sh
export LD_LIBRARY_PATH=$guest_libraries PATH=/bin
INIT
cat >>"$image/init" <<'INIT'
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
echo "KVX-RIG-BOOTED uptime=$(cut -d' ' -f1 /proc/uptime)"
while read -r module; do
    case "$module" in
        dummy_hcd.ko) insmod "/lib/modules/$module" num=3 ;;
        *) insmod "/lib/modules/$module" ;;
    esac || echo "KVX-RIG-MODULE-FAILED $module"
done </lib/modules/load-order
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
    export XDG_STATE_HOME=/tmp/state KVX_TRANSFER_LOCK_SCOPE=record-umockdev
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
chmod +x "$image/init"

initrd="$work/initrd.gz"
(cd "$image" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd"

#==============================================================================
# A boot records the session; umockdev-record's script of it is whole only when
# no answer came within 10 ms of the one before (see umockdev-script-glue.py),
# which emulation mostly but not always gives. A recording that differs from
# kvx-update's own trace of it is refused and the session recorded again.
attempts=3
log="$work/console.log"
received="$work/received"
for attempt in $(seq "$attempts"); do
    status=0
    timeout "$boot_timeout" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 1024 \
        -nodefaults -display none -no-reboot -serial stdio \
        -kernel "$kernel_dir/vmlinuz" -initrd "$initrd" \
        -append "console=ttyS0 panic=-1 loglevel=3 rdinit=/init" </dev/null >"$log" 2>&1 || status=$?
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
