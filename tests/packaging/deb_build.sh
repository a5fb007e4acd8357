#!/usr/bin/env bash
# Builds the .deb once for the checks that need it.
source "$(dirname "$0")/common.sh"
need_tool dpkg-shlibdeps dpkg-dev
need_tool file file

rm -rf "$deb_dir"
mkdir -p "$deb_dir"
"$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$deb_dir"
deb=$(the_deb)
echo "built $deb ($(stat -c %s "$deb") bytes)"
