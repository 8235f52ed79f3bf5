#!/bin/sh
# The files both programs write (the state, the trace, the report) against what the user gave:
# links planted or dangling, read-only files, one path given for two files, FIFOs, a full disk.
# Each row: the exit code, the start of standard error's first line, and afterwards what the
# files hold. Arguments: vintrel, vintrelctl.
vintrel=$1 vintrelctl=$2
failed=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
printf 'time-scale = 0\n' >P

fail() {
  echo "FAIL: $*"
  failed=1
}

# expect CODE PREFIX PROGRAM ARGS...: standard input empty, at most 20 s (a FIFO must not hang).
expect() {
  code=$1 prefix=$2
  shift 2
  timeout 20 "$@" </dev/null >out 2>err
  rc=$?
  first=$(head -n 1 err)
  case "$first" in
    "$prefix"*) ;;
    *) fail "$*: first line of standard error: $first (expected: $prefix)" ;;
  esac
  [ "$rc" -eq "$code" ] || fail "$*: exit code $rc (expected $code)"
}

# holds FILE TEXT: the file's whole contents.
holds() {
  [ "$(cat "$1")" = "$2" ] || fail "$1 holds '$(cat "$1")', not '$2'"
}

fresh() {
  rm -rf S T R X f .S.* important
  printf 'keep me' >important
}

for program in "$vintrel" "$vintrelctl"; do
  name=$(basename "$program")
  # vintrelctl needs a command; the window is refused before it opens, or not run.
  command=
  [ "$name" = vintrelctl ] && command=status

  fresh
  ln -s "$dir/nowhere/library.json" S
  expect 2 "$name: S: the state file's link points to nothing ($dir/nowhere/library.json)" \
    "$program" --simulate=P --state=S $command
  [ -L S ] || fail "$name: the dangling link was replaced"

  fresh
  printf '{}' >S
  chmod 0444 S
  expect 2 "$name: S is read-only" "$program" --simulate=P --state=S $command
  holds S '{}'

  fresh
  expect 2 "$name: the trace file is the state file" "$program" --simulate=P --state=X --trace=X \
    $command
  [ -e X ] && fail "$name: X was created"

  expect 2 "$name: the state file is the profile" "$program" --simulate=P --state=P $command
  holds P 'time-scale = 0'
done

# vintrelctl's own runs.
fresh
ln -s important S.new
ln -s important .S.tmp
expect 0 "" "$vintrelctl" --simulate=P --state=S status
holds important 'keep me'
[ -L S.new ] || fail "S.new is no longer the planted link"

chmod 0600 S
expect 0 "" "$vintrelctl" --simulate=P --state=S load 3 1
[ "$(stat -c %a S)" = 600 ] || fail "the state's mode is $(stat -c %a S), not 600"
cp S before

# A write that fails: exit 1, the old state kept whole. The file-size limit stands in for a full
# disk (ulimit -f counts blocks of 512 or 1024 bytes; the state is about 2 KB).
(
  ulimit -f 1
  trap '' XFSZ
  exec "$vintrelctl" --simulate=P --state=S unload 1 </dev/null >out 2>err
)
rc=$?
[ "$rc" -eq 1 ] || fail "a state that cannot be written: exit code $rc (expected 1)"
grep -q "^vintrelctl: S: cannot write the state (File too large)" err ||
  fail "a state that cannot be written: $(cat err)"
cmp -s S before || fail "the old state was not kept whole"

# The report against the files it could overwrite.
fresh
printf 'an old trace' >T
expect 0 "" "$vintrelctl" --simulate=P --state=S status
cp S before
expect 2 "vintrelctl: the report file is the profile" "$vintrelctl" --simulate=P report P
holds P 'time-scale = 0'
expect 2 "vintrelctl: the report file is the state file" "$vintrelctl" --simulate=P --state=S \
  report S
cmp -s S before || fail "the report overwrote the state"
expect 2 "vintrelctl: the report file is the trace file" "$vintrelctl" --simulate=P --trace=T \
  report ./T
holds T 'an old trace'
expect 2 "vintrelctl: the report file is the trace file" "$vintrelctl" --simulate=P --trace=R \
  report R
[ -e R ] && fail "the trace R was created"

mkfifo f
expect 1 "The report could not be written to f (no process reads the FIFO)." "$vintrelctl" \
  --simulate=P report f
exit $failed
