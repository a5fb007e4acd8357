#!/usr/bin/env bash
# What CTest is told of a QtTest case: 0 when it passed, 77 (shown as skipped) only when it
# skipped and failed nothing, and the case's own failure when it failed, skips or not.
#   casestatus.sh RUNNER FIXTURE
set -uo pipefail
runner=$1 fixture=$2
failed=0
expect()
{
    local want=$1 status
    shift
    "$@" >/dev/null 2>&1
    status=$?
    if [ "$status" -ne "$want" ]; then
        echo "FAIL: $* exited $status, not $want"
        failed=1
    else
        echo "ok: $* exited $status"
    fi
}
expect 0 "$runner" "$fixture" row:passes
expect 77 "$runner" "$fixture" row:skips
expect 1 "$runner" "$fixture" row:fails
expect 1 env CASESTATUS_FAIL_CLEANUP=1 "$runner" "$fixture" row:skips
exit "$failed"
