#!/bin/sh
# vintrelctl over iSCSI against tgt's medium changer (an independent SCSI implementation), run
# beside a private tgtd by tests/iscsi/with_tgt: status in both layouts with their exit
# codes, refusals, the information pages, the check, and a report over CHAP without the password.
# Argument: vintrelctl.
ctl=$1
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
url="iscsi://$VINTREL_TGT_PORTAL/$VINTREL_TGT_LIBRARY"

# expect CODE TEXT ARGS...: the exit code, and TEXT in what the command printed.
expect() {
  code=$1 text=$2
  shift 2
  out=$("$ctl" --iscsi="$url" "$@" </dev/null 2>&1)
  rc=$?
  if [ "$rc" -ne "$code" ]; then
    echo "FAIL: vintrelctl $*: exit code $rc (expected $code): $out"
    failed=1
  fi
  case "$out" in
    *"$text"*) ;;
    *) echo "FAIL: vintrelctl $*: no \"$text\" in: $out"; failed=1 ;;
  esac
}

expect 0 "Data Transfer Element 0:Empty" status --mtx
# mtx's layout reads the full bit alone: tgt's disks in cells 1 to 6.
expect 0 "      Storage Element 2:Full " status --mtx
expect 0 "      Storage Element 8:Empty" status --mtx
# tgt never sets the ACCESS bit of its cells: the window's reading, not available.
expect 0 "0001 : Not available" status
# tgt knows no PREVENT MEDIUM REMOVAL: the window's message, then the refusal of the load.
expect 1 "Failed to lock tray in form_load : Program may not work as expected." load 1 1
expect 1 "Cell 0001 is not available." load 1 1
expect 1 "Drive 1 is empty." unload 1
# Nor the vendor page: the information page names the failure, and the exit code says it.
expect 1 "Error getting Mode Sense Data" info accessor
expect 0 "ok   over iSCSI no SCSI-generic nodes are needed" check
# The catalogue knows tgt's changer by its unit serial number (tgt's own, "beaf" TID LUN).
expect 0 '"identity": "QUORVEN K471-B2 serial beaf11"' catalog --json --catalog="$work/c.sqlite3"
expect 1 "SCSI error -" unlock

# Over CHAP: the password comes from the environment and stays out of the report.
chap="iscsi://$VINTREL_TGT_CHAP_USER@$VINTREL_TGT_PORTAL/$VINTREL_TGT_CHAP_TARGET"
LIBISCSI_CHAP_PASSWORD=$VINTREL_TGT_CHAP_PASSWORD "$ctl" --iscsi="$chap" report "$work/report" \
  </dev/null >"$work/out" 2>&1 || { echo "FAIL: report over CHAP: $(cat "$work/out")"; failed=1; }
grep -q "^Backend: iSCSI, $chap" "$work/report" || { echo "FAIL: the report's backend"; failed=1; }
grep -q "At 0:1" "$work/report" || { echo "FAIL: the report found no library"; failed=1; }
if grep -qF "$VINTREL_TGT_CHAP_PASSWORD" "$work/report"; then
  echo "FAIL: the report holds the CHAP password"
  failed=1
fi
exit $failed
