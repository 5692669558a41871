#!/usr/bin/env bash
# Builds the Debian packages and the portable folder of the window program,
# checks the packages with lintian (any error or warning fails), installs them
# with dpkg, uses them as a user and as an integrator would, the command's
# bash completion too, and removes them again. Needs root (or sudo) for dpkg;
# refuses to run when any of the packages is installed already, and leaves
# nothing installed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/package"
packages=(libhidlink1 kvx-update libhidlink-dev)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# Installed, or removed with its configuration files kept: dpkg knows it either way.
is_known_to_dpkg()
{
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)
    [ -n "$status" ] && [ "$status" != not-installed ]
}

for package in "${packages[@]}"; do
    if is_known_to_dpkg "$package"; then
        fail "$package is installed on this machine already; remove it before this check"
    fi
done

work="$(mktemp -d)"
installed=0
cleanup()
{
    if [ "$installed" -eq 1 ]; then
        "${as_root[@]}" dpkg --purge "${packages[@]}" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== build"
cd "$root"
cmake --preset package >/dev/null
cmake --build --preset package -j "${KVX_JOBS:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The Debian revision follows the upstream version.
deb_version="$version-1"
rm -rf "$build/packages"
(cd "$build" && cpack >/dev/null)
cmake --build "$build" --target bundle >/dev/null
arch=$(dpkg --print-architecture)
debs=()
for package in "${packages[@]}"; do
    debs+=("$build/packages/${package}_${deb_version}_${arch}.deb")
done
bundle=$(ls "$build"/packages/KVXUpdateProgram-"$version"-linux-*.tar.gz)
ls -l "${debs[@]}" "$bundle"

echo "== lintian"
# Errors and warnings fail; what lintian merely notes is shown.
lintian --fail-on error,warning --display-info "${debs[@]}" || fail "lintian finds errors or warnings in the packages"
for package in kvx-update libhidlink-dev; do
    grep -q "libhidlink1 (= $deb_version)" <<<"$(dpkg-deb -f "$build/packages/${package}_${deb_version}_${arch}.deb" Depends)" \
        || fail "$package does not depend on libhidlink1 $deb_version"
done
! dpkg-deb -c "$build/packages/kvx-update_${deb_version}_${arch}.deb" | grep -q 'libhidlink\.so' \
    || fail "kvx-update carries libhidlink.so itself"

echo "== the portable folder"
tar -xzf "$bundle" -C "$work"
folder="$work/$(basename "$bundle" .tar.gz)"
for file in KVXUpdateProgram libhidlink.so.1 KVXUpdateProgram.desktop kvx-update-program.svg \
        install-desktop-entry.sh install-udev-rule.sh 70-kvx-controllers.rules README; do
    [ -e "$folder/$file" ] || fail "the folder lacks $file"
done
grep -q 'R.*PATH.*\[\$ORIGIN\]' <<<"$(readelf -d "$folder/KVXUpdateProgram")" || fail "KVXUpdateProgram does not look beside itself for its libraries"
# Found beside the program, not in the build tree or the system.
grep -qF "libhidlink.so.1 => $folder/libhidlink.so.1" <<<"$(env -u LD_LIBRARY_PATH ldd "$folder/KVXUpdateProgram")" \
    || fail "KVXUpdateProgram does not load the folder's libhidlink.so.1"
# ICU's soname changes with every release: a folder that needs it runs on one
# release of one distribution only.
! grep -q 'libicu' <<<"$(ldd "$folder/KVXUpdateProgram")" || fail "KVXUpdateProgram needs ICU, which ties the folder to one distribution release"
XDG_DATA_HOME="$work/data" "$folder/install-desktop-entry.sh" >/dev/null
entry="$work/data/applications/kvx-update-program.desktop"
desktop-file-validate "$entry" || fail "the installed desktop entry is not valid"
grep -qx "Exec=\"$folder/KVXUpdateProgram\"" "$entry" || fail "the desktop entry does not start the folder's program"
[ -f "$work/data/icons/hicolor/scalable/apps/kvx-update-program.svg" ] || fail "the icon was not installed"
XDG_DATA_HOME="$work/data" "$folder/install-desktop-entry.sh" --remove >/dev/null
[ ! -e "$entry" ] || fail "--remove left the desktop entry"
KVX_UDEV_RULES_DIR="$work/rules" "$folder/install-udev-rule.sh" >/dev/null
cmp -s "$work/rules/70-kvx-controllers.rules" "$folder/70-kvx-controllers.rules" || fail "the udev rule was not installed"
KVX_UDEV_RULES_DIR="$work/rules" "$folder/install-udev-rule.sh" --remove >/dev/null
[ ! -e "$work/rules/70-kvx-controllers.rules" ] || fail "--remove left the udev rule"

echo "== install"
installed=1
"${as_root[@]}" dpkg -i "${debs[@]}"
libdir=$(dirname "$(dpkg -L libhidlink1 | grep '/libhidlink\.so\.1$')")
[ -f /usr/lib/udev/rules.d/70-kvx-controllers.rules ] || fail "the udev rule is not in /usr/lib/udev/rules.d"
cached=$(sed -n 's/^\s*libhidlink\.so\.1 (.*) => //p' <<<"$(/sbin/ldconfig -p)")
[ -n "$cached" ] && [ "$cached" -ef "$libdir/libhidlink.so.1" ] || fail "the library cache does not list the installed libhidlink.so.1"
[ "$(readelf -d "$libdir/libhidlink.so.1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" = libhidlink.so.1 ] \
    || fail "libhidlink.so.1 has another soname"
[ "$(pkg-config --modversion hidlink)" = "$version" ] || fail "pkg-config gives another version than $version"

sim_library="$build/hidlink/sim"
sim_run()
{
    env LD_LIBRARY_PATH="$sim_library" KVX_SIM_DEVICES="B3E5@0102:latency_us=0" \
        KVX_SIM_SOCKET="$work/bus.sock" "$@"
}

echo "== kvx-update"
contents=$(dpkg -L kvx-update)
grep -q '^/usr/bin/kvx-update$' <<<"$contents" || fail "the package kvx-update has no /usr/bin/kvx-update"
grep -q '^/usr/share/man/man1/kvx-update\.1\.gz$' <<<"$contents" || fail "the package kvx-update has no compressed man page"
[ "$(command -v kvx-update)" = /usr/bin/kvx-update ] || fail "kvx-update is not the installed command"
kvx-update --version | tee "$work/version.txt"
grep -qF "$version" "$work/version.txt" || fail "kvx-update --version does not give $version"
sim_run kvx-update list | tee "$work/list.txt"
grep -q 'KVX-R5' "$work/list.txt" && grep -q 'Ver\. 1\.02' "$work/list.txt" \
    || fail "kvx-update list does not show the simulated KVX-R5 at Ver. 1.02"

echo "== kvx-update's bash completion"
completion=/usr/share/bash-completion/completions/kvx-update
[ -f "$completion" ] || fail "the package kvx-update has no bash completion"
# Each case: the words typed (the last one is being completed), then the
# completions expected, in order.
complete_words()
{
    bash -c 'source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
             _kvx_update kvx-update "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
             echo "${COMPREPLY[*]}"' completion "$completion" "$@"
}
mkdir -p "$work/completion/firmware" "$work/completion/folder"
touch "$work/completion/file.UPD"
check_completion()
{
    local expected="$1"; shift
    local got
    got=$(cd "$work/completion" &&
        export LD_LIBRARY_PATH="$sim_library" KVX_SIM_SOCKET="$work/bus.sock" \
            KVX_SIM_DEVICES="B3E5@0102:latency_us=0,B3E9@0110:latency_us=0" &&
        complete_words "$@")
    [ "$got" = "$expected" ] || fail "completing '$*' gives '$got', not '$expected'"
}
check_completion "list check update history" kvx-update ""
check_completion "check" kvx-update --json c
check_completion "--json --version --help" kvx-update --
check_completion "--json --device --restart-timeout --all" kvx-update update firmware --
check_completion "--json --last" kvx-update history --
check_completion "firmware folder" kvx-update update ""
check_completion "folder" kvx-update check fo
check_completion "firmware folder" kvx-update --json update --device 1 ""
check_completion "" kvx-update update firmware ""
check_completion "0 1" kvx-update update firmware --device ""
check_completion "1" kvx-update update firmware --device = 1
check_completion "" kvx-update history --last ""

echo "== a C client through pkg-config"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags hidlink) \
    "$root/tests/package/hidlink_client.c" $(pkg-config --libs hidlink) -o "$work/client-pkg-config"
"$work/client-pkg-config"
sim_run "$work/client-pkg-config" --expect-answer

echo "== a C client through find_package(hidlink)"
cmake -S "$root/tests/package/find_package" -B "$work/find-package" -G Ninja \
    -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic -Werror" >/dev/null
cmake --build "$work/find-package" >/dev/null
"$work/find-package/hidlink_client"
sim_run "$work/find-package/hidlink_client" --expect-answer

echo "== remove"
"${as_root[@]}" dpkg --purge "${packages[@]}"
installed=0
for package in "${packages[@]}"; do
    if is_known_to_dpkg "$package"; then
        fail "$package is still installed"
    fi
done
for left in /usr/bin/kvx-update /usr/share/man/man1/kvx-update.1.gz /usr/lib/udev/rules.d/70-kvx-controllers.rules \
        "$completion" "$libdir/libhidlink.so.1" /usr/include/hidlink \
        "$libdir/pkgconfig/hidlink.pc" "$libdir/cmake/hidlink" /usr/share/doc/kvx-update /usr/share/doc/libhidlink1; do
    [ ! -e "$left" ] || fail "$left is still there"
done
! grep -q 'libhidlink\.so\.1 ' <<<"$(/sbin/ldconfig -p)" || fail "the library cache still lists libhidlink.so.1"

echo "PASS: packages $version built, installed, used and removed"
