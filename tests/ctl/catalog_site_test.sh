#!/usr/bin/env bash
# One catalogue for a site, on the PostgreSQL server of tests/support/with_postgres: two
# emulated libraries of different identities scanned into it at once, Find over both naming the
# other library and its host, catalog-copy to a file and back adding nothing the second time, an
# address with a password refused, and a server gone: said once, nothing waits on it.
#
#   with_postgres catalog_site_test.sh VINTRELCTL MAKE_DISK_IMAGE
set -euo pipefail
ctl=$1 make_image=$2
: "${VINTREL_PG_URL:?run it through tests/support/with_postgres}"
export ASAN_OPTIONS=detect_leaks=0
work=$(mktemp -d "${TMPDIR:-/tmp}/vintrel-site.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

for room in A B; do
  mkdir -p "$work/$room"
  for n in 1 2; do
    "$make_image" fat "$work/$room/000$n.img" "ROOM-$room-$n" "" 2
  done
done
printf 'drives = 2\ndisks = 1-2\nimages = %s\ntime-scale = 0\n' "$work/A" >"$work/a.profile"
printf 'drives = 1\nproduct = K471-B1\ndisks = 1-2\nimages = %s\ntime-scale = 0\n' "$work/B" \
  >"$work/b.profile"
a=(--simulate="$work/a.profile" --state="$work/a.state" --catalog="$VINTREL_PG_URL")
b=(--simulate="$work/b.profile" --state="$work/b.state" --catalog="$VINTREL_PG_URL")

# --- two libraries, one catalogue, written at once
"$ctl" "${a[@]}" scan all >"$work/a.out" 2>&1 &
pid_a=$!
"$ctl" "${b[@]}" scan all >"$work/b.out" 2>&1 || fail "scan B: $(cat "$work/b.out")"
wait "$pid_a" || fail "scan A: $(cat "$work/a.out")"
found=$("$ctl" "${a[@]}" find ROOM-)
[ "$(grep -c . <<<"$found")" = 4 ] || fail "find: $found"
grep -qx "0001  ROOM-A-1" <<<"$found" || fail "this library's disk: $found"
grep -qx "QUORVEN K471-B1 serial K471A00001 on $(hostname) 0002  ROOM-B-2" <<<"$found" ||
  fail "the other library's disk: $found"

# --- copies, both ways, idempotent
copy=$("$ctl" catalog-copy --from "$VINTREL_PG_URL" --to "$work/site.sqlite3")
[ "$copy" = "2 libraries, 4 disks, 4 sightings added, 0 files indexes copied" ] || fail "copy: $copy"
copy=$("$ctl" catalog-copy --from "$VINTREL_PG_URL" --to "sqlite:$work/site.sqlite3")
[ "$copy" = "2 libraries, 4 disks, 0 sightings added, 0 files indexes copied" ] || fail "again: $copy"
copy=$("$ctl" catalog-copy --from "$work/site.sqlite3" --to "$VINTREL_PG_URL")
[ "$copy" = "2 libraries, 4 disks, 0 sightings added, 0 files indexes copied" ] || fail "back: $copy"

# --- no password on the command line
secret=Zebra-77
set +e
out=$("$ctl" "${a[@]}" --catalog="postgresql://op:$secret@localhost/x" find ROOM 2>&1)
set -e
grep -q "give it in ~/.pgpass or PGPASSWORD instead" <<<"$out" || fail "password: $out"
grep -q "$secret" <<<"$out" && fail "the password shown: $out"

# --- the server gone: said once, the command goes on without a catalogue at once
eval "$VINTREL_PG_STOP" >/dev/null
start=$(date +%s%N)
set +e
out=$("$ctl" "${a[@]}" status 2>&1)
rc=$?
set -e
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$rc" = 0 ] || fail "status without the server: $rc $out"
[ "$(grep -c 'is not reachable' <<<"$out")" = 1 ] || fail "said once: $out"
# Generous for a loaded machine: the connection's own time-out is one second.
[ "$elapsed" -lt 5000 ] || fail "waited $elapsed ms on a server that is gone"
eval "$VINTREL_PG_START" >/dev/null
echo "site catalogue test passed"
