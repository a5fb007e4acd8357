#!/usr/bin/env bash
# Builds the Debian package of redpulse in build/ and prints its path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need BUILD DEB

build="$top/build"
cmake -S "$top" --preset package >/dev/null
# Build and package presets are read from the working directory.
(cd "$top" && cmake --build --preset package -j "$(redpulse_jobs)") >/dev/null
rm -f "$build"/redpulse_*.deb
# cpack dates the package's files at SOURCE_DATE_EPOCH, by default the last commit's time
# (packaging/package-times.cmake), so the same commit packs to the same bytes.
log="$build/package.log"
if ! (cd "$top" && cpack --preset package) >"$log" 2>&1; then
    cat "$log" >&2
    echo "redpulse: building the package failed" >&2
    exit 1
fi
debs=("$build"/redpulse_*.deb)
echo "${debs[0]}"
