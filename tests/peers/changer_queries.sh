#!/bin/sh
# The questions a backup tool's changer script asks of `mtx status`, put to a saved output in
# the way such scripts put them (grep, awk and sed on the lines):
#   changer_queries.sh FILE slots | count | list | listall | loaded DRIVE
set -u
file=$1
case $2 in
  # The slot count from the header's fifth word.
  slots) grep ' *Storage Changer' "$file" | awk '{print $5}' ;;
  # The storage element lines counted.
  count) grep -c 'Storage Element [0-9]*:' "$file" ;;
  # Every slot that holds a disk, a loaded drive's by the slot it names.
  list)
    grep '^Data Transfer Element [0-9]*:Full' "$file" | awk '{print $7 ":"}'
    grep -E '^ *Storage Element [0-9]+:Full' "$file" | awk '{print $3}' | sed 's/Full.*//'
    ;;
  # Drives, slots and import/export elements, each with its state.
  listall)
    sed -n \
      -e 's/^Data Transfer Element \([0-9]*\):Empty.*/D:\1:E/p' \
      -e 's/^Data Transfer Element \([0-9]*\):Full (Storage Element \([0-9]*\) Loaded).*/D:\1:F:\2/p' \
      -e 's/^ *Storage Element \([0-9]*\):Empty.*/S:\1:E/p' \
      -e 's/^ *Storage Element \([0-9]*\):Full.*/S:\1:F/p' \
      -e 's/^ *Storage Element \([0-9]*\) IMPORT\/EXPORT:Empty.*/I:\1:E/p' \
      -e 's/^ *Storage Element \([0-9]*\) IMPORT\/EXPORT:Full.*/I:\1:F/p' "$file"
    ;;
  # The slot whose disk is in the drive, 0 for an empty drive.
  loaded)
    slot=$(grep "^Data Transfer Element $3:Full" "$file" | awk '{print $7}')
    echo "${slot:-0}"
    ;;
  *) echo "changer_queries.sh: unknown query $2" >&2; exit 2 ;;
esac
