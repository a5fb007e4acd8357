#!/usr/bin/env bash
# Debian's package checker finds no error and no warning in the .deb.
source "$(dirname "$0")/common.sh"
need_tool lintian lintian

deb=$(the_deb)
echo "lintian $deb"
status=0
output=$(lintian --fail-on error,warning --info --display-info --pedantic "$deb" 2>&1) || status=$?
# Said whenever it runs as root, as CI does.
grep -v '^running with root privileges is not recommended!$' <<<"$output" || true
[ "$status" -eq 0 ] || fail "lintian reported errors or warnings (status $status)"
finish
