#!/usr/bin/env bash
# Builds redpulse and runs it. Without a display it runs on a virtual X server instead and
# leaves a screenshot from mid-run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need "${REDPULSE_BUILD_PACKAGES[@]}" "${REDPULSE_DESKTOP_PACKAGES[@]}"

build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(redpulse_jobs)" --target redpulse screenshot >/dev/null

if [ -n "${WAYLAND_DISPLAY:-}" ] || { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    exec "$build/redpulse" "$@"
fi

echo "redpulse: no display reachable (DISPLAY='${DISPLAY:-}'); running on a virtual X server instead"
stage=$(mktemp -d /tmp/redpulse-run.XXXXXX)
mkdir -m 700 "$stage/runtime"
export XDG_RUNTIME_DIR="$stage/runtime"
pids=()
cleanup()
{
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT

mkfifo "$stage/displayfd"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$stage/displayfd" >"$stage/xvfb.log" 2>&1 &
pids+=($!)
if ! read -r -t 20 number <"$stage/displayfd"; then
    echo "redpulse: the virtual X server did not start; see $stage/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
openbox --sm-disable >"$stage/openbox.log" 2>&1 &
pids+=($!)
sleep 1

"$build/redpulse" "$@" &
app=$!
sleep 7.5
"$build/tools/screenshot" "$stage/screenshot.png"
status=0
wait "$app" || status=$?
echo "redpulse ended with status $status; a screenshot from mid-run is at $stage/screenshot.png"
exit "$status"
