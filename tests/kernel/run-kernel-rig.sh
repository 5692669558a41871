#!/usr/bin/env bash
# Boots a Debian kernel in QEMU (TCG) with a minimal initramfs and runs the
# guest test program there against real USB HID devices made by dummy_hcd and
# configfs HID gadgets. Prints the guest's console and its timing lines, and
# ends with the guest program's result.
#   run-kernel-rig.sh GUEST_PROGRAM WORK_DIR KERNEL_CACHE KVX_UPDATE
# KVX_UPDATE, the product command, goes into the guest as /bin/kvx-update, for
# the guest program to run as a second updater.
# The kernel package is fetched once with apt-get download and unpacked into
# KERNEL_CACHE (never installed on the host), which build folders share. Exit 77: the rig cannot run
# on this machine (no QEMU, no busybox, no kernel package to fetch).
set -euo pipefail

guest_program="$1"
work="$2"
cache="$3"
kvx_update="$4"
boot_timeout="${KVX_RIG_TIMEOUT:-600}"
SKIP=77

skip() { echo "SKIP: $*"; exit "$SKIP"; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/setup.sh)"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || skip "a static busybox is needed (busybox-static)"
command -v cpio >/dev/null || skip "cpio is not installed"
[ -x "$(command -v depmod || echo /sbin/depmod)" ] || skip "depmod is not installed (kmod)"

mkdir -p "$work" "$cache"
# One rig at a time per build folder, and one fetch at a time per cache.
exec 9>"$work/lock"
flock -w "$boot_timeout" 9 || { echo "FAIL: another rig run holds $work/lock"; exit 1; }
exec 8>"$cache/lock"
flock -w "$boot_timeout" 8 || { echo "FAIL: another rig run holds $cache/lock"; exit 1; }

# The modules the guest needs, in no particular order; their dependencies
# are added from modules.dep.
modules=(configfs libcomposite usb_f_hid dummy_hcd hid usbhid hid-generic)

kernel_dir="$cache/kernel"
# The stamp names the modules kept, so that a changed list fetches anew.
if [ "$(cat "$kernel_dir/ready" 2>/dev/null)" != "${modules[*]}" ]; then
    rm -rf "$kernel_dir" "$cache"/fetch.*
    fetch=$(mktemp -d "$cache/fetch.XXXXXX")
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [ -n "$package" ] || skip "apt knows no linux-image-amd64 (run apt-get update)"
    (cd "$fetch" && apt-get download -q "$package" >/dev/null 2>&1) || skip "apt-get download $package failed"
    dpkg-deb -x "$fetch"/*.deb "$fetch/root"
    mkdir -p "$kernel_dir/modules"
    cp "$fetch"/root/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    modroot=$(echo "$fetch"/root/lib/modules/*)
    # The package ships no modules.dep: depmod writes it at installation.
    depmod=$(command -v depmod || echo /sbin/depmod)
    "$depmod" -b "$fetch/root" "$(basename "$modroot")" || skip "depmod failed (kmod)"
    # Keep only the modules this rig loads, with their dependencies, in load order.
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
flock -u 8

#==============================================================================
# The initramfs: busybox, the modules, the guest program and every shared
# library it loads. The libraries go to a folder of the image's own, found
# through LD_LIBRARY_PATH, never to where the host keeps them: a build folder
# under /tmp, /run or /dev would lie below a file system the guest mounts over
# it. Only the loader stays at the path programs name for it.
guest_libraries=/opt/kvx/lib
image=$(mktemp -d "$work/initramfs.XXXXXX")
trap 'rm -rf "$image"' EXIT
# mktemp makes the folder 0700; as the guest's root it must let every user in.
chmod 755 "$image"
mkdir -p "$image"/{bin,lib/modules,proc,sys,dev,tmp,run,etc}
cp "$busybox" "$image/bin/busybox"
cp "$kernel_dir"/modules/*.ko "$image/lib/modules/"
sed 's#.*/##' "$kernel_dir/load-order" >"$image/lib/modules/load-order"
cp "$(dirname "$0")/tsan-suppressions.txt" "$image/etc/tsan-suppressions.txt"

copy_with_libraries()
{
    local program="$1" target="$2"
    mkdir -p "$image$(dirname "$target")"
    cp -L "$program" "$image$target"
    strip --strip-debug "$image$target" 2>/dev/null || true
    mkdir -p "$image$guest_libraries"
    # ldd names the libraries "name => path (address)" and the loader "path (address)".
    ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r library; do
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
copy_with_libraries "$guest_program" /bin/kvx_kernel_guest
copy_with_libraries "$kvx_update" /bin/kvx-update
# The same calls on the host, before the guest loads it, to scale the guest's
# round trip by.
"$guest_program" --calibrate >"$image/etc/host-calibration" || true

cat >"$image/init" <<INIT
#!/bin/busybox sh
export LD_LIBRARY_PATH=$guest_libraries
INIT
cat >>"$image/init" <<'INIT'
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
echo "KVX-RIG-BOOTED uptime=$(cut -d' ' -f1 /proc/uptime)"
while read -r module; do
    case "$module" in
        dummy_hcd.ko) insmod "/lib/modules/$module" num=2 ;;
        *) insmod "/lib/modules/$module" ;;
    esac || echo "KVX-RIG-MODULE-FAILED $module"
done </lib/modules/load-order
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
chmod +x "$image/init"

initrd="$work/initrd.gz"
(cd "$image" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd"

#==============================================================================
log="$work/console.log"
started=$(date +%s.%N)
status=0
timeout "$boot_timeout" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 1024 \
    -nodefaults -display none -no-reboot -serial stdio \
    -kernel "$kernel_dir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 loglevel=3 rdinit=/init" </dev/null >"$log" 2>&1 || status=$?
ended=$(date +%s.%N)

tr -d '\r' <"$log"
cat "$image/etc/host-calibration"
echo "KVX-RIG-TIMING host_boot_to_poweroff_s=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') initrd_bytes=$(stat -c %s "$initrd")"

if [ "$status" -eq 124 ]; then
    echo "FAIL: the guest did not power off within ${boot_timeout}s"
    exit 1
fi
result=$(tr -d '\r' <"$log" | sed -n 's/^KVX-RIG-RESULT rc=\([0-9]*\).*/\1/p' | tail -n 1)
if [ -z "$result" ]; then
    echo "FAIL: the guest printed no result line (QEMU exit status $status)"
    exit 1
fi
if [ "$result" -ne 0 ]; then
    echo "FAIL: the guest tests ended with $result"
    exit 1
fi
echo "PASS: kernel rig"
