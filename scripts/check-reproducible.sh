#!/usr/bin/env bash
# Checks in the test run that the downloads are reproducible, at a fraction of
# a release's cost: it builds a second copy of the cheaper downloads in other
# build folders and compares them byte for byte with the test run's own:
#   the three Debian packages and the portable folder   build/package      -> build/package-again
#   hidlink.dll and kvx-update.exe for x64 Windows       build/windows      -> build/windows-again
# and looks into every one of them for the tree's absolute path and for
# today's date as the compiler's __DATE__ writes it.
#
# What it proves: the second copy differs in its build folder and in the time
# it is made, so link times in PE headers, archive times and orders, build
# folders in the binaries, and the configured files are covered. hidlink's
# sources, on Linux and Windows, are compiled anew (the compiler cache is
# written, not read), which shows the compiler's output for them depends on
# neither. Every other object comes from the compiler cache and so is the
# first copy's: the comparison cannot see a compiler output that changes from
# build to build there. The cache holds only what some earlier build compiled,
# and that build may have stamped its own date or folder into an object; the
# search for the tree's path and today's date catches those two stamps
# whichever build made the object. scripts/release.sh --check compiles every
# object twice and is the whole proof, before a release.
#
# Needs the test run's builds: build/package with its packages (the package
# check) and build/windows (scripts/test-windows.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# As in scripts/release.sh: the build folder, as the prefix maps write it, is hashed.
unset CCACHE_NOHASHDIR
export CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=time_macros
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8
umask 022
jobs="${KVX_JOBS:-$(nproc)}"
deps="$root/build/windows-deps/prefix"
started=$SECONDS

first_linux="$root/build/package"
again_linux="$root/build/package-again"
first_windows="$root/build/windows"
again_windows="$root/build/windows-again"
version=$(sed -n 's/^KVX_VERSION:INTERNAL=//p' "$first_linux/CMakeCache.txt")
arch=$(dpkg --print-architecture)

failed=0
fail()
{
    echo "FAIL: $*" >&2
    failed=1
}

# The first copies, as the test run left them (check-packages.sh packs with
# the commit's time too).
linux_files=()
for package in libhidlink1 kvx-update libhidlink-dev; do
    linux_files+=("${package}_${version}-1_${arch}.deb")
done
linux_files+=("KVXUpdateProgram-$version-linux-x86_64.tar.gz")
windows_files=(hidlink/hidlink.dll updater/cli/kvx-update.exe)
for file in "${linux_files[@]}"; do
    [ -f "$first_linux/packages/$file" ] || { echo "check-reproducible: no $first_linux/packages/$file: run the package check first" >&2; exit 2; }
done
for file in "${windows_files[@]}"; do
    [ -f "$first_windows/$file" ] || { echo "check-reproducible: no $first_windows/$file: run scripts/test-windows.sh first" >&2; exit 2; }
done

echo "== the Debian packages and the portable folder again, in $again_linux"
# Only what the packages hold is built: install leaves out the rest of the tree.
cmake --preset package -B "$again_linux" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
CCACHE_RECACHE=1 cmake --build "$again_linux" -j "$jobs" --target hidlink >/dev/null
cmake --build "$again_linux" -j "$jobs" --target hidlink kvx-update KVXUpdateProgram >/dev/null
rm -rf "$again_linux/packages"
(cd "$again_linux" && cpack >/dev/null)
cmake --build "$again_linux" --target bundle >/dev/null
linux_done=$SECONDS

echo "== hidlink.dll and kvx-update.exe again, in $again_windows"
KVX_WINDOWS_DEPS="$deps" cmake -S "$root" -B "$again_windows" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKVX_WINDOWS_DEPS="$deps" \
    -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF -DKVX_BUILD_FUZZERS=OFF >/dev/null
CCACHE_RECACHE=1 KVX_WINDOWS_DEPS="$deps" cmake --build "$again_windows" -j "$jobs" --target hidlink >/dev/null
KVX_WINDOWS_DEPS="$deps" cmake --build "$again_windows" -j "$jobs" --target kvx-update >/dev/null
windows_done=$SECONDS

compare()
{
    local first="$1" again="$2"
    if cmp -s "$first" "$again"; then
        echo "same: ${first#"$root"/}"
        return
    fi
    fail "${first#"$root"/} and ${again#"$root"/} differ"
    if command -v diffoscope >/dev/null; then
        diffoscope --text - --max-report-size 100000 "$first" "$again" || true
    fi
}

echo "== compared"
for file in "${linux_files[@]}"; do
    compare "$first_linux/packages/$file" "$again_linux/packages/$file"
done
for file in "${windows_files[@]}"; do
    compare "$first_windows/$file" "$again_windows/$file"
done
if [ "$failed" -ne 0 ] && ! command -v diffoscope >/dev/null; then
    echo "(diffoscope says why: apt-get install diffoscope-minimal)" >&2
fi

# What the binaries must not hold, in the packages' unpacked files too.
echo "== no tree path, no date of today"
today=$(LC_ALL=C date -u '+%b %e %Y')
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
for file in "${linux_files[@]}"; do
    case "$file" in
        *.deb) dpkg-deb -x "$first_linux/packages/$file" "$unpacked/$file" ;;
        *.tar.gz) mkdir -p "$unpacked/$file" && tar -xzf "$first_linux/packages/$file" -C "$unpacked/$file" ;;
    esac
done
for file in "${windows_files[@]}"; do
    cp "$first_windows/$file" "$unpacked/"
done
for stamp in "$root" "$today"; do
    if found=$(grep -rlaF -- "$stamp" "$unpacked"); then
        fail "'$stamp' is written in: ${found//$unpacked\//}"
    fi
done

echo "== times: Linux $((linux_done - started)) s, Windows $((windows_done - linux_done)) s," \
    "checks $((SECONDS - windows_done)) s, total $((SECONDS - started)) s"
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "PASS: the second copies are the same bytes"
