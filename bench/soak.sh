#!/usr/bin/env bash
# Builds redpulse, its short-limit build and the soak in Release and runs redpulse over and over
# on the desktops the suites use, many at once, ending each run at random: by itself, closed
# through the desktop, or with its display server killed. Prints the table (stdout) and leaves it
# in bench/results/ as Markdown; the stages of runs that crashed or hung are kept, with their
# cores. Arguments go to the soak (bench/soak.sh --help, --list); pin it with taskset, whose cores
# it counts for its workers. With --root NAME first (debian12, debian13), the same inside that
# test root (tests/roots/root.sh), its table also left in bench/results/.
#
#   bench/soak.sh --rows '^x11 openbox pulseaudio$' --ends 200
#   taskset -c 4-11 bench/soak.sh --minutes 25 --build mixed
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --root ]; then
    name=${2:?--root takes the name of a test root: debian12 or debian13}
    shift 2
    mkdir -p "$top/bench/results"
    table="$top/bench/results/soak-$name-$(date -u +%Y%m%d-%H%M%S).md"
    status=0
    "$top/tests/roots/root.sh" enter "$name" env REDPULSE_SOAK_IN_ROOT=1 bash /src/bench/soak.sh "$@" \
        | tee "$table" || status=$?
    echo "soak: the $name root's table in $table" >&2
    exit "$status"
fi

source "$top/tools/deps.sh"
redpulse_need BUILD DESKTOP TEST WAYLAND DESKTOPS
# The test roots have no debugger, and no network to fetch one: there a core's path is given.
[ -n "${REDPULSE_SOAK_IN_ROOT:-}" ] || redpulse_need gdb

# A build of its own, Release; in a test root, where the tree is read-only, in memory.
build="$top/build-soak"
results="$top/bench/results"
if [ -n "${REDPULSE_SOAK_IN_ROOT:-}" ]; then
    build=/tmp/build-soak
    results=/tmp/soak-results
fi
cmake -S "$top" --preset soak -B "$build" >/dev/null
cmake --build "$build" -j "$(redpulse_jobs)" --target soak >/dev/null

mkdir -p "$results"
# The stages live in a temporary directory of the soak's own, kept when a run crashed or hung.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/redpulse-soak.XXXXXX")
# The desktops that refuse to run as root run as another user, under it.
chmod 0755 "$scratch"
status=0
TMPDIR="$scratch" "$build/bench/soak" --out "$results" "$@" || status=$?
if [ "$status" -eq 0 ]; then
    rm -rf "$scratch"
else
    echo "soak: the stages of the runs that crashed or hung, and the workers' logs, are in" \
        "$scratch and $results" >&2
fi
exit "$status"
