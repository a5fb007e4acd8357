#!/usr/bin/env bash
# Builds redpulse and runs every test, installing what the tests need first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need "${REDPULSE_BUILD_PACKAGES[@]}" "${REDPULSE_DESKTOP_PACKAGES[@]}" \
    "${REDPULSE_TEST_PACKAGES[@]}" "${REDPULSE_PACKAGING_PACKAGES[@]}" \
    "${REDPULSE_WAYLAND_PACKAGES[@]}"

build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREDPULSE_REQUIRE_DESKTOP=ON
cmake --build "$build" -j "$(redpulse_jobs)"
ctest --test-dir "$build" -j "$(redpulse_jobs)" --output-on-failure --timeout 600
