# A private tgtd on loopback serving a medium changer laid out as the library, for the tests that
# meet an independent SCSI implementation. Sourced by bash scripts:
#
#   source tests/support/tgt_library.sh
#   tgt_start WORKDIR           # sets tgt_pid, tgt_control, tgt_port; 1 when no daemon starts
#                               # (tgt_env, NAME=VALUE words: the daemon's environment alone)
#   tgt_add_library TID IQN [FILE]
#                               # LUN 1 the changer, LUNs 2 and 3 its drives, disks in cells 1-6;
#                               # with FILE the drives hold it until their first load and read the
#                               # image files of the disks loaded into them (see below)
#   tgt_add_chap TID USER PASSWORD
#   tgt_stop                    # by the daemon's process id; safe to call twice
#
# Every daemon gets a control number and a port nothing else uses at that moment, so that several
# trees can run these tests at once.

tgt_pid=""
tgt_control=""
tgt_port=""
tgt_work=""
tgt_env=()

tgt_port_in_use() { ss -Htan "sport = :$1" 2>/dev/null | grep -q .; }
tgt_port_listening() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }
# A loopback port nothing listens on or connects from at this moment.
tgt_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    tgt_port_in_use "$port" || break
  done
  echo "$port"
}
tgt_control_in_use() {
  [ -e "/var/run/tgtd/socket.$1" ] || tgtadm -C "$1" --op show --mode sys >/dev/null 2>&1
}

tgt_start() {
  tgt_work=$1
  local attempt _
  for attempt in 1 2 3 4 5; do
    tgt_control=$((2000 + RANDOM % 6000))
    tgt_port=$((20000 + RANDOM % 30000))
    tgt_control_in_use "$tgt_control" && continue
    tgt_port_in_use "$tgt_port" && continue
    env "${tgt_env[@]}" tgtd -f -C "$tgt_control" --iscsi portal="127.0.0.1:$tgt_port" >"$tgt_work/tgtd.log" 2>&1 &
    tgt_pid=$!
    for _ in $(seq 50); do
      kill -0 "$tgt_pid" 2>/dev/null || break
      if tgtadm -C "$tgt_control" --op show --mode sys >/dev/null 2>&1 &&
        tgt_port_listening "$tgt_port"; then
        return 0
      fi
      sleep 0.1
    done
    kill -9 "$tgt_pid" 2>/dev/null || true
    wait "$tgt_pid" 2>/dev/null || true
    tgt_pid=""
    echo "tgt: attempt $attempt on control $tgt_control, port $tgt_port failed" >&2
  done
  return 1
}

tgt_admin() { tgtadm -C "$tgt_control" --lld iscsi "$@"; }

# The changer at LUN 1, addressed as the library is: drives 1-2, cells 3-38 (36 cells), the
# import/export slot 39. tgt's lowest element address is 1, so the accessor moves to 40.
# Each disk is the file media/BARCODE, which a move into a drive opens as that drive's medium; a
# drive reads it only when it has a backing store of its own (FILE), else tgt's null store
# answers for every medium.
tgt_add_library() {
  local tid=$1 iqn=$2 backing=${3:-} media="$tgt_work/media$1" lun i barcode
  mkdir -p "$media"
  : >"$tgt_work/smc$tid"
  tgt_admin --op new --mode target --tid "$tid" -T "$iqn"
  tgt_admin --op new --mode logicalunit --tid "$tid" --lun 1 -b "$tgt_work/smc$tid" \
    --device-type=changer
  # LUNs 2 and 3: the drives it loads; a drive that is not removable fails every load.
  for lun in 2 3; do
    if [ -n "$backing" ]; then
      tgt_admin --op new --mode logicalunit --tid "$tid" --lun $lun --device-type=disk \
        --bstype rdwr -b "$backing"
    else
      tgt_admin --op new --mode logicalunit --tid "$tid" --lun $lun --device-type=disk
    fi
    tgt_admin --op update --mode logicalunit --tid "$tid" --lun $lun --params removable=1
  done
  local lu="tgt_admin --op update --mode logicalunit --tid $tid --lun 1 --params"
  $lu vendor_id=QUORVEN,product_id=K471-B2,product_rev=0100,removable=1
  $lu media_home="$media"
  $lu element_type=1,start_address=40,quantity=1
  $lu element_type=4,start_address=1,quantity=2
  $lu element_type=4,address=1,tid="$tid",lun=2
  $lu element_type=4,address=2,tid="$tid",lun=3
  $lu element_type=2,start_address=3,quantity=36
  $lu element_type=3,start_address=39,quantity=1
  # Disks in cells 1 to 6 (elements 4 to 9); cell 0 and the rest are empty.
  for i in 1 2 3 4 5 6; do
    barcode=$(printf 'QV%04d' "$i")
    truncate -s 1M "$media/$barcode"
    $lu element_type=2,address=$((3 + i)),barcode=$barcode,sides=1
  done
  tgt_admin --op bind --mode target --tid "$tid" -I ALL
}

# CHAP for the initiator logging in to target TID.
tgt_add_chap() {
  local tid=$1 user=$2 password=$3
  tgt_admin --op new --mode account --user "$user" --password "$password"
  tgt_admin --op bind --mode account --tid "$tid" --user "$user"
}

# tgtd ignores SIGTERM while a target exists: targets go first, then the daemon.
tgt_stop() {
  [ -n "$tgt_pid" ] || return 0
  if kill -0 "$tgt_pid" 2>/dev/null; then
    local tid _
    for tid in $(tgtadm -C "$tgt_control" --lld iscsi --op show --mode target 2>/dev/null |
      sed -n 's/^Target \([0-9]*\):.*/\1/p'); do
      tgt_admin --op delete --mode target --tid "$tid" --force >/dev/null 2>&1 || true
    done
    tgtadm -C "$tgt_control" --op delete --mode system >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$tgt_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$tgt_pid" 2>/dev/null; then
      echo "tgt: tgtd $tgt_pid did not stop, killing it" >&2
      kill -9 "$tgt_pid" 2>/dev/null || true
    fi
  fi
  wait "$tgt_pid" 2>/dev/null || true
  tgt_pid=""
}
