#!/usr/bin/env bash
# Builds redpulse and runs every test, installing what the tests need first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need BUILD DESKTOP TEST PACKAGING WAYLAND DESKTOPS CHECK

build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREDPULSE_REQUIRE_DESKTOP=ON
cmake --build "$build" -j "$(redpulse_jobs)"
ctest --test-dir "$build" -j "$(redpulse_test_jobs)" --output-on-failure --timeout 600

# The fast tests and the whole offscreen runs again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer: any report ends the process with a non-zero status and so fails its
# test. Only what those tests run is built there.
sanitize="$top/build-sanitize"
cmake -S "$top" -B "$sanitize" -DREDPULSE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$sanitize" -j "$(redpulse_jobs)" --target fast_tests run_tests
ASAN_OPTIONS=halt_on_error=1:exitcode=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=1 \
    LSAN_OPTIONS="suppressions=$top/tests/checks/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$sanitize" -L 'fast|run' -j "$(redpulse_jobs)" --output-on-failure --timeout 600

# Debian 13 as well, from an older Debian: the suite's fast, desktop and Wayland tests built and
# run inside a Debian 13 root, and the .deb made here installed and run there (on Debian 13 the
# suite above already ran natively). As root only; elsewhere it says why it skips.
"$top/tests/debian13/run.sh"
