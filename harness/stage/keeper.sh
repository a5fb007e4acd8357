#!/bin/sh
# The stage's keeper: kills every process whose environment names the stage ($1) once its input
# ends, that is when the stage closes it or its owner dies. It runs in the background, reparented
# away from the owner, so that whatever kills the owner and its children misses it.
exec 3<&0 </dev/null >/dev/null 2>&1
(
    trap '' HUP INT QUIT TERM PIPE
    while read -r _ <&3; do :; done
    i=0
    while [ $i -lt 50 ]; do
        pids=$(grep -lzxF "REDPULSE_STAGE=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
        [ -n "$pids" ] || exit 0
        # shellcheck disable=SC2086 # one argument per process id
        kill -9 $pids
        sleep 0.1
        i=$((i + 1))
    done
) &
