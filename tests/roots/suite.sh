#!/usr/bin/env bash
# Inside a test root (root.sh suite NAME): builds redpulse from /src with no warnings and runs the
# root's tests. In the Debian 12 root: every test, then the fast and offscreen ones again built
# with the sanitizers. In the Debian 13 root: the labels it runs. Either builds its own release's
# .deb with dpkg-buildpackage (the packaging label's packaging_deb_build), then autopkgtest
# installs it from the root's own packages (there is no network here) and runs debian/tests
# against it: the installed program and its desktop entry on the tests' private desktop
# (tools/stage: Xvfb, openbox, PulseAudio), which must end by itself with status 0 after its 15 s,
# having played its sound, and its metadata.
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
    labels=${REDPULSE_ROOT_LABELS:-'^(fast|run|desktop|desktops|wayland|packaging)$'}
    exclude='^packaging_user_units$'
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

if [ "$name" = debian12 ]; then
    # Any report of the sanitizers ends the process with a non-zero status and so fails its test.
    # Only what those tests run is built there.
    started=$SECONDS
    build /tmp/build-sanitize sanitize --target fast_tests run_tests
    ASAN_OPTIONS=halt_on_error=1:exitcode=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=1 \
        LSAN_OPTIONS="suppressions=/src/tests/memcheck/lsan.supp:print_suppressions=0" \
        run_tests /tmp/build-sanitize -L 'fast|run' -j "$jobs"
    say "the sanitizers' fast and offscreen tests passed in $((SECONDS - started)) s"
fi

# The package the packaging label built with dpkg-buildpackage, or built now when the labels left
# it out.
debs=(/tmp/build/tests/packaging/deb/redpulse_*.deb)
if [ ! -f "${debs[0]}" ]; then
    run_tests /tmp/build -R '^packaging_deb_build$'
    debs=(/tmp/build/tests/packaging/deb/redpulse_*.deb)
fi
deb=${debs[0]}
[ -s "$deb" ] || { echo "$name: no package at $deb to test" >&2; exit 1; }

# Each desktop as it boots, in a virtual machine that installs this .deb, when asked for: not yet
# part of every run, as its sound check fails without a fault now and then (docs/desktops.md).
if [ "$name" = debian12 ] && [ "${REDPULSE_BOOTED:-}" = 1 ]; then
    started=$SECONDS
    REDPULSE_DEB=$deb run_tests /tmp/build -L '^booted$' -j "$(redpulse_test_jobs)"
    say "the booted desktops passed in $((SECONDS - started)) s"
fi

# autopkgtest on this root itself (null): it installs the package from the root's own packages
# only, as the namespace has no network and the root no package lists to download from, and runs
# debian/tests from the package's sources.
started=$SECONDS
status=0
autopkgtest --output-dir /tmp/autopkgtest "$deb" /tmp/build/tests/packaging/deb/redpulse-*/ \
    -- null >/tmp/autopkgtest.log 2>&1 </dev/null || status=$?
grep -E '^(/usr/bin/redpulse ended|launched from|recorded:)' /tmp/autopkgtest.log | sed "s/^/$name: /" || true
sed -n '/@@@@ summary$/,$p' /tmp/autopkgtest/log 2>/dev/null | grep -E ' (PASS|FAIL|SKIP)' \
    | sed "s/^/$name: autopkgtest: /" || true
if [ "$status" -ne 0 ]; then
    tail -n 60 /tmp/autopkgtest.log >&2
    echo "$name: autopkgtest of ${deb##*/} failed with status $status" >&2
    exit 1
fi
dpkg-query -W -f='${Status}' redpulse | grep -q 'ok installed'
say "${deb##*/} installed and its debian/tests passed under autopkgtest in $((SECONDS - started)) s"
