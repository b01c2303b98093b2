#!/usr/bin/env bash
# Runs a test program whole, every test in turn in one process:  run-whole.sh SECONDS PROGRAM [ARGUMENTS]
# A test that leans on what an earlier one left, or crashes on it, fails here though it passes alone. On
# failure the failed tests come first (and, after a crash or a hang, the test that was running), then the
# end of the output, so a long output cut short still names them. A run still going after SECONDS is
# ended as hung (status 124).
set -u
limit=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
timeout --kill-after=10 "$limit" "$@" >"$log" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
  grep -E '^\[  PASSED  \]' "$log"
  exit 0
fi
echo "The whole run of $(basename "$1") ended with status $status."
grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$log" | sort -u
# What each failed test reported, from its start to its end.
awk '/^\[ RUN      \]/ { n = 0; delete held; name = $4 } { held[n++] = $0 }
  /^\[  FAILED  \]/ && $4 == name { print "--- " name ":"; for (i = 0; i < n && i < 200; ++i) print held[i]; name = "" }' "$log"
# A test started and never reported is the one a crash or a hang cut short.
unfinished=$(awk '/^\[ RUN      \]/ { running = $4 } /^\[       OK \]|^\[  FAILED  \]|^\[  SKIPPED \]/ { running = "" }
  END { if (running != "") print running }' "$log")
[ -n "$unfinished" ] && echo "Running when it ended: $unfinished"
echo "--- the end of its output:"
tail -n 300 "$log"
exit "$status"
