#!/usr/bin/env bash
# Builds the Debian package of redpulse in build/ and prints its path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need BUILD DEB

build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(redpulse_jobs)" >/dev/null
rm -f "$build"/redpulse_*.deb
# Archive times from the last commit, so the same commit packs to the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$top" log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH=$epoch
fi
log="$build/package.log"
if ! (cd "$build" && cpack) >"$log" 2>&1; then
    cat "$log" >&2
    echo "redpulse: building the package failed" >&2
    exit 1
fi
debs=("$build"/redpulse_*.deb)
echo "${debs[0]}"
