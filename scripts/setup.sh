#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent and quiet; returns at once when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    juce-modules-source ccache
    libpng-dev libjpeg-dev libudev-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    clang libclang-rt-14-dev clang-format
    xvfb xdotool x11-utils x11-apps imagemagick
    fonts-liberation fonts-dejavu-core fonts-noto-cjk
    python3 file desktop-file-utils lintian diffoscope-minimal
    time
    openbox
    locales-all
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    qemu-system-x86 busybox-static cpio kmod libhidapi-dev
    umockdev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
