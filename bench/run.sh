#!/usr/bin/env bash
# Builds redpulse and the bench in Release, measures redpulse against the toolkit's floor and
# against its own build without the hardening flags on a virtual desktop at 1920x1080 and
# 3840x2160, prints the table and leaves it in bench/results/ as text, Markdown, CSV and a PNG
# chart. Arguments go to the bench: --pairs N, --size WxH.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need BUILD DESKTOP TEST BENCH

# A build of its own, so the figures are always those of a Release build.
build="$top/build-bench"
cmake -S "$top" --preset bench >/dev/null
# Build presets are read from the working directory.
(cd "$top" && cmake --build --preset bench -j "$(redpulse_jobs)") >/dev/null

results="$top/bench/results"
rm -rf "$results"
mkdir -p "$results"
# The desktops live in a temporary directory of the bench's own, out of reach of anything that
# tidies the usual one while a run is on.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/redpulse-bench.XXXXXX")
status=0
TMPDIR="$scratch" "$build/bench/bench" --out "$results" "$@" || status=$?
if [ "$status" -eq 0 ]; then
    rm -rf "$scratch"
else
    echo "bench: the desktops' logs are kept in $scratch" >&2
fi
if [ -s "$results/chart.dat" ]; then
    gnuplot -e "data='$results/chart.dat'; out='$results/chart.png'" "$top/bench/chart.gp"
    echo "bench: table, CSV and chart in $results"
fi
exit "$status"
