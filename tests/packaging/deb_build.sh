#!/usr/bin/env bash
# Builds the source package and the .deb once for the checks that need them, as Debian builds a
# package from its source: dpkg-buildpackage, unsigned, in a copy of the sources.
source "$(dirname "$0")/common.sh"
need_tool dpkg-buildpackage dpkg-dev
need_tool dh debhelper
need_tool git git

rm -rf "$deb_dir"
mkdir -p "$deb_dir"
copy_sources "$deb_sources"
started=$SECONDS
if ! (cd "$deb_sources" && dpkg-buildpackage -us -uc -j"${JOBS:-2}") >"$deb_log" 2>&1; then
    tail -n 40 "$deb_log" >&2
    echo "FAIL: dpkg-buildpackage failed (the end of its log, $deb_log, above)" >&2
    exit 1
fi
deb=$(the_deb)
echo "built $deb ($(stat -c %s "$deb") bytes) in $((SECONDS - started)) s; beside it:"
(cd "$deb_dir" && ls -1 ./*.* | sed 's:^\./:  :')
