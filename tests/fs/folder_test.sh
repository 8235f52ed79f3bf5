#!/usr/bin/env bash
# vintrelfs for real: a FUSE mount over the emulated library whose disks carry file systems.
# Indexed disks answer listings, attributes and links from the catalogue without a move; a read
# loads its disk, two drives at a time, the idle one going home for a third; an open file keeps
# its disk; nothing can be written; the checksums of every file equal the sources'; an unmount
# sends every disk home and unlocks the tray.
#
#   folder_test.sh VINTRELFS VINTRELCTL SEED_INDEX MAKE_DISK_IMAGE
set -euo pipefail
vintrelfs=$1 vintrelctl=$2 seed=$3 make_image=$4
[ "$(id -u)" -eq 0 ] || { echo "needs root: FUSE mounts, loop devices and mounts of disks"; exit 77; }
[ -c /dev/fuse ] || { echo "needs /dev/fuse"; exit 77; }
command -v fusermount3 >/dev/null || { echo "fusermount3 is missing (scripts/setup --test)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vintrel-fs.XXXXXX")
mnt=$work/mnt
fs_pid=
cleanup() {
  local rc=$?
  trap - EXIT
  if [ -n "$fs_pid" ] && kill -0 "$fs_pid" 2>/dev/null; then
    fusermount3 -u "$mnt" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$fs_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$fs_pid" 2>/dev/null || true
  fi
  # A killed server leaves its mount behind: let it go, so that the folder can be removed.
  fusermount3 -uz "$mnt" 2>/dev/null || true
  # As does a run that stopped while it walked a disk it had mounted itself.
  for walked in "$work"/m[0-9]; do
    ! mountpoint -q "$walked" || umount "$walked" 2>/dev/null || true
  done
  [ "$rc" = 0 ] || { echo "--- vintrelfs log"; cat "$work/fs.log" 2>/dev/null || true; }
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
moves() { grep -c ' A5 ' "$work/trace" || true; }

# --- mount points it refuses, before anything is sent
touch "$work/file"; mkdir -p "$work/full/x"
for case in "$work/none:no such folder" "$work/file:not a folder" "$work/full:the folder is not empty"; do
  point=${case%%:*} why=${case#*:}
  set +e; out=$("$vintrelfs" "$point" --simulate 2>&1); rc=$?; set -e
  [ "$rc" = 2 ] && [ "$out" = "vintrelfs: $point: $why" ] || fail "mount point $point: $rc $out"
done

# --- three disks: 5 and 6 indexed, 7 (a partitioned disk) not
mkdir -p "$work"/src5/reports "$work"/src6 "$work"/src7/deep/er "$work"/imgs "$mnt"
echo "report five" >"$work/src5/reports/x.txt"
printf '%%PDF-1.4 five\n' >"$work/src5/reports/y.pdf"
echo "notes" >"$work/src5/notes.txt"
ln -s reports "$work/src5/latest"
printf '%%PDF-1.4 six\n' >"$work/src6/a.pdf"
head -c 1048576 /dev/urandom >"$work/src6/big.bin"
# A folder the kernel reads a page at a time.
mkdir "$work/src6/many"
for i in $(seq 400); do : >"$work/src6/many/entry-$i"; done
echo seven >"$work/src7/deep/er/seven.txt"
"$make_image" ext4 "$work/imgs/0005.img" ARCHIVE-05 "$work/src5" 16
"$make_image" ext4 "$work/imgs/0006.img" ARCHIVE-06 "$work/src6" 16
"$make_image" ext4-in-mbr "$work/imgs/0007.img" ARCHIVE-07 "$work/src7" 16
printf 'drives = 2\ndisks = 5-7\nimages = %s\ntime-scale = 0\n' "$work/imgs" >"$work/lib.profile"
lib=(--simulate="$work/lib.profile" --state="$work/state")
"$vintrelctl" "${lib[@]}" --catalog="$work/cat.sqlite3" scan 5 6 7 >/dev/null
# The index as a walk of each mounted disk makes it.
for n in 5 6; do
  mkdir "$work/m$n"
  mount -o ro,loop "$work/imgs/000$n.img" "$work/m$n"
  "$seed" "$work/cat.sqlite3" "$n" "$work/m$n"
  (cd "$work/m$n" && find . | sort) >"$work/listing$n"
  cp -a "$work/m$n" "$work/tree$n"
  umount "$work/m$n"
done

"$vintrelfs" "$mnt" "${lib[@]}" --catalog="$work/cat.sqlite3" -o idle=30,trace="$work/trace" \
  2>"$work/fs.log" &
fs_pid=$!
for _ in $(seq 100); do mountpoint -q "$mnt" && grep -q serving "$work/fs.log" && break; sleep 0.1; done
mountpoint -q "$mnt" || fail "not mounted"
start_moves=$(moves)

# --- from the inventory and the catalogue alone
ls "$mnt" | grep -qx 0005 || fail "no folder 0005: $(ls "$mnt")"
[ $(( $(date +%s) - $(stat -c %Y "$mnt/by-label") )) -lt 600 ] || fail "the folder's time: $(stat -c %y "$mnt")"
[ "$(ls "$mnt/by-label" | tr '\n' ' ')" = "ARCHIVE-05 ARCHIVE-06 ARCHIVE-07 " ] ||
  fail "by-label: $(ls "$mnt/by-label")"
[ "$(readlink "$mnt/by-label/ARCHIVE-06")" = ../0006 ] || fail "by-label link"
served=$(cd "$mnt/0005" && find . | sort)
[ "$served" = "$(cat "$work/listing5")" ] || fail "catalogue listing: $served"
[ "$(stat -c %s "$mnt/0006/big.bin")" = 1048576 ] || fail "size from the catalogue"
[ "$(ls -f "$mnt/0006/many" | sort | tr '\n' ' ')" = "$(ls -fa "$work/src6/many" | sort | tr '\n' ' ')" ] ||
  fail "a long listing from the catalogue: $(ls "$mnt/0006/many" | wc -l) entries"
[ "$(readlink "$mnt/0005/latest")" = reports ] || fail "link from the catalogue"
[ "$(find "$mnt/0005" "$mnt/0006" -name '*.pdf' | sort | tr '\n' ' ')" = \
  "$mnt/0005/reports/y.pdf $mnt/0006/a.pdf " ] || fail "find over indexed disks"
[ "$(moves)" = "$start_moves" ] || fail "a listing moved a disk"

# --- a disk indexed again: the kernel keeps listings and attributes for 5 s, no longer
listed_within() {  # NAME: present|absent
  for _ in $(seq 80); do
    if ls "$mnt/0006" | grep -qx added.txt; then [ "$2" = present ] && return 0
    else [ "$2" = absent ] && return 0; fi
    sleep 0.1
  done
  fail "after indexing 0006 again, $1 is not $2 within 8 s: $(ls "$mnt/0006")"
}
# The folder's time stays as it was (another disk in the cell may well have the same), so that
# nothing but the cache's age can make the kernel read the listing again.
ls -R "$mnt/0006" >/dev/null
touch -r "$work/tree6" "$work/time6"
echo added >"$work/tree6/added.txt"
touch -r "$work/time6" "$work/tree6"
"$seed" "$work/cat.sqlite3" 6 "$work/tree6"
listed_within added.txt present
[ "$(stat -c %s "$mnt/0006/added.txt")" = 6 ] || fail "the new entry's size"
rm "$work/tree6/added.txt"
touch -r "$work/time6" "$work/tree6"
"$seed" "$work/cat.sqlite3" 6 "$work/tree6"
listed_within added.txt absent
for _ in $(seq 80); do [ -e "$mnt/0006/added.txt" ] || break; sleep 0.1; done
[ ! -e "$mnt/0006/added.txt" ] || fail "a removed entry still answers a lookup"
[ "$(moves)" = "$start_moves" ] || fail "indexing again moved a disk"

# --- reading loads; an open file keeps its disk; the idle one makes room
[ "$(cat "$mnt/by-label/ARCHIVE-05/reports/x.txt")" = "report five" ] || fail "read 5"
grep -q "^vintrelfs: loaded 0005 into drive 1 for $mnt/0005/reports/x.txt ([0-9.]* s)$" "$work/fs.log" ||
  fail "the load's log line"
exec 3<"$mnt/0005/notes.txt"
cmp -s "$mnt/0006/big.bin" "$work/src6/big.bin" || fail "read 6"
[ "$(cat "$mnt/0007/deep/er/seven.txt")" = seven ] || fail "read 7 (a partition)"
grep -q "sent 0006 home from drive .* to make room for 0007" "$work/fs.log" || fail "no eviction"
# Another program leaves the drive that keeps the open file's disk alone.
if out=$("$vintrelctl" "${lib[@]}" unload 1 2>&1); then fail "vintrelctl took disk 5 away: $out"; fi
echo "$out" | grep -q "Drive 1 is in use by vintrelfs ($fs_pid)" || fail "vintrelctl: $out"
[ "$(cat <&3)" = notes ] || fail "the open file on 5"
exec 3<&-
[ "$(moves)" -ge $((start_moves + 4)) ] || fail "moves: $(moves)"

# --- the same listing as the mounted disk gives
[ "$(cd "$mnt/0005" && find . | sort)" = "$served" ] || fail "mounted listing differs"

# --- nothing is written
for attempt in "touch $mnt/0005/new" "mkdir $mnt/0005/d" "rm $mnt/0005/notes.txt" \
               "mv $mnt/0005/notes.txt $mnt/0005/n2" "chmod 600 $mnt/0005/notes.txt"; do
  if out=$($attempt 2>&1); then fail "$attempt succeeded"; fi
  echo "$out" | grep -q "Read-only file system" || fail "$attempt: $out"
done
if echo x >>"$mnt/0005/notes.txt" 2>/dev/null; then fail "append succeeded"; fi

# --- every file's checksum, disks loaded as needed
(cd "$mnt" && find 0005 0006 0007 -type f ! -path '*/lost+found/*' | sort | xargs sha256sum) |
  sed 's| 000[567]/| |' >"$work/got"
for n in 5 6 7; do (cd "$work/src$n" && find . -type f | sort | xargs sha256sum); done |
  sed 's| \./| |' | sort >"$work/want"
sort "$work/got" | cmp -s - "$work/want" || { diff <(sort "$work/got") "$work/want"; fail "checksums"; }

# --- the unmount: every disk home, the tray unlocked
fusermount3 -u "$mnt"
for _ in $(seq 100); do kill -0 "$fs_pid" 2>/dev/null || break; sleep 0.1; done
wait "$fs_pid" || fail "vintrelfs ended with $?"
fs_pid=
python3 - "$work/state" <<'PY' || fail "after the unmount: $(cat "$work/state")"
import json, sys
state = json.load(open(sys.argv[1]))
assert state["locked"] is False, "the tray is locked"
drives = [e for e in state["elements"] if e["element"] in (1, 2) and e.get("cartridge")]
assert not drives, drives
PY
echo "folder test passed"
