#!/usr/bin/env bash
# Fills the cross sysroot the Windows build links against
# (build/windows-sysroot, VASK_WINDOWS_SYSROOT names another), once: a
# second call finds it made for these versions and returns at once.
#   - expat, built with the mingw-w64 toolchain from Debian's own source
#     package for bookworm (fetched with a private apt configuration, so the
#     machine's package lists stay as they are), static;
#   - googletest and googlemock, from Debian's googletest source tree
#     (/usr/src/googletest), static;
#   - nlohmann-json's headers and CMake package files, copied from the
#     Debian package (never the build machine's /usr/include itself).
# zlib is Debian's libz-mingw-w64-dev, not copied. scripts/setup.sh
# --windows installs the packages this needs and then calls it.
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd -P)"
sysroot="${VASK_WINDOWS_SYSROOT:-$checkout/build/windows-sysroot}"
expat_version=2.5.0-1+deb12u2
stamp="expat $expat_version, googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null), nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null)"
if [[ -f $sysroot/made && $(cat "$sysroot/made") == "$stamp" ]]; then
    exit 0
fi
fail() {
    echo "windows_sysroot.sh: $*" >&2
    exit 1
}
jobs=${VASK_JOBS:-$("$checkout/scripts/cpus.sh")}
work="$sysroot.work"
rm -rf "$work" "$sysroot"
mkdir -p "$work" "$sysroot"
toolchain="$checkout/cmake/mingw-w64-x86_64.cmake"

# expat: Debian's source package, through an apt configuration of its own.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc" "$work/src"
# The deb-src lines mirror the machine's own sources.
sources=$(grep -h -E '^(URIs|Suites):' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
{
    uris=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}')
    for uri in $uris; do
        case $uri in
        *debian-security*) echo "deb-src $uri bookworm-security main" ;;
        *debian*) echo "deb-src $uri bookworm main" ;;
        esac
    done
    grep -h -E '^deb ' /etc/apt/sources.list 2>/dev/null | grep -E 'debian' | sed 's/^deb /deb-src /' || true
} | sort -u >"$apt_dir/etc/sources.list"
[[ -s $apt_dir/etc/sources.list ]] || fail "no Debian source in /etc/apt to mirror (${sources:-none})"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
             -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update of the source lists failed"; }
(cd "$work/src" && apt-get "${apt_options[@]}" source -qq "expat=$expat_version") >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get source expat=$expat_version failed"; }
expat_src=$(find "$work/src" -maxdepth 1 -type d -name 'expat-*' | head -n 1)
[[ -n $expat_src ]] || fail "no expat source tree"
# Debian's CVE-2024-8176 patch reads XML_DTD as a number.
config="$expat_src/expat/expat_config.h.cmake"
[[ -f $config ]] || config="$expat_src/expat_config.h.cmake"
grep -q '#cmakedefine XML_DTD 1' "$config" || sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$config"
expat_cmake=$expat_src/expat
[[ -f $expat_cmake/CMakeLists.txt ]] || expat_cmake=$expat_src
cmake -S "$expat_cmake" -B "$work/expat" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVASK_WINDOWS_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF >"$work/expat.log" 2>&1 &&
    cmake --build "$work/expat" -j "$jobs" >>"$work/expat.log" 2>&1 &&
    cmake --install "$work/expat" >>"$work/expat.log" 2>&1 ||
    { tail -n 30 "$work/expat.log" >&2; fail "expat did not build (its output: $work/expat.log)"; }

# googletest and googlemock.
cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVASK_WINDOWS_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot" \
    -Dgtest_disable_pthreads=OFF >"$work/googletest.log" 2>&1 &&
    cmake --build "$work/googletest" -j "$jobs" >>"$work/googletest.log" 2>&1 &&
    cmake --install "$work/googletest" >>"$work/googletest.log" 2>&1 ||
    { tail -n 30 "$work/googletest.log" >&2; fail "googletest did not build (its output: $work/googletest.log)"; }

# nlohmann-json: its headers and CMake package, as the Debian package has them.
mkdir -p "$sysroot/include" "$sysroot/share/cmake"
cp -r /usr/include/nlohmann "$sysroot/include/"
cp -r /usr/share/cmake/nlohmann_json "$sysroot/share/cmake/"

rm -rf "$work"
echo "$stamp" >"$sysroot/made"
