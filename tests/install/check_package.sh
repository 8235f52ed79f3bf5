#!/usr/bin/env bash
# Makes the Debian package (scripts/package: the release tree, then cpack), checks its control
# data and file list, unpacks it and checks the unpacked tree as an installed one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
deb=$("$root/scripts/package" | tail -n 1)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
  grep -q "$library" <<<"$depends" || fail "Depends has no $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = vintrel ] || fail "the package is not called vintrel"

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/vintrel ./usr/share/applications/org.vintrel.Vintrel.desktop \
            ./usr/share/metainfo/org.vintrel.Vintrel.metainfo.xml \
            ./usr/share/icons/hicolor/256x256/apps/org.vintrel.Vintrel.png \
            ./usr/share/icons/hicolor/scalable/apps/org.vintrel.Vintrel.svg \
            ./usr/share/man/man1/vintrel.1.gz ./usr/share/doc/vintrel/example.profile \
            ./usr/share/doc/vintrel/copyright ./usr/share/doc/vintrel/changelog.Debian.gz \
            ./usr/lib/udev/rules.d/70-vintrel.rules; do
  grep -qxF "$file" <<<"$listing" || fail "dpkg-deb -c does not list $file"
done
# Only the folders a package may own: nothing outside /usr, no build paths.
grep -v '^\./usr/' <<<"$listing" | grep -vx '\./' && fail "files outside /usr"

# Debian's own checks of a package: no error and no warning (information tags pass).
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (scripts/setup --package installs it)"
else
  tags=$(lintian --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  grep -E '^[EW]: ' <<<"$tags" && fail "lintian reports errors or warnings: $tags"
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
"$here/check_tree.sh" "$unpacked" /usr || failed=1
[ $failed -eq 0 ] && echo "package $(basename "$deb"): control data, file list and tree checked"
exit $failed
