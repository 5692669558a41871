#!/usr/bin/env bash
# Prepares the Windows cross builds for x64 and x86: the mingw-w64 tool chains
# (posix threads), Wine to run the results (32-bit Wine too, from the i386
# architecture of the machine's own archive), and static mingw builds of
# libpng and libjpeg-turbo for each architecture, made from the distribution's
# own source packages (the framework's package leaves its bundled image
# decoders out, and there are no mingw builds of them). Idempotent: each step
# is skipped when its result is already there.
#
# Usage: scripts/setup-windows.sh [build-folder]   (default: build/windows-deps)
#   The x64 libraries go to <build-folder>/prefix, the x86 ones to
#   <build-folder>/prefix-i686.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$(realpath -m "${1:-$root/build/windows-deps}")"

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
    mingw-w64-tools libz-mingw-w64-dev
    wine wine64 python3-pefile
    xvfb xdotool imagemagick cmake ninja-build dpkg-dev
)

# 32-bit Wine runs 32-bit Linux programs, which some virtual machines cannot
# (their kernel refuses the 32-bit user mode with "Exec format error"). There
# wine32 would even break 64-bit Wine, whose launcher prefers the 32-bit
# loader once it is installed; so it comes only where a 32-bit program runs:
# here a 95-byte static one that ends with exit code 42.
runs_i386()
{
    local probe status=0
    probe="$(mktemp)"
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5f\x00\x00\x00\x5f\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\x31\xdb\xb3\x2a\xb8\x01\x00\x00\x00\xcd\x80' >"$probe"
    chmod +x "$probe"
    "$probe" 2>/dev/null || status=$?
    rm -f "$probe"
    [ "$status" -eq 42 ]
}
if runs_i386; then
    packages+=(wine32:i386)
else
    echo "setup-windows: this machine cannot run 32-bit x86 programs; no 32-bit Wine, the x86 build is checked without it"
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # 32-bit Wine comes from the i386 architecture of the archives the
    # machine already uses.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo_cmd[@]}" dpkg --add-architecture i386
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The posix thread model gives std::thread and std::mutex.
for triple in x86_64-w64-mingw32 i686-w64-mingw32; do
    for tool in gcc g++; do
        if [ -x "/usr/bin/$triple-$tool-posix" ]; then
            "${sudo_cmd[@]}" update-alternatives --set "$triple-$tool" "/usr/bin/$triple-$tool-posix" >/dev/null 2>&1 || true
        fi
    done
done

# The architectures: their tool-chain file and where their libraries go.
architectures=("x86_64 $deps/prefix" "i686 $deps/prefix-i686")

has_libraries()
{
    local prefix="$1"
    [ -f "$prefix/lib/libpng.a" ] && [ -f "$prefix/include/png.h" ] &&
        [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpegint.h" ]
}

all_there=1
for entry in "${architectures[@]}"; do
    has_libraries "${entry#* }" || all_there=0
done
if [ "$all_there" -eq 1 ]; then
    exit 0
fi

#==============================================================================
# Source packages, fetched with a private apt state under the build folder so
# that the machine's own configuration is left alone. The deb-src lines are
# derived from the machine's deb lines at run time.
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/apt/etc/sources.list.d" "$deps/src"
srclist="$deps/apt/etc/sources.list"
: > "$srclist"

for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: turn "Types: deb" into "Types: deb-src".
    sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$deps/apt/etc/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -n -e 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >> "$srclist"
fi

apt_opts=(
    -o "Dir::Etc::SourceList=$srclist"
    -o "Dir::Etc::SourceParts=$deps/apt/etc/sources.list.d"
    -o "Dir::State::Lists=$deps/apt/lists"
    -o "Dir::Cache=$deps/apt/cache"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" update -qq

fetch_source()
{
    local package="$1"
    if ! ls -d "$deps/src/$package"-*/ >/dev/null 2>&1; then
        # Newest first; a mirror may lack the newest one's files.
        local version
        for version in $(apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
            if (cd "$deps/src" && apt-get "${apt_opts[@]}" source -qq "$package=$version" >/dev/null 2>&1); then
                break
            fi
        done
    fi
    local folder
    folder="$(ls -d "$deps/src/$package"-*/ 2>/dev/null | head -n1)"
    if [ -z "$folder" ]; then
        echo "setup-windows: cannot fetch the source package $package" >&2
        return 1
    fi
    echo "$folder"
}

#==============================================================================
# One static libjpeg and libpng per architecture, from the same sources.
build_libraries()
{
    local arch="$1" prefix="$2"
    local toolchain="$root/cmake/mingw-w64-$arch.cmake"
    local work="$deps/build-$arch"
    mkdir -p "$prefix"

    if [ ! -f "$prefix/lib/libjpeg.a" ] || [ ! -f "$prefix/include/jpegint.h" ]; then
        local jpeg_src
        jpeg_src="$(fetch_source libjpeg-turbo)" || return 1
        cmake -S "$jpeg_src" -B "$work/jpeg" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
            -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JAVA=OFF >/dev/null
        cmake --build "$work/jpeg" --target jpeg-static >/dev/null
        install -d "$prefix/lib" "$prefix/include"
        install -m 644 "$work/jpeg/libjpeg.a" "$prefix/lib/libjpeg.a"
        install -m 644 "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" "$jpeg_src/jpegint.h" \
            "$work/jpeg/jconfig.h" "$prefix/include/"
        # The Windows jconfig.h leaves boolean to rpcndr.h once windows.h was read,
        # but the framework includes jpeglib.h inside a namespace of its own and
        # takes boolean from there; the typedef is the same either way, so the
        # installed copy always makes it.
        sed -i -e 's|^#ifndef __RPCNDR_H__ .*$|#if 1 /* boolean always: same type as rpcndr.h gives */|' "$prefix/include/jconfig.h"
    fi

    if [ ! -f "$prefix/lib/libpng.a" ] || [ ! -f "$prefix/include/png.h" ]; then
        local png_src
        png_src="$(fetch_source libpng1.6)" || return 1
        cmake -S "$png_src" -B "$work/png" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
            -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON >/dev/null
        cmake --build "$work/png" >/dev/null
        cmake --install "$work/png" >/dev/null
        if [ ! -f "$prefix/lib/libpng.a" ] || [ ! -f "$prefix/include/png.h" ]; then
            cp "$prefix"/lib/libpng16*.a "$prefix/lib/libpng.a"
        fi
    fi
}

for entry in "${architectures[@]}"; do
    build_libraries "${entry%% *}" "${entry#* }"
done
