#!/bin/sh
# The program's answer to each command-line form: exit code and the start of its first line of
# output (standard error after a refusal, standard output otherwise), before any window opens.
# Argument: the program.
program=$1
failed=0

# expect CODE FIRST-LINE-PREFIX ARGS...
expect() {
  code=$1 prefix=$2
  shift 2
  out=$("$program" "$@" 2>&1 </dev/null)
  rc=$?
  first=$(printf '%s\n' "$out" | head -n 1)
  case "$first" in
    "$prefix"*) ok=1 ;;
    *) ok=0 ;;
  esac
  if [ "$rc" -ne "$code" ] || [ $ok -eq 0 ]; then
    echo "FAIL: vintrel $*: exit code $rc (expected $code), first line: $first"
    echo "      expected the first line to start with: $prefix"
    failed=1
  fi
  # A refusal names the argument and points to --help instead of printing the usage.
  if [ "$code" -eq 2 ] && printf '%s\n' "$out" | grep -q '^Usage:'; then
    echo "FAIL: vintrel $*: prints the whole usage"
    failed=1
  fi
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

expect 0 "Usage: vintrel" --help
expect 0 "Usage: vintrel" -h
expect 0 "Usage: vintrel" -platform offscreen --help
expect 0 "Usage: vintrel" --trace "$dir/t.txt" --help
expect 0 "vintrel " --version
expect 2 "vintrel: unknown option '--bogus'" --bogus
expect 2 "vintrel: unknown option '-x'" -x
expect 2 "vintrel: unexpected argument 'one-drive'" --simulate one-drive
expect 2 "vintrel: option '--trace' needs a file name" --simulate --trace
expect 2 "vintrel: option '-platform' needs a value" --simulate -platform
expect 2 "vintrel: the iSCSI address holds a password" --iscsi=iscsi://op%secret@host/iqn.x
expect 2 "vintrel: the iSCSI address names a LUN" --iscsi iscsi://host/iqn.x/1
expect 2 "vintrel: bad iSCSI address: the target's name holds %00" \
  --iscsi=iscsi://127.0.0.1:9/iqn%41%00x
expect 2 "vintrel: " --simulate=no-such-profile
expect 2 "vintrel: " --simulate --trace "$dir/no/such/folder/t.txt"
expect 2 "vintrel: " --simulate --trace="$dir/no/such/folder/t.txt"

# Files that cannot serve: refused at once, nothing opened for writing.
mkfifo "$dir/fifo"
echo "drives = 1" >"$dir/p"
expect 2 "vintrel: /dev/zero: not a regular file" --simulate=/dev/zero
expect 2 "vintrel: $dir/fifo: not a regular file" --simulate="$dir/fifo"
expect 2 "vintrel: no process reads the trace FIFO $dir/fifo" --simulate --trace "$dir/fifo"
expect 2 "vintrel: the trace file is the profile" --simulate="$dir/p" --trace "$dir/p"
if [ "$(cat "$dir/p")" != "drives = 1" ]; then
  echo "FAIL: the profile was overwritten by the trace"
  failed=1
fi

# Qt's options that would read for ever or abort: refused in one line.
expect 2 "vintrel: option '-stylesheet': /dev/zero: not a regular file" --simulate \
  -stylesheet=/dev/zero
expect 2 "vintrel: option '-stylesheet': $dir/fifo: not a regular file" --simulate \
  -stylesheet "$dir/fifo"
expect 2 "vintrel: no display: Qt cannot start its platform; set DISPLAY or use -platform offscreen" \
  --simulate -platform nosuch
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --simulate 2>&1 </dev/null)
rc=$?
if [ "$rc" -ne 2 ] || [ "$out" != "vintrel: no display: set DISPLAY or use -platform offscreen" ]; then
  echo "FAIL: vintrel without a display: exit code $rc, said: $out"
  failed=1
fi

# The line after a refusal.
out=$("$program" --bogus 2>&1)
if [ "$(printf '%s\n' "$out" | sed -n 2p)" != "Try 'vintrel --help' for the options." ]; then
  echo "FAIL: the refusal's second line: $(printf '%s\n' "$out" | sed -n 2p)"
  failed=1
fi
exit $failed
