#!/bin/sh
# The README's backup script, run as it says on the emulated library with a state file: it
# succeeds, leaves a fresh disk in the cell, and stops with its own message where the library
# refuses. Arguments: vintrelctl, the README.
ctl=$1 readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/backup"
ln -s "$ctl" "$work/bin/vintrelctl"
awk '/^```sh$/ { on = 1; next } /^```$/ { if (on) exit } on' "$readme" > "$work/backup.sh"
printf 'time-scale = 0\n' > "$work/instant.profile"
export PATH="$work/bin:$PATH" DISK_DEVICE=
export LIBRARY="--simulate=$work/instant.profile --state=$work/library.json"
failed=0

out=$(sh "$work/backup.sh" 12 "$work/backup" 2>&1)
rc=$?
[ $rc -eq 0 ] || { echo "FAIL: the script ended with $rc: $out"; failed=1; }
printf '%s\n' "$out" | grep -qx '      Storage Element 13:Full ' ||
  { echo "FAIL: cell 12 holds no fresh disk: $out"; failed=1; }
grep -q '"cartridge": "N1"' "$work/library.json" || { echo "FAIL: no disk was imported"; failed=1; }

# An empty cell: the load is refused and the script says so.
out=$(sh "$work/backup.sh" 30 "$work/backup" 2>&1)
rc=$?
[ $rc -eq 1 ] || { echo "FAIL: an empty cell: exit $rc"; failed=1; }
printf '%s\n' "$out" | grep -q 'backup: disk 30 was not loaded' ||
  { echo "FAIL: an empty cell: $out"; failed=1; }
exit $failed
