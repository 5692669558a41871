#!/usr/bin/env bash
# Makes a release from the commit checked out: builds, in release mode, every
# download into dist/<version>/ and checks them there.
#
#   KVXUpdateProgram-<version>-windows-x64.zip, ...-windows-x86.zip
#   libhidlink1_<version>-1_amd64.deb, kvx-update_..., libhidlink-dev_...
#   KVXUpdateProgram-<version>-linux-x86_64.tar.gz   the portable folder
#   kvx-update-<version>.tar.gz                      the source (git archive)
#   RELEASE-NOTES.md                                 this version's CHANGELOG.md section
#   SHA256SUMS                                       over all of the above
#
# The version is the project version of the top CMakeLists.txt. Two runs on
# one commit give the same bytes, in any folder and at any time: every date is
# the commit's (SOURCE_DATE_EPOCH), paths are mapped out of the binaries, PE
# files carry no link time, and archives hold their entries in a fixed order
# with fixed times and owners (cmake/Reproducible.cmake,
# packaging/pack_archive.py).
#
# Usage: scripts/release.sh [--check]
#   --check  builds everything a second time, in other folders and compiling
#            every object anew (the compiler cache is written, not read), and
#            compares the two sets file by file; diffoscope, where installed,
#            says why two files differ. Takes about twice as long.
# Refuses a tree with uncommitted changes or untracked files: the release is
# the commit. Environment: KVX_JOBS (default: the number of cores).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *) echo "usage: scripts/release.sh [--check]" >&2; exit 2 ;;
esac

if [ -n "$(git status --porcelain)" ]; then
    echo "release: the tree has uncommitted changes or untracked files; a release is made from a commit:" >&2
    git status --short >&2
    exit 1
fi

started=$SECONDS
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
# What could still reach a file from the machine: the time zone (zip times),
# the locale (sorting, messages) and the file modes.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
# The compiler cache sees paths relative to the tree, so builds in folders of
# the same depth run the same compiler commands and share objects with the
# test run's builds. It hashes the build folder as the compiler writes it into
# debug information, which the prefix maps make "build" for every folder: an
# object from a build without those maps, whose debug information names its
# own folder (and so changes the binary's build id), is never taken.
unset CCACHE_NOHASHDIR
export CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=time_macros
jobs="${KVX_JOBS:-$(nproc)}"
deps="$root/build/windows-deps"

./scripts/setup.sh
./scripts/setup-windows.sh "$deps" >/dev/null

linux_files=(libhidlink1 kvx-update libhidlink-dev)

# build_linux <build folder>: the Debian packages and the portable folder,
# built as the package check builds them (preset package).
build_linux()
{
    local build="$1"
    cmake --preset package -B "$build" >/dev/null
    cmake --build "$build" -j "$jobs"
    rm -rf "$build/packages"
    (cd "$build" && cpack >/dev/null)
    cmake --build "$build" --target bundle >/dev/null
}

# build_windows <build folder> <x86_64|i686>: one zip, built as
# scripts/test-windows.sh builds it.
build_windows()
{
    local build="$1" arch="$2" prefix="$deps/prefix"
    [ "$arch" = i686 ] && prefix="$deps/prefix-i686"
    KVX_WINDOWS_DEPS="$prefix" cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DKVX_WINDOWS_DEPS="$prefix" \
        -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF -DKVX_BUILD_FUZZERS=OFF >/dev/null
    KVX_WINDOWS_DEPS="$prefix" cmake --build "$build" -j "$jobs" --target hidlink KVXUpdateProgram kvx-update
    rm -rf "$build/packages"
    KVX_WINDOWS_DEPS="$prefix" cmake --build "$build" --target zip >/dev/null
}

# build_all <folder prefix> <output folder>: every download into the output
# folder, with its notes and checksums. The build folders are
# <prefix>-linux, <prefix>-windows-x64 and <prefix>-windows-x86.
build_all()
{
    local prefix="$1" out="$2" step=$SECONDS
    echo "== Linux: packages and the portable folder ($prefix-linux)"
    build_linux "$prefix-linux"
    local version
    version=$(sed -n 's/^KVX_VERSION:INTERNAL=//p' "$prefix-linux/CMakeCache.txt")
    echo "   $((SECONDS - step)) s"; step=$SECONDS
    echo "== Windows x64 ($prefix-windows-x64)"
    build_windows "$prefix-windows-x64" x86_64
    echo "   $((SECONDS - step)) s"; step=$SECONDS
    echo "== Windows x86 ($prefix-windows-x86)"
    build_windows "$prefix-windows-x86" i686
    echo "   $((SECONDS - step)) s"

    rm -rf "$out"
    mkdir -p "$out"
    local arch package
    arch=$(dpkg --print-architecture)
    for package in "${linux_files[@]}"; do
        cp "$prefix-linux/packages/${package}_${version}-1_${arch}.deb" "$out/"
    done
    cp "$prefix-linux/packages/KVXUpdateProgram-$version-linux-x86_64.tar.gz" "$out/"
    cp "$prefix-windows-x64/packages/KVXUpdateProgram-$version-windows-x64.zip" "$out/"
    cp "$prefix-windows-x86/packages/KVXUpdateProgram-$version-windows-x86.zip" "$out/"
    # Tracked files only, each with the commit's time; gzip adds no name or time.
    git archive --format=tar --prefix="kvx-update-$version/" "$commit" | gzip -9 -n >"$out/kvx-update-$version.tar.gz"
    python3 packaging/changelog.py notes CHANGELOG.md "$version" >"$out/RELEASE-NOTES.md"
    (cd "$out" && LC_ALL=C ls | grep -vx SHA256SUMS | xargs sha256sum >SHA256SUMS)
}

# The checks the test run makes, on the release's own copies: lintian with no
# error or warning; each zip's files, imports, exports, version resources and
# manifests.
check_downloads()
{
    local out="$1" version="$2" failed=0 arch
    arch=$(dpkg --print-architecture)
    echo "== lintian on the packages"
    local debs=()
    for package in "${linux_files[@]}"; do
        debs+=("$out/${package}_${version}-1_${arch}.deb")
    done
    lintian --fail-on error,warning --display-info "${debs[@]}" || failed=1
    local zip_arch
    for zip_arch in x64 x86; do
        echo "== KVXUpdateProgram-$version-windows-$zip_arch.zip: files, imports, exports, version resources"
        /usr/bin/python3 tests/wine/check_windows_zip.py --zip "$out/KVXUpdateProgram-$version-windows-$zip_arch.zip" \
            --version "$version" --arch "$zip_arch" --def hidlink/hidlink.def || failed=1
    done
    echo "== checksums"
    (cd "$out" && sha256sum --quiet -c SHA256SUMS) || failed=1
    return $failed
}

build_all "$root/build/release" "$root/build/release-dist"
version=$(sed -n 's/^KVX_VERSION:INTERNAL=//p' "$root/build/release-linux/CMakeCache.txt")
dist="$root/dist/$version"
rm -rf "$dist"
mkdir -p "$root/dist"
cp -r "$root/build/release-dist" "$dist"
built=$SECONDS

check_downloads "$dist" "$version"

if [ "$check" -eq 1 ]; then
    echo "== --check: everything again, in other folders, every object compiled anew"
    (export CCACHE_RECACHE=1; build_all "$root/build/recheck" "$root/build/recheck-dist")
    differ=()
    for file in $(cd "$dist" && LC_ALL=C ls); do
        cmp -s "$dist/$file" "$root/build/recheck-dist/$file" || differ+=("$file")
    done
    if [ ${#differ[@]} -ne 0 ]; then
        echo "FAIL: two builds of $commit differ in: ${differ[*]}" >&2
        if command -v diffoscope >/dev/null; then
            for file in "${differ[@]}"; do
                [ "$file" = SHA256SUMS ] && continue
                diffoscope --text - --max-report-size 200000 "$dist/$file" "$root/build/recheck-dist/$file" || true
            done
        else
            echo "(diffoscope says why: apt-get install diffoscope-minimal)" >&2
        fi
        exit 1
    fi
    echo "PASS: the second build, compiled anew in other folders, gives the same bytes"
fi

echo
echo "== release $version of commit $commit ($((built - started)) s to build, $((SECONDS - started)) s in all) is in $dist:"
(cd "$dist" && for file in *; do printf '   %10d  %s\n' "$(stat -c %s "$file")" "$file"; done)
echo "== SHA256SUMS:"
cat "$dist/SHA256SUMS"
