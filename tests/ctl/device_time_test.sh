#!/bin/sh
# Device time that outlasts a command's time-out: a move of 10 hours in the profile is cut to
# the motion time-out when the profile is read, and a termination signal during it ends the
# program at once, the disk where the library put it and the tray lock given back.
# Arguments: vintrelctl, vintrel.
vintrelctl=$1 vintrel=$2
failed=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() {
  echo "FAIL: $*"
  failed=1
}
# Everything brisk but the move.
printf 'time-scale = 10\ntime.A5 = 3600\ntime.07 = 0\ntime.B8 = 0\ntime.15 = 0\n' >P

"$vintrelctl" --simulate=P --state=S load 3 1 </dev/null >out 2>err &
pid=$!
sleep 2
kill -TERM $pid
start=$(date +%s)
wait $pid
rc=$?
took=$(($(date +%s) - start))
[ "$rc" -eq 143 ] || fail "vintrelctl after SIGTERM: exit code $rc (expected 143): $(cat err)"
[ "$took" -le 5 ] || fail "vintrelctl took $took s to end after SIGTERM"
grep -q "^P:2: time.A5 at time-scale 10 takes 36000 s, past the motion time-out of 600 s: it takes 600 s$" err ||
  fail "no warning of the capped time: $(cat err)"
grep -q '"cartridge": "D03"' S || fail "the state lost the disk"
grep -q '"locked": false' S || fail "the tray lock stayed taken"

# The window on the same library, ended during its start-up inventory of 10 hours.
printf 'time-scale = 10\ntime.07 = 3600\n' >W
QT_QPA_PLATFORM=offscreen "$vintrel" --simulate=W </dev/null >out 2>err &
pid=$!
sleep 3
kill -TERM $pid
start=$(date +%s)
wait $pid
rc=$?
took=$(($(date +%s) - start))
[ "$took" -le 10 ] || fail "vintrel took $took s to end after SIGTERM (exit code $rc)"
exit $failed
