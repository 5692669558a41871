#!/usr/bin/env bash
# Boots the kernel rig's guest with the host's file system as its root (read
# only over virtio-9p, under an overlay with a tmpfs upper layer) and runs the
# Windows build there under Wine against real USB HID devices: configfs HID
# gadgets on dummy_hcd, served by GADGET_PROGRAM, reached through Wine's HID
# bus over hidraw and udev. Checks the product hidlink.dll through
# HidlinkRigClient.exe and the real KVXUpdateProgram.exe through
# wine_rig_update.py, then measures the Linux library's round trip in the same
# guest (kvx_kernel_guest, built beside GADGET_PROGRAM). Prints the guest's
# console, with its KVX-RIG-TIMING lines; the console log stays in WORK_DIR,
# the guest's logs and screenshots in WORK_DIR/run/out.
#   run-wine-rig.sh GADGET_PROGRAM WINDOWS_BUILD_DIR WORK_DIR KERNEL_CACHE
# The kernel and udev packages are fetched once with apt-get download and
# unpacked into KERNEL_CACHE, never installed on the host. Exit 77: the rig
# cannot run on this machine (no QEMU, Wine, busybox, Windows build, package).
set -euo pipefail

gadget_program="$(realpath "$1")"
# Built beside the gadget server: the Linux product's round trip, if present.
kernel_guest="$(dirname "$gadget_program")/kvx_kernel_guest"
windows_build="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(realpath -m "$3")"
cache="$(realpath -m "$4")"
boot_timeout="${KVX_RIG_TIMEOUT:-1700}"
# shellcheck source=SCRIPTDIR/guest-rig.sh
source "$here/guest-rig.sh"

rig_require_tools
command -v wine >/dev/null && command -v wineboot >/dev/null || skip "Wine is not installed (scripts/setup-windows.sh)"
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
client="$windows_build/tests/wine/bin/HidlinkRigClient.exe"
library="$windows_build/hidlink/hidlink.dll"
[ -f "$client" ] && [ -f "$library" ] || skip "no Windows build in $windows_build (scripts/test-windows.sh)"

rig_lock
# The rig's modules and those of the 9p root and its overlay.
rig_fetch_kernel kernel-wine configfs libcomposite usb_f_hid dummy_hcd hid usbhid hid-generic \
    virtio_pci 9pnet_virtio 9p overlay
# Copied into the guest's overlay.
rig_fetch_udev
rig_release_cache

#==============================================================================
# What the guest runs, all under WORK_DIR, which the guest sees at the same
# path: the Windows programs, a Wine prefix made here, the control folder.
run="$work/run"
rm -rf "$run"
mkdir -p "$run/windows" "$run/out"
cp "$client" "$library" "$run/windows/"
program="$windows_build/updater/KVXUpdateProgram.exe"
[ -f "$program" ] || skip "no KVXUpdateProgram.exe in $windows_build (scripts/test-windows.sh)"
cp "$program" "$run/windows/"

prefix_started=$(date +%s.%N)
export WINEPREFIX="$run/prefix" WINEDEBUG="${KVX_WINE_RIG_DEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv="
DISPLAY= wineboot --init >/dev/null 2>&1
# Wine's HID bus: no SDL bus (it would start alone and fail), udevd for
# hot-plug, and no evdev input devices besides the hidraw ones.
bus_key='HKLM\System\CurrentControlSet\Services\winebus'
wine reg add "$bus_key" /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add "$bus_key" /v DisableUdevd /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add "$bus_key" /v DisableInput /t REG_DWORD /d 1 /f >/dev/null 2>&1
# Under emulation the device-change service starts slower than the service
# manager waits by default (10 s; the value is read as text), and without it
# no client hears of device changes.
wine reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_SZ /d 180000 /f >/dev/null 2>&1
wineserver -w
prefix_ended=$(date +%s.%N)

# The host's costs of the calls a write makes, to scale the Linux round
# trip below by.
[ -x "$kernel_guest" ] && "$kernel_guest" --calibrate >"$run/host-calibration" || true

# The holder's path as Wine sees the host's root (drive Z:).
holder_path="Z:$(echo "$run/windows/HidlinkRigClient.exe" | tr / '\\')"
cat >"$run/guest.sh" <<GUEST
#!/bin/bash
# Runs inside the guest, chrooted into the overlay of the host's root.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
export WINEPREFIX="$run/prefix" WINEDEBUG="${KVX_WINE_RIG_DEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv="
uptime() { cut -d' ' -f1 /proc/uptime; }
# The root has /bin and /lib as links into /usr: extract through them.
tar -C "$udev_root" -cf - . | tar -C / --keep-directory-symlink -xf -
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1 || echo "KVX-WINE-RIG udevd did not start"
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >"$run/out/xvfb.log" 2>&1 &
xvfb=\$!
export DISPLAY=:7
for _ in \$(seq 600); do xprop -root >/dev/null 2>&1 && break; kill -0 \$xvfb 2>/dev/null || break; sleep 0.1; done
if ! xprop -root >/dev/null 2>&1; then
    echo "KVX-WINE-RIG the X server does not answer: alive \$(kill -0 \$xvfb 2>/dev/null && echo yes || echo no), \$(ls -a /tmp/.X11-unix 2>&1 | tr '\n' ' ')"
    echo "KVX-RIG-RESULT rc=1 (no X server)"; exit 1
fi
echo "KVX-RIG-TIMING x_server_answers_uptime_s=\$(uptime)"
control=/tmp/kvx-wine-rig
mkdir -p "\$control"
"$gadget_program" "\$control" &
gadgets=\$!
for _ in \$(seq 600); do [ -e "\$control/ready" ] && break; kill -0 \$gadgets 2>/dev/null || break; sleep 0.1; done
[ -e "\$control/ready" ] || { echo "KVX-RIG-RESULT rc=1 (no gadgets)"; exit 1; }
echo "KVX-RIG-TIMING gadgets_ready_uptime_s=\$(uptime)"
# Wine's desktop process first, which runs the process that holds the desktop
# once its desktop window is made (see HidlinkRigClient.cpp); nothing else that
# makes windows before that.
wineserver -p
started=\$(uptime)
marker=/tmp/kvx-wine-rig-desktop
WINEDEBUG=err+all wine explorer.exe /desktop '$holder_path' --desktop 'Z:\\tmp\\kvx-wine-rig-desktop' >"$run/out/explorer.log" 2>&1 &
for _ in \$(seq 4500); do [ -s \$marker ] && break; sleep 0.2; done
echo "KVX-RIG-TIMING wine_session_desktop_s=\$(awk -v a=\$started -v b=\$(uptime) 'BEGIN { printf "%.1f", b - a }')"
grep -q "desktop ready" \$marker 2>/dev/null || { echo "KVX-WINE-RIG no desktop: \$(cat \$marker 2>/dev/null)"; grep -v fixme "$run/out/explorer.log" | tail -n 20; }
echo "KVX-WINE-RIG starting the client"; started=\$(uptime)
timeout 600 wine "$run/windows/HidlinkRigClient.exe" 'Z:\\tmp\\kvx-wine-rig'
rc=\$?
echo "KVX-RIG-TIMING wine_client_s=\$(awk -v a=\$started -v b=\$(uptime) 'BEGIN { printf "%.1f", b - a }')"
# The program in the same Wine session: each new one costs minutes here.
echo "KVX-WINE-RIG starting the program"
timeout 1200 python3 "$here/wine_rig_update.py" --program "$run/windows/KVXUpdateProgram.exe" \\
    --dll "$run/windows/hidlink.dll" --prefix "\$WINEPREFIX" --control "\$control" --screenshots "$run/out/screenshots" \\
    --launcher "$run/windows/HidlinkRigClient.exe" || rc=1
wineserver -k 2>/dev/null
touch "\$control/stop"
wait \$gadgets
# The Linux product's round trip beside hidapi in the same boot, to the same
# kind of gadget on the same port, for comparison with the Windows library's.
if [ -x "$kernel_guest" ]; then
    KVX_HOST_CALIBRATION="$run/host-calibration" timeout 600 "$kernel_guest" --gtest_brief=1 \
        --gtest_filter='KernelRig.EnumeratesAndNumbersBothControllersInPortOrder:KernelRig.RoundTripThroughTheLibraryBesideHidapi' 2>&1 \
        | grep -E "KVX-RIG|FAILED" || echo "KVX-WINE-RIG no Linux round trip"
fi
dmesg | grep -i -E "oops|segfault|killed process|general protection" | tail -n 5
echo "KVX-RIG-RESULT rc=\$rc uptime=\$(uptime)"
GUEST
chmod +x "$run/guest.sh"

#==============================================================================
# The initramfs: busybox and the modules; the init mounts the host's root and
# hands over to guest.sh.
rig_new_image lower upper root
rig_start_init 3 ""
cat >>"$image/init" <<INIT
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /lower || echo "KVX-RIG-MOUNT-FAILED hostroot"
mount -t tmpfs -o size=1536m tmpfs /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work /root || echo "KVX-RIG-MOUNT-FAILED overlay"
for d in proc sys dev; do mount --bind /\$d /root/\$d; done
mount -t configfs none /root/sys/kernel/config
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts devpts /root/dev/pts
INIT
rig_init_fresh_tmp_keeping /root "$work" "$here" "$(dirname "$gadget_program")" "$windows_build" "$cache"
cat >>"$image/init" <<INIT
mount -t 9p -o trans=virtio,version=9p2000.L rigout "/root$run/out" || echo "KVX-RIG-MOUNT-FAILED rigout"
echo "KVX-RIG-ROOT-READY uptime=\$(cut -d' ' -f1 /proc/uptime)"
chroot /root "$run/guest.sh" 2>&1 | tee "/root$run/out/guest.log"
sync
poweroff -f
INIT
rig_pack_initrd

#==============================================================================
# Without SMAP: with it, the guest's kernel oopses in every Wine process under TCG.
rig_boot max,-smap 3072 \
    -fsdev local,id=fs0,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=fs0,mount_tag=hostroot \
    -fsdev local,id=fs1,path="$run/out",security_model=none \
    -device virtio-9p-pci,fsdev=fs1,mount_tag=rigout

tr -d '\r' <"$log"
echo "KVX-RIG-TIMING host_prefix_s=$(rig_seconds "$prefix_started" "$prefix_ended")" \
     "host_boot_to_poweroff_s=$(rig_seconds "$started" "$ended")"

rig_verdict "the Wine rig" "Wine rig"
