#!/usr/bin/env bash
# Builds redpulse and runs it. Without a display it runs on a virtual X server with a window
# manager and a private sound server instead, and leaves a screenshot from mid-run, an animated
# picture of two whole pulses and a recording of the sound, all in a temporary directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need BUILD DESKTOP SOUND

build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(redpulse_jobs)" --target redpulse screenshot >/dev/null

if [ -n "${WAYLAND_DISPLAY:-}" ] || { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    exec "$build/redpulse" "$@"
fi

echo "redpulse: no display reachable (DISPLAY='${DISPLAY:-}'); running on a virtual X server instead"
stage=$(mktemp -d /tmp/redpulse-run.XXXXXX)
mkdir -m 700 "$stage/runtime" "$stage/home"
# Nothing of the person's own session is reached or written: home, runtime directory, buses.
export XDG_RUNTIME_DIR="$stage/runtime" HOME="$stage/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$stage/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$stage/no-bus"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME WAYLAND_DISPLAY
pids=()
cleanup()
{
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT
alive()
{
    kill -0 "$1" 2>/dev/null
}

mkfifo "$stage/displayfd"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$stage/displayfd" >"$stage/xvfb.log" 2>&1 &
pids+=($!)
if ! read -r -t 20 number <"$stage/displayfd"; then
    echo "redpulse: the virtual X server did not start; see $stage/xvfb.log" >&2
    exit 1
fi

# The sound server's only sink is a pipe timed by the system clock, read into a file from the
# moment it loads; its socket is in the private runtime directory.
mkfifo "$stage/sound.fifo"
cat "$stage/sound.fifo" >"$stage/sound.raw" &
recorder=$!
pids+=("$recorder")
socket="$stage/runtime/native"
env -u DISPLAY pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --system=no --high-priority=no --realtime=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket='$socket'" \
    -L "module-pipe-sink sink_name=record file='$stage/sound.fifo' format=s16le rate=44100 channels=2 use_system_clock_for_timing=yes" \
    >"$stage/pulseaudio.log" 2>&1 &
sound=$!
pids+=("$sound")
for _ in $(seq 200); do
    [ -S "$socket" ] || ! alive "$sound" && break
    sleep 0.05
done
if [ ! -S "$socket" ]; then
    echo "redpulse: the sound server did not start; see $stage/pulseaudio.log" >&2
    exit 1
fi
export PULSE_SERVER="unix:$socket"

export DISPLAY=":$number"
openbox --sm-disable >"$stage/openbox.log" 2>&1 &
pids+=($!)
if ! "$build/tools/screenshot" --wait-wm; then
    echo "redpulse: the window manager did not start; see $stage/openbox.log" >&2
    exit 1
fi

"$build/redpulse" "$@" &
app=$!
sleep 6
"$build/tools/screenshot" --pulses 2 "$stage/pulse.png" >"$stage/pulse.log" || cat "$stage/pulse.log" >&2
"$build/tools/screenshot" "$stage/screenshot.png"
status=0
wait "$app" || status=$?

# The server gone, the reader sees the pipe's end once it has read everything.
kill "$sound" 2>/dev/null || true
wait "$sound" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
"$build/tools/screenshot" --wav "$stage/sound.raw" "$stage/sound.wav" >"$stage/sound.log"
rm -f "$stage/sound.raw"

echo "redpulse ended with status $status"
echo "screenshot from mid-run:        $stage/screenshot.png"
[ -s "$stage/pulse.png" ] \
    && echo "animated picture of 2 pulses:   $stage/pulse.png ($(cat "$stage/pulse.log"))"
echo "recording of what it played:    $stage/sound.wav ($(cat "$stage/sound.log"))"
exit "$status"
