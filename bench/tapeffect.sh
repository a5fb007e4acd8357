#!/usr/bin/env bash
# Measures whether the Wayland tap changes what redpulse does: runs through the tap and straight
# to the compositor, in turn, on one Wayland stage, inside a test root (tests/roots/root.sh), and
# the tap's open descriptors over each run (bench/tapeffect.cpp). Prints the table (stdout)
# and leaves it in bench/results/. Arguments go to it: --pairs N, --compositor weston|sway.
#
#   bench/tapeffect.sh [--root debian12] --pairs 5 --compositor sway
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

root=debian12
if [ "${1:-}" = --root ]; then
    root=${2:?--root takes the name of a test root: debian12 or debian13}
    shift 2
fi
if [ -z "${REDPULSE_TAPEFFECT_IN_ROOT:-}" ]; then
    mkdir -p "$top/bench/results"
    table="$top/bench/results/tapeffect-$root-$(date -u +%Y%m%d-%H%M%S).md"
    status=0
    "$top/tests/roots/root.sh" enter "$root" env REDPULSE_TAPEFFECT_IN_ROOT=1 \
        bash /src/bench/tapeffect.sh "$@" | tee "$table" || status=$?
    echo "tapeffect: the $root root's table in $table" >&2
    exit "$status"
fi

# In the root, where the tree is read-only: built in memory.
source "$top/tools/deps.sh"
build=/tmp/build-tapeffect
cmake -S "$top" --preset soak -B "$build" >/tmp/configure.log 2>&1 \
    || { tail -20 /tmp/configure.log >&2; exit 1; }
cmake --build "$build" -j "$(redpulse_jobs)" --target tapeffect >/tmp/build.log 2>&1 \
    || { tail -40 /tmp/build.log >&2; exit 1; }
scratch=$(mktemp -d /tmp/redpulse-tapeffect.XXXXXX)
chmod 0755 "$scratch"
TMPDIR="$scratch" "$build/bench/tapeffect" --out "$scratch/out" "$@"
