#!/usr/bin/env bash
# Builds redpulse and runs it. Without a display it runs on the tests' private desktop instead (a
# virtual X server, openbox and a sound server that records), and leaves a screenshot from
# mid-run, an animated picture of two whole pulses and a recording of the sound, all in a
# temporary directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# On the virtual desktop (tools/stage, below) this script runs again, with REDPULSE_RUN_OUT set:
# redpulse, a screenshot from mid-run and two whole pulses, then redpulse's status.
if [ -n "${REDPULSE_RUN_OUT:-}" ]; then
    out=$REDPULSE_RUN_OUT
    "$top/build/redpulse" "$@" &
    app=$!
    sleep 6
    "$top/build/tools/screenshot" --pulses 2 "$out/pulse.png" >"$out/pulse.log" \
        || cat "$out/pulse.log" >&2
    "$top/build/tools/screenshot" "$out/screenshot.png"
    status=0
    wait "$app" || status=$?
    exit "$status"
fi

source "$top/tools/deps.sh"

redpulse_need BUILD DESKTOP SOUND

build="$top/build"
cmake -S "$top" --preset default >/dev/null
# Build presets are read from the working directory.
(cd "$top" && cmake --build --preset run -j "$(redpulse_jobs)") >/dev/null

if [ -n "${WAYLAND_DISPLAY:-}" ] || { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    exec "$build/redpulse" "$@"
fi

echo "redpulse: no display reachable (DISPLAY='${DISPLAY:-}'); running on a virtual X server instead"
out=$(mktemp -d /tmp/redpulse-run.XXXXXX)
status=0
REDPULSE_RUN_OUT=$out "$build/tools/stage" "$out/sound.raw" bash "$top/tools/run.sh" "$@" \
    || status=$?
if [ ! -e "$out/sound.raw" ]; then
    echo "redpulse: the virtual desktop did not start (status $status)" >&2
    exit 1
fi
"$build/tools/screenshot" --wav "$out/sound.raw" "$out/sound.wav" >"$out/sound.log"
rm -f "$out/sound.raw"

echo "redpulse ended with status $status"
echo "screenshot from mid-run:        $out/screenshot.png"
[ -s "$out/pulse.png" ] \
    && echo "animated picture of 2 pulses:   $out/pulse.png ($(cat "$out/pulse.log"))"
echo "recording of what it played:    $out/sound.wav ($(cat "$out/sound.log"))"
exit "$status"
