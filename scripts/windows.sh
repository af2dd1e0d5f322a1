#!/usr/bin/env bash
# Cross-builds the Windows programs (Release, mingw-w64) and packs what an
# operator copies to a Windows server into one zip:
#   build/windows-package/vaskflash-<version>-windows-x64.zip, holding the
#   folder vaskflash-<version>/ with vaskflash-host.exe, vaskflash.dll (no
#   runtime DLL: both are linked -static), the firmware package ("Config.xml",
#   the tag file and the images, from package/), the folder of the component
#   log (sandbox\c\vlmsystem\log) and README.txt.
# It installs what the cross build needs when it is missing (scripts/setup.sh
# --windows), then prints the zip's path. Exit status: 0, or 1 when a step
# failed (its output shown).
#   VASK_JOBS  build jobs (default: scripts/cpus.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd -P)

fail() {
    echo "windows.sh: $*" >&2
    exit 1
}
scripts/setup.sh --windows
jobs=${VASK_JOBS:-$(scripts/cpus.sh)}
version="$(sed -n 's/^project(vaskflash VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || fail "no version in CMakeLists.txt"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
tree=build/windows-release
log=build/windows-release.log
mkdir -p build
echo "Building the Windows programs ($tree; output in $log)..."
if ! { cmake -S . -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF "${launcher[@]}" &&
       cmake --build "$tree" -j "$jobs" --target vaskflash vaskflash-host; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "the Windows build failed (its output: $log)"
fi

out=build/windows-package
name=vaskflash-$version
stage=$out/$name
rm -rf "$out"
mkdir -p "$stage/sandbox/c/vlmsystem/log"
cp "$tree/host/vaskflash-host.exe" "$tree/host/vaskflash.dll" "$stage/"
cp -r package/. "$stage/"
sed "s/@VERSION@/$version/g" packaging/windows-readme.txt | sed 's/$/\r/' >"$stage/README.txt"
zip="$checkout/$out/$name-windows-x64.zip"
(cd "$out" && cmake -E tar cf "$zip" --format=zip "$name") || fail "the zip could not be made"
echo "$zip"
