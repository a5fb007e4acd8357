#!/usr/bin/env bash
# Runs one QtTest case for CTest: QTEST_BINARY ARGUMENT... QtTest exits 0 for a skipped row as
# for a passed one, so a run that exited 0 with a skip in its totals exits 77 here, which CTest
# shows as skipped (SKIP_RETURN_CODE). Every other status is the case's own: a run that failed
# stays failed, whatever it skipped besides.
set -uo pipefail
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ] && grep -Eq '^Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped' "$log"
then
    exit 77
fi
exit "$status"
