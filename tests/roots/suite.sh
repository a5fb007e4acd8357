#!/usr/bin/env bash
# Inside a test root (root.sh suite NAME): builds redpulse from /src with no warnings and runs the
# root's tests. In the Debian 12 root: every test, then the fast and offscreen ones again built
# with the sanitizers, then the .deb, built and left in /out. In the Debian 13 root: the labels
# it runs. Then, in either, the .deb is installed from the root's own packages (there is no
# network here) and run on the tests' private desktop (tools/stage: Xvfb, openbox, PulseAudio): it
# must end by itself with status 0 after its 15 s.
# The Debian 13 root installs the one the Debian 12 root built, given at /tmp/redpulse.deb, or
# awaited in /out (REDPULSE_DEB_AWAITED) when the two roots run at once.
set -euo pipefail
name=${REDPULSE_ROOT_NAME:?}
source /src/tools/deps.sh
jobs=$(redpulse_jobs)
say() { echo "$name: $*"; }
version() { dpkg-query -W -f='${Version}' "$1"; }

case "$name" in
debian12)
    labels=${REDPULSE_ROOT_LABELS:-.}
    # It needs the network to make a root of its own: tools/test.sh runs it outside. The booted
    # rows install the .deb, and run once it is built.
    exclude='^packaging_user_units$|^booted_'
    ;;
debian13)
    labels=${REDPULSE_ROOT_LABELS:-'^(fast|run|desktop|desktops|wayland)$'}
    exclude=
    ;;
esac

qt=$(dpkg-query -W -f='${Version}' 'libqt5core5*' | head -n 1)
say "$(. /etc/os-release && echo "$PRETTY_NAME, Debian $(cat /etc/debian_version)")"
say "Qt $qt, weston $(version weston), Xvfb $(version xvfb)," \
    "openbox $(version openbox), PulseAudio $(version pulseaudio)," \
    "PipeWire $(version pipewire), GCC $(gcc -dumpfullversion), CMake $(version cmake)"

# Configures $1 from the preset $2 and builds it, in memory, with the further build options given
# (targets). The preset makes a compiler's warning an error; the log shows any other's (the
# linker's), which fails it too.
build()
{
    local dir=$1 preset=$2 started=$SECONDS
    shift 2
    if ! { cmake -S /src --preset "$preset" -B "$dir" && cmake --build "$dir" -j "$jobs" "$@"; } \
        >"$dir.log" 2>&1; then
        tail -40 "$dir.log"
        echo "$name: the build in $dir failed" >&2
        exit 1
    fi
    if grep -n 'warning:' "$dir.log"; then
        echo "$name: the build in $dir warns" >&2
        exit 1
    fi
    say "built $dir with no warnings in $((SECONDS - started)) s"
}

# ctest in $1 with the further options given; then the cases that skipped, each with its reason
# in its output.
run_tests()
{
    local dir=$1 status=0
    shift
    ctest --test-dir "$dir" --output-on-failure --timeout 600 "$@" || status=$?
    grep -h '^SKIP   : ' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null \
        | sed "s/^/$name: skipped: /" || true
    return "$status"
}

build /tmp/build tests
started=$SECONDS
run_tests /tmp/build -L "$labels" ${exclude:+-E "$exclude"} -j "$(redpulse_test_jobs)"
say "tests labelled $labels passed in $((SECONDS - started)) s"

deb=/tmp/redpulse.deb
if [ "$name" = debian12 ]; then
    # Any report of the sanitizers ends the process with a non-zero status and so fails its test.
    # Only what those tests run is built there.
    started=$SECONDS
    build /tmp/build-sanitize sanitize --target fast_tests run_tests
    ASAN_OPTIONS=halt_on_error=1:exitcode=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=1 \
        LSAN_OPTIONS="suppressions=/src/tests/analysis/lsan.supp:print_suppressions=0" \
        run_tests /tmp/build-sanitize -L 'fast|run' -j "$jobs"
    say "the sanitizers' fast and offscreen tests passed in $((SECONDS - started)) s"

    # cpack dates the package's files at SOURCE_DATE_EPOCH (packaging/package-times.cmake), so
    # that the same commit packs to the same bytes.
    (cd /tmp/build && cpack) >/tmp/cpack.log 2>&1 || { cat /tmp/cpack.log; exit 1; }
    debs=(/tmp/build/redpulse_*.deb)
    deb=${debs[0]}
    if [ -w /out ] && mountpoint -q /out; then
        cp "$deb" /out/
        say "built ${deb##*/}, left for the other root"
    fi
    # Each desktop as it boots, in a virtual machine that installs this .deb.
    if [[ booted =~ $labels ]]; then
        started=$SECONDS
        REDPULSE_DEB=$deb run_tests /tmp/build -L '^booted$' -j "$(redpulse_test_jobs)"
        say "the booted desktops passed in $((SECONDS - started)) s"
    fi
fi
if [ -n "${REDPULSE_DEB_AWAITED:-}" ]; then
    # Run beside the Debian 12 root, which leaves its package in /out: tools/test.sh says when that
    # root is done, and with what status, whatever became of it.
    started=$SECONDS
    until [ -e /out/debian12.status ]; do sleep 1; done
    if [ "$(cat /out/debian12.status)" != 0 ]; then
        echo "$name: no package to install: the Debian 12 root failed" >&2
        exit 1
    fi
    debs=(/out/redpulse_*.deb)
    deb=${debs[0]}
    say "waited $((SECONDS - started)) s for the Debian 12 root's ${deb##*/}"
fi
[ -s "$deb" ] || { echo "$name: no package at $deb to install" >&2; exit 1; }

# The package, installed from the root's own packages only: the namespace has no network, and the
# root no package lists to download from.
started=$SECONDS
apt-get install -y -q "$deb" </dev/null >/tmp/apt.log 2>&1 \
    || { cat /tmp/apt.log; echo "$name: the .deb did not install" >&2; exit 1; }
dpkg-query -W -f='${Status}' redpulse | grep -q 'ok installed'

# On the tests' private desktop, as tools/run.sh runs it: Xvfb, openbox and PulseAudio.
status=0
/tmp/build/tools/stage /tmp/redpulse.raw sh -c 'begin=$(date +%s%N)
    status=0
    /usr/bin/redpulse 2>/tmp/redpulse.err || status=$?
    echo $((($(date +%s%N) - begin) / 1000000)) >/tmp/redpulse.took
    exit "$status"' || status=$?
took=$(cat /tmp/redpulse.took 2>/dev/null || echo 0)
if [ "$status" -ne 0 ] || [ "$took" -lt 15000 ] || [ "$took" -gt 25000 ]; then
    cat /tmp/redpulse.err >&2 2>/dev/null || true
    echo "$name: the installed redpulse ended with status $status after $took ms" >&2
    exit 1
fi
say "${deb##*/} installed and ran: status 0 after $took ms ($((SECONDS - started)) s with installing)"
