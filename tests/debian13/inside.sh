#!/usr/bin/env bash
# Inside the Debian 13 root (see run.sh): builds redpulse from /src with no warnings, runs the
# tests whose labels match REDPULSE_DEBIAN13_LABELS (less those whose names match
# REDPULSE_DEBIAN13_EXCLUDE), then installs /tmp/redpulse.deb, made on the
# other release, from what the root has (there is no network here) and runs it on Xvfb with
# openbox: it must end by itself with status 0 after its 15 s.
set -euo pipefail
labels=${REDPULSE_DEBIAN13_LABELS:?}
exclude=${REDPULSE_DEBIAN13_EXCLUDE:-}
jobs=$(nproc)
say() { echo "debian13: $*"; }
version() { dpkg-query -W -f='${Version}' "$1"; }

say "$(. /etc/os-release && echo "$PRETTY_NAME, Debian $(cat /etc/debian_version)")"
say "Qt $(version libqt5core5t64), weston $(version weston), Xvfb $(version xvfb)," \
    "openbox $(version openbox), PulseAudio $(version pulseaudio)," \
    "PipeWire $(version pipewire), GCC $(gcc -dumpfullversion), CMake $(version cmake)"

started=$SECONDS
if ! { cmake -S /src -B /tmp/build -DCMAKE_BUILD_TYPE=Release -DREDPULSE_REQUIRE_DESKTOP=ON \
    && cmake --build /tmp/build -j "$jobs"; } >/tmp/build.log 2>&1; then
    tail -40 /tmp/build.log
    echo "debian13: the build failed" >&2
    exit 1
fi
if grep -n 'warning:' /tmp/build.log; then
    echo "debian13: the build warns" >&2
    exit 1
fi
say "built with no warnings in $((SECONDS - started)) s"

started=$SECONDS
status=0
ctest --test-dir /tmp/build -L "$labels" ${exclude:+-E "$exclude"} -j "$jobs" --output-on-failure \
    --timeout 600 || status=$?
# ctest names the cases that skipped; what each could not check, and why, is in its output.
grep -h '^SKIP   : ' /tmp/build/Testing/Temporary/LastTest.log 2>/dev/null \
    | sed 's/^/debian13: skipped: /' || true
[ "$status" -eq 0 ] || exit "$status"
say "tests labelled $labels passed in $((SECONDS - started)) s"

# The package made on the other release, installed from the root's own packages only: the
# namespace has no network, and the root no package lists to download from.
started=$SECONDS
apt-get install -y -q /tmp/redpulse.deb </dev/null >/tmp/apt.log 2>&1 \
    || { cat /tmp/apt.log; echo "debian13: the .deb did not install" >&2; exit 1; }
dpkg-query -W -f='${Status}' redpulse | grep -q 'ok installed'

export XDG_RUNTIME_DIR=/tmp/redpulse-run
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkfifo /tmp/displayfd
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>/tmp/displayfd >/tmp/xvfb.log 2>&1 &
xvfb=$!
read -r -t 20 number </tmp/displayfd || { cat /tmp/xvfb.log; exit 1; }
export DISPLAY=":$number"
openbox --sm-disable >/tmp/openbox.log 2>&1 &
openbox=$!
sleep 1
begin=$(date +%s%N)
status=0
/usr/bin/redpulse 2>/tmp/redpulse.err || status=$?
took=$((($(date +%s%N) - begin) / 1000000))
kill "$openbox" "$xvfb"
wait "$openbox" "$xvfb" 2>/dev/null || true
apt-get remove -y -q redpulse </dev/null >/dev/null 2>&1
if [ "$status" -ne 0 ] || [ "$took" -lt 15000 ] || [ "$took" -gt 25000 ]; then
    cat /tmp/redpulse.err >&2
    echo "debian13: the installed redpulse ended with status $status after $took ms" >&2
    exit 1
fi
say "the .deb made outside installed and" \
    "ran: status 0 after $took ms ($((SECONDS - started)) s with installing)"
