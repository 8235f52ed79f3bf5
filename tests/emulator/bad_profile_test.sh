#!/bin/sh
# A bad profile stops the program before any window: one line on standard error, exit code 2.
# Arguments: the program, the profile, the expected line.
out=$("$1" "--simulate=$2" 2>&1 </dev/null)
rc=$?
if [ "$rc" -ne 2 ]; then echo "exit code $rc, expected 2; output: $out"; exit 1; fi
if [ "$out" != "$3" ]; then echo "output: $out"; echo "expected: $3"; exit 1; fi
