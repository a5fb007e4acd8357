#!/usr/bin/env bash
# Fault trials: builds redpulse with one one-line fault at a time, runs the chosen tests against
# it in a test root, and counts the tests that fail, beside a clean control built the same way.
# A check that a fault of its kind does not fail is a check that cannot fail. Prints a table
# (stdout) and leaves it in bench/results/.
#
#   bench/faults.sh [--root debian12] [--labels REGEX] [--tests REGEX] [--jobs SLOTS] FAULT...
#   taskset -c 2-5 bench/faults.sh --labels '^(desktop|desktops)$' none limit colour
#
# SLOTS is ctest's -j, three a core of those it may run on unless given (tools/deps.sh).
#
# The faults (`bench/faults.sh --list`); `none` is the clean control, and runs first when named.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# Each fault: the file it changes and the sed program that changes it; the change must take.
declare -A file=(
    [none]=window.h
    [limit]=window.h [ge]=window.h [period]=window.h [centre]=window.h [colour]=window.h
    [slow]=window.h [rate]=window.h [fallback]=window.h [lateclose]=window.h
    [cursor]=main.cpp [sound]=main.cpp [latesound]=main.cpp
)
declare -A change=(
    [none]=''
    [limit]='s/limit = 15000;/limit = 15050;/'
    [ge]='s/if (elapsed > limit)/if (elapsed >= limit)/'
    [period]='s/period = 400;/period = 401;/'
    [centre]='s/square.moveCenter(rect.center());/square.moveCenter(rect.center() + QPoint(1, 0));/'
    [colour]='s/#aa0000/#ab0000/'
    [slow]='s/const qint64 elapsed = m_timer.elapsed();/const qint64 elapsed = m_timer.elapsed() * 9975 \/ 10000;/'
    [rate]='s/const qreal diameter = elapsed % period;/const qreal diameter = elapsed * 1003 \/ 1000 % period;/'
    [fallback]='s/if (elapsed > limit)/if (elapsed > limit \&\& false)/'
    [lateclose]='s/        case QEvent::Close:/        case QEvent::Close:\n            QThread::msleep(600);/; 1i #include <QThread>'
    [cursor]='/setOverrideCursor(QCursor(Qt::BlankCursor));/d'
    [sound]='/QSound::play(/d'
    [latesound]='s/QSound::play(\(.*\));/QTimer::singleShot(1000, [] { QSound::play(\1); });/'
)
declare -A why=(
    [none]='no fault: the control'
    [limit]='the limit 15050 ms'
    [ge]='>= in place of > at the limit'
    [period]='the period 401 ms'
    [centre]='the disc 1 px off centre'
    [colour]='the colour #ab0000'
    [slow]='the clock 0.25% slow'
    [rate]='the disc growing 0.3% too fast (1.003 px a ms)'
    [fallback]='the paint-time quit gone: only the unseen-limit timer ends it'
    [lateclose]='a close taken 600 ms late'
    [cursor]='the pointer not hidden'
    [sound]='the sound not requested'
    [latesound]='the sound requested 1000 ms late'
)

if [ "${1:-}" = --list ]; then
    for fault in none limit ge period centre colour slow rate fallback lateclose cursor sound latesound; do
        printf '%-10s %s\n' "$fault" "${why[$fault]}"
    done
    exit 0
fi

root=debian12 labels='^(desktop|desktops|wayland)$' tests='' jobs=''
while [ $# -gt 0 ]; do
    case "$1" in
    --root) root=$2; shift 2 ;;
    --labels) labels=$2; shift 2 ;;
    --tests) tests=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --in-root) inside=1; shift ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "faults: name the faults to try (bench/faults.sh --list)" >&2; exit 2; }
for fault in "$@"; do
    [ -n "${why[$fault]:-}" ] || { echo "faults: no fault '$fault' (bench/faults.sh --list)" >&2; exit 2; }
done

if [ -z "${inside:-}" ]; then
    results="$top/bench/results"
    mkdir -p "$results"
    table="$results/faults-$root-$(date -u +%Y%m%d-%H%M%S).md"
    status=0
    "$top/tests/roots/root.sh" enter "$root" -o "$results" -- bash /src/bench/faults.sh \
        --in-root --labels "$labels" --tests "$tests" --jobs "$jobs" "$@" | tee "$table" \
        || status=$?
    echo "faults: the table is in $table" >&2
    exit "$status"
fi

# In the root: the tree copied where it can be changed, built once; each fault rebuilds only the
# program, from its pristine sources changed by the one line.
cp -r /src /tmp/src
cmake -S /tmp/src --preset tests -B /tmp/build \
    >/tmp/configure.log 2>&1 || { tail -20 /tmp/configure.log >&2; exit 1; }
cmake --build /tmp/build -j "$(nproc)" >/tmp/build.log 2>&1 || { tail -40 /tmp/build.log >&2; exit 1; }
cp /tmp/src/window.h /tmp/window.h.pristine
cp /tmp/src/main.cpp /tmp/main.cpp.pristine

selection=(-L "$labels")
[ -z "$tests" ] || selection+=(-R "$tests")
echo "| Fault | Failed | Of | Which |"
echo "|---|---|---|---|"
for fault in "$@"; do
    cp /tmp/window.h.pristine /tmp/src/window.h
    cp /tmp/main.cpp.pristine /tmp/src/main.cpp
    target="/tmp/src/${file[$fault]}"
    if [ -n "${change[$fault]}" ]; then
        sed -i "${change[$fault]}" "$target"
        if cmp -s "$target" "/tmp/$(basename "$target").pristine"; then
            echo "faults: '$fault' changed nothing in ${file[$fault]}: its line is gone" >&2
            exit 1
        fi
    fi
    if ! cmake --build /tmp/build -j "$(nproc)" --target redpulse >"/tmp/$fault.build.log" 2>&1; then
        tail -20 "/tmp/$fault.build.log" >&2
        echo "faults: '$fault' does not build" >&2
        exit 1
    fi
    # The booted rows install the program from its .deb, packed from this build.
    if [[ booted =~ $labels ]]; then
        rm -f /tmp/build/redpulse_*.deb
        (cd /tmp/build && cpack) >"/tmp/$fault.cpack.log" 2>&1 || { tail -20 "/tmp/$fault.cpack.log" >&2; exit 1; }
        REDPULSE_DEB=$(ls /tmp/build/redpulse_*.deb)
        export REDPULSE_DEB
    fi
    ctest --test-dir /tmp/build "${selection[@]}" -j "${jobs:-$((3 * $(nproc)))}" --timeout 600 \
        --output-on-failure >"/tmp/$fault.log" 2>&1 || true
    total=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2/p' "/tmp/$fault.log")
    failed=$(sed -n '/The following tests FAILED:/,/^Errors/p' "/tmp/$fault.log" \
        | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' | sort)
    count=$(printf '%s' "$failed" | grep -c . || true)
    echo "| $fault (${why[$fault]}) | $count | ${total:-?} | $(echo "$failed" | xargs) |"
    [ ! -d /out ] || cp "/tmp/$fault.log" "/out/faults-$(. /etc/os-release; echo "debian$VERSION_ID")-$fault.log" 2>/dev/null || true
done
