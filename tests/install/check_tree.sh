#!/usr/bin/env bash
# Checks an installed tree: every file in its place, the desktop entry, the metainfo, the manual
# page and the udev rule valid, and the installed program starting on the emulated library and
# ending cleanly on SIGTERM (its closing sequence unlocks the tray).
#
#   tests/install/check_tree.sh ROOT PREFIX
#
# ROOT is the staging folder (DESTDIR, or an unpacked .deb), PREFIX the install prefix in it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$1
prefix=$2
tree="$root$prefix"
id=org.vintrel.Vintrel
failed=0
fail() { echo "FAIL: $*"; failed=1; }

expected=(
  bin/vintrel
  bin/vintrelctl
  bin/vintrelfs
  share/man/man1/vintrelfs.1.gz
  lib/systemd/system/vintrelfs@.service
  share/man/man1/vintrelctl.1.gz
  share/vintrel/vintrelctl-status.schema.json
  share/vintrel/vintrelctl-catalog.schema.json
  share/applications/$id.desktop
  share/metainfo/$id.metainfo.xml
  share/icons/hicolor/scalable/apps/$id.svg
  share/man/man1/vintrel.1.gz
  share/doc/vintrel/example.profile
  share/doc/vintrel/copyright
  share/doc/vintrel/changelog.Debian.gz
  lib/udev/rules.d/70-vintrel.rules
)
for size in 16 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
  [ -f "$tree/$file" ] || fail "$file is not installed"
done
[ -x "$tree/bin/vintrel" ] || fail "bin/vintrel is not executable"

# Each icon is as large as the folder it is in says.
for size in 16 32 48 64 128 256; do
  png="$tree/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || continue
  actual=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$actual" = "${size}x${size}" ] || fail "$png is $actual"
done
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
  "$tree/share/icons/hicolor/scalable/apps/$id.svg" || fail "the SVG icon is not well-formed"

desktop="$tree/share/applications/$id.desktop"
if [ -f "$desktop" ]; then
  # Errors and warnings fail; hints pass (System;Utility; are two main categories on purpose).
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  grep -E ': (error|warning):' <<<"$out" && fail "desktop-file-validate: $out"
  grep -qx 'Exec=vintrel' "$desktop" || fail "the desktop entry does not start vintrel"
  grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
  grep -qx 'Categories=System;Utility;' "$desktop" || fail "the desktop entry's categories"
  grep -q '^Terminal=true' "$desktop" && fail "the desktop entry asks for a terminal"
fi

metainfo="$tree/share/metainfo/$id.metainfo.xml"
if [ -f "$metainfo" ]; then
  out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli: $out"
  version=$("$tree/bin/vintrel" --version | cut -d' ' -f2)
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
fi

manual="$tree/share/man/man1/vintrel.1.gz"
if [ -f "$manual" ]; then
  # Any warning of the formatter is a fault of the page.
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man -l warns: $out"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$manual" 2>/dev/null)
  for part in "EXIT STATUS" "PERMISSIONS" "FILES" "--trace" "$prefix/lib/udev/rules.d/70-vintrel.rules" \
              "$prefix/share/doc/vintrel/example.profile"; do
    grep -qF -- "$part" <<<"$text" || fail "the manual page has no \"$part\""
  done
  grep -q '@[A-Z_]*@' <<<"$text" && fail "the manual page has an unreplaced @NAME@"
fi

manual="$tree/share/man/man1/vintrelctl.1.gz"
if [ -f "$manual" ]; then
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man -l warns on vintrelctl.1: $out"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$manual" 2>/dev/null)
  for part in "EXIT STATUS" "STATUS AS JSON" "THE STATE FILE" "--state" \
              "$prefix/share/vintrel/vintrelctl-status.schema.json"; do
    grep -qF -- "$part" <<<"$text" || fail "vintrelctl's manual page has no \"$part\""
  done
  grep -q '@[A-Z_]*@' <<<"$text" && fail "vintrelctl's manual page has an unreplaced @NAME@"
fi
if [ -x "$tree/bin/vintrelctl" ]; then
  out=$(ASAN_OPTIONS=detect_leaks=0 "$tree/bin/vintrelctl" --simulate status --mtx </dev/null 2>&1) ||
    fail "the installed vintrelctl: $out"
  grep -qx 'Data Transfer Element 0:Empty' <<<"$out" || fail "the installed vintrelctl: $out"
fi

rule="$tree/lib/udev/rules.d/70-vintrel.rules"
if [ -f "$rule" ]; then
  out=$(python3 "$here/udev_rule_check.py" "$rule") || fail "the udev rule: $out"
fi

# The installed program: start-up on the emulated library to the tray lock, then SIGTERM.
if [ -x "$tree/bin/vintrel" ]; then
  work=$(mktemp -d)
  trace="$work/trace.txt"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" ASAN_OPTIONS=detect_leaks=0 \
    "$tree/bin/vintrel" --simulate --trace "$trace" >"$work/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q ' 1E 00 00 00 01 00 => ok' "$trace" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if grep -q ' 1E 00 00 00 01 00 => ok' "$trace" 2>/dev/null; then
    kill -TERM $pid
    wait $pid
    rc=$?
    [ $rc -eq 0 ] || fail "the installed program ended with $rc after SIGTERM: $(cat "$work/out.txt")"
    [ "$(tail -n 1 "$trace")" = "0:5 1E 00 00 00 00 00 => ok" ] ||
      fail "the closing sequence did not unlock the tray; trace ends: $(tail -n 1 "$trace")"
  else
    kill -KILL $pid 2>/dev/null
    wait $pid 2>/dev/null
    fail "the installed program did not start on the emulated library: $(cat "$work/out.txt")"
  fi
  rm -rf "$work"
fi

[ $failed -eq 0 ] && echo "installed tree under $prefix: ${#expected[@]} files checked, program started and ended"
exit $failed
