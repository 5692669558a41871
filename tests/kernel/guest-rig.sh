# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # work, cache and boot_timeout come from the rig, the results go to it
# Sourced by the guest rigs (run-kernel-rig.sh, run-wine-rig.sh and
# record-umockdev.sh): Debian's kernel booted in QEMU (TCG) with a minimal
# initramfs of busybox and the modules a rig loads. The kernel and udev
# packages are fetched with apt-get download and unpacked into the cache,
# never installed on the host.
#
# The sourcing script sets work (its WORK_DIR), cache (its KERNEL_CACHE) and
# boot_timeout, then goes through the steps in this order:
#   rig_require_tools                  QEMU, a static busybox and cpio (sets busybox)
#   rig_lock                           one run per work folder, one fetch per cache
#   rig_fetch_kernel NAME MODULE...    sets kernel_dir ($cache/NAME)
#   rig_fetch_udev                     sets udev_root
#   rig_release_cache
#   rig_new_image FOLDER...            sets image, removed when the script ends
#   rig_copy_with_libraries PROGRAM PATH
#   rig_start_init PORTS ENVIRONMENT TMPFS...   begins $image/init
#   rig_pack_initrd                    sets initrd
#   rig_boot CPU MEMORY QEMU_OPTION... sets log, status, started and ended
#   rig_verdict WHAT NAME              ends the script with the guest's result
# Exit 77 (skip): the rig cannot run on this machine.

SKIP=77

skip() { echo "SKIP: $*"; exit "$SKIP"; }

# Where the programs' shared libraries go in the image: a folder of its own,
# found through LD_LIBRARY_PATH, never where the host keeps them, since a
# build folder under /tmp, /run or /dev would lie below a file system the
# guest mounts over it. Only the loader stays at the path programs name for it.
guest_libraries=/opt/kvx/lib

rig_require_tools()
{
    command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/setup.sh)"
    busybox=$(command -v busybox || true)
    [ -n "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || skip "a static busybox is needed (busybox-static)"
    command -v cpio >/dev/null || skip "cpio is not installed"
}

rig_lock()
{
    mkdir -p "$work" "$cache"
    exec 9>"$work/lock"
    flock -w "$boot_timeout" 9 || { echo "FAIL: another rig run holds $work/lock"; exit 1; }
    exec 8>"$cache/lock"
    flock -w "$boot_timeout" 8 || { echo "FAIL: another rig run holds $cache/lock"; exit 1; }
}

rig_release_cache() { flock -u 8; }

#==============================================================================
# The kernel and the modules named (their dependencies are added from
# modules.dep), in load order, into $cache/NAME. Rigs that load different
# modules keep different folders; its stamp names the modules kept, so that a
# changed list fetches anew.
rig_fetch_kernel()
{
    local name="$1"
    shift
    local modules=("$@")
    kernel_dir="$cache/$name"
    [ "$(cat "$kernel_dir/ready" 2>/dev/null)" != "${modules[*]}" ] || return 0

    # fetch.* for the folder kernel, fetch-wine.* for kernel-wine.
    local fetches="$cache/fetch${name#kernel}"
    local fetch package modroot depmod
    rm -rf "$kernel_dir" "$fetches".*
    fetch=$(mktemp -d "$fetches.XXXXXX")
    # Read whole: an awk that left early would end apt-cache with SIGPIPE.
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ && ! found { found = $2 } END { print found }')
    [ -n "$package" ] || skip "apt knows no linux-image-amd64 (run apt-get update)"
    (cd "$fetch" && apt-get download -q "$package" >/dev/null 2>&1) || skip "apt-get download $package failed"
    dpkg-deb -x "$fetch"/*.deb "$fetch/root"
    mkdir -p "$kernel_dir/modules"
    cp "$fetch"/root/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    modroot=$(echo "$fetch"/root/lib/modules/*)
    # The package ships no modules.dep: depmod writes it at installation.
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
    local module
    while read -r module; do cp "$modroot/$module" "$kernel_dir/modules/"; done <"$kernel_dir/load-order"
    rm -rf "$fetch"
    echo "${modules[*]}" >"$kernel_dir/ready"
}

# udev's package unpacked whole into $cache/udev-root: udevd tells Wine's HID
# bus of hot-plugged devices, and umockdev-record asks udevadm for a device's
# properties; the host need have neither.
rig_fetch_udev()
{
    udev_root="$cache/udev-root"
    [ -x "$udev_root/lib/systemd/systemd-udevd" ] && [ -x "$udev_root/bin/udevadm" ] && return 0

    local fetch
    rm -rf "$udev_root" "$cache"/fetch-udev.*
    fetch=$(mktemp -d "$cache/fetch-udev.XXXXXX")
    (cd "$fetch" && apt-get download -q udev >/dev/null 2>&1) || skip "apt-get download udev failed"
    dpkg-deb -x "$fetch"/udev_*.deb "$fetch/root"
    mv "$fetch/root" "$udev_root"
    rm -rf "$fetch"
}

#==============================================================================
# A new initramfs folder under the work folder with busybox, the modules and
# their load order, and the folders named besides bin, lib/modules, proc, sys
# and dev.
rig_new_image()
{
    image=$(mktemp -d "$work/initramfs.XXXXXX")
    trap 'rm -rf "$image"' EXIT
    # mktemp makes the folder 0700; as the guest's root it must let every user in.
    chmod 755 "$image"
    local folder
    for folder in bin lib/modules proc sys dev "$@"; do mkdir -p "$image/$folder"; done
    cp "$busybox" "$image/bin/busybox"
    cp "$kernel_dir"/modules/*.ko "$image/lib/modules/"
    sed 's#.*/##' "$kernel_dir/load-order" >"$image/lib/modules/load-order"
}

# The program at PATH in the image, with every shared library it loads in
# $guest_libraries and its loader where it names it. extra_libraries, when
# set, is where ldd also looks for the program's libraries.
rig_copy_with_libraries()
{
    local program="$1" target="$2"
    mkdir -p "$image$(dirname "$target")" "$image$guest_libraries"
    cp -L "$program" "$image$target"
    strip --strip-debug "$image$target" 2>/dev/null || true
    # ldd names the libraries "name => path (address)" and the loader "path (address)".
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

# Begins the image's init: the line ENVIRONMENT (none when empty), busybox's
# commands, /proc, /sys, /dev and a tmpfs over each folder named, then the
# modules in load order, with PORTS ports on dummy_hcd's controller. The rig
# appends the rest.
rig_start_init()
{
    local ports="$1" environment="$2"
    shift 2
    {
        echo '#!/bin/busybox sh'
        [ -z "$environment" ] || echo "$environment"
        echo '/bin/busybox --install -s /bin'
        echo 'mount -t proc proc /proc'
        echo 'mount -t sysfs sysfs /sys'
        echo 'mount -t devtmpfs devtmpfs /dev'
        local folder
        for folder in "$@"; do echo "mount -t tmpfs tmpfs $folder"; done
        cat <<'INIT'
echo "KVX-RIG-BOOTED uptime=$(cut -d' ' -f1 /proc/uptime)"
while read -r module; do
    case "$module" in
INIT
        echo "        dummy_hcd.ko) insmod \"/lib/modules/\$module\" num=$ports ;;"
        cat <<'INIT'
        *) insmod "/lib/modules/$module" ;;
    esac || echo "KVX-RIG-MODULE-FAILED $module"
done </lib/modules/load-order
INIT
    } >"$image/init"
    chmod +x "$image/init"
}

# For a guest whose root is the host's: appends to the init the empty file
# systems it mounts over ROOT/tmp, ROOT/run and ROOT/dev/shm. A checkout or
# build below them (/tmp/x/...) would vanish, so the first folder below each
# (/tmp/x) that holds one of the paths named (the sources, the builds, the
# fetched packages) is held aside first and bound back on top of the new
# mount.
rig_init_fresh_tmp_keeping()
{
    local root="$1" path
    shift
    for path in "$@"; do
        path="$(realpath -m "$path")"
        case "$path/" in
            /tmp/?*/*|/run/?*/*) echo "$path" | cut -d/ -f1-3 ;;
        esac
    done | sort -u >"$image/held-paths"

    cat >>"$image/init" <<INIT
held=0
while read -r path; do
    held=\$((held + 1))
    mkdir -p "/held/\$held"
    mount --bind "$root\$path" "/held/\$held" || echo "KVX-RIG-MOUNT-FAILED hold \$path"
done </held-paths
for d in /tmp /run /dev/shm; do mount -t tmpfs tmpfs $root\$d; done
held=0
while read -r path; do
    held=\$((held + 1))
    mkdir -p "$root\$path"
    mount --bind "/held/\$held" "$root\$path" || echo "KVX-RIG-MOUNT-FAILED restore \$path"
done </held-paths
INIT
}

rig_pack_initrd()
{
    initrd="$work/initrd.gz"
    (cd "$image" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd"
}

#==============================================================================
# Boots the image on the cached kernel with the CPU model and MEMORY (MiB)
# given and the QEMU options after them, its console into $log, for at most
# boot_timeout seconds (status 124 then).
rig_boot()
{
    local cpu="$1" memory="$2"
    shift 2
    log="$work/console.log"
    started=$(date +%s.%N)
    status=0
    timeout "$boot_timeout" qemu-system-x86_64 -accel tcg -cpu "$cpu" -smp 2 -m "$memory" \
        -nodefaults -display none -no-reboot -serial stdio "$@" \
        -kernel "$kernel_dir/vmlinuz" -initrd "$initrd" \
        -append "console=ttyS0 panic=-1 loglevel=3 rdinit=/init" </dev/null >"$log" 2>&1 &
    # The guest goes with this script, however it ends.
    rig_qemu=$!
    trap 'kill "$rig_qemu" 2>/dev/null || true; rm -rf "$image"' EXIT
    trap 'exit 143' TERM INT
    wait "$rig_qemu" || status=$?
    trap 'rm -rf "$image"' EXIT
    ended=$(date +%s.%N)
}

# Seconds from FROM to TO (date +%s.%N), to a tenth.
rig_seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# Ends the script: FAIL when the guest did not power off in time, printed no
# result line or WHAT ended with another status than 0; PASS: NAME otherwise.
rig_verdict()
{
    local what="$1" name="$2" result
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
        echo "FAIL: $what ended with $result"
        exit 1
    fi
    echo "PASS: $name"
    exit 0
}
