#!/usr/bin/env bash
# Builds the Debian package of the host and the component library from a
# release build: build/package/vaskflash_<version>_amd64.deb.
#
#   scripts/package.sh [--lintian]
#
# The package holds /usr/lib/vaskflash/vaskflash-host and, beside it, the
# library it loads (libvaskflash.so), /usr/bin/vaskflash-host (a link to the
# first: the host finds the library beside the program it runs as), the man
# page vaskflash-host(1) and the docs in /usr/share/doc/vaskflash. Its
# dependencies are the shared libraries the two link, as dpkg-shlibdeps
# finds them. With --lintian the package is checked too, and an error fails
# the script (the warnings kept are explained in docs/deployment.md).
#
# Prints the package's path on its last line. Exit status 0, or 1 with the
# step that failed on standard error.
#   VASK_JOBS  build jobs (default: scripts/cpus.sh)
#   VASK_PACKAGE_TREE, VASK_PACKAGE_OUT  the tests' (above)
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd -P)"
cd "$checkout"

check=no
case "${1:-}" in
    "") ;;
    --lintian) check=yes ;;
    *)
        echo "usage: scripts/package.sh [--lintian]" >&2
        exit 2
        ;;
esac

fail() {
    echo "package.sh: $*" >&2
    exit 1
}
for tool in dpkg-deb dpkg-shlibdeps strip gzip; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (apt-get install dpkg-dev binutils)"
done

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# The release build with Debian's hardening flags (dpkg-buildflags), in a
# tree of its own: scripts/run.sh's build/release keeps its flags. The tests
# package the programs of their own build instead (VASK_PACKAGE_TREE, built
# already) into a folder of theirs (VASK_PACKAGE_OUT).
tree="${VASK_PACKAGE_TREE:-build/package-release}"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
if [ -z "${VASK_PACKAGE_TREE:-}" ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF "${launcher[@]}" \
        -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null ||
        fail "the release tree could not be configured"
    cmake --build "$tree" -j "${VASK_JOBS:-$(scripts/cpus.sh)}" --target vaskflash-host vaskflash >"$tree.log" 2>&1 ||
        fail "the release build failed (its output: $tree.log)"
fi
[ -x "$tree/host/vaskflash-host" ] && [ -f "$tree/host/libvaskflash.so" ] || fail "$tree holds no built host and library"

version="$(sed -n 's/^project(vaskflash VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || fail "no version in CMakeLists.txt"
head -1 packaging/changelog | grep -q "^vaskflash ($version)" ||
    fail "packaging/changelog does not begin with version $version"

out="${VASK_PACKAGE_OUT:-$checkout/build/package}"
root="$out/root"
rm -rf "$root"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/vaskflash" "$root/usr/share/man/man1" \
    "$root/usr/share/doc/vaskflash"
install -m 0755 "$tree/host/vaskflash-host" "$root/usr/lib/vaskflash/vaskflash-host"
install -m 0644 "$tree/host/libvaskflash.so" "$root/usr/lib/vaskflash/libvaskflash.so"
strip --remove-section=.comment --remove-section=.note "$root/usr/lib/vaskflash/vaskflash-host"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/lib/vaskflash/libvaskflash.so"
ln -s ../lib/vaskflash/vaskflash-host "$root/usr/bin/vaskflash-host"
gzip -9n <packaging/vaskflash-host.1 >"$root/usr/share/man/man1/vaskflash-host.1.gz"
gzip -9n <packaging/changelog >"$root/usr/share/doc/vaskflash/changelog.gz"
install -m 0644 packaging/copyright "$root/usr/share/doc/vaskflash/copyright"
for doc in README.md docs/deployment.md docs/linux.md; do
    gzip -9n <"$doc" >"$root/usr/share/doc/vaskflash/$(basename "$doc").gz"
done
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps reads the package's name from a control file of its own.
work="$out/shlibdeps"
rm -rf "$work"
mkdir -p "$work/debian"
printf 'Source: vaskflash\n\nPackage: vaskflash\nArchitecture: amd64\n' >"$work/debian/control"
depends="$(cd "$work" && dpkg-shlibdeps -O "$root/usr/lib/vaskflash/vaskflash-host" \
    "$root/usr/lib/vaskflash/libvaskflash.so" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" packaging/control.in \
    >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2 >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb="$out/vaskflash_${version}_amd64.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null || fail "dpkg-deb could not build the package"
if [ "$check" = yes ]; then
    command -v lintian >/dev/null 2>&1 || fail "lintian is missing (apt-get install lintian)"
    report="$out/lintian.txt"
    lintian --fail-on error "$deb" >"$report" 2>&1 || { cat "$report" >&2; fail "lintian found errors"; }
    cat "$report" >&2
fi
echo "$deb"
