#!/usr/bin/env bash
# The build log of the package (packaging_deb_build) shows Debian's hardening flags on every
# compile and link line: blhc reads which flags the build asked for (hardening=+all, from
# debian/rules) from the log itself.
source "$(dirname "$0")/common.sh"
need_tool blhc blhc

[ -s "$deb_log" ] || { echo "no build log at $deb_log (made by packaging_deb_build)" >&2; exit 1; }
# The log must hold the shipped program's own compile and link lines (a verbose build), or blhc
# would have nothing to judge.
grep -qE ' -c [^ ]*/main\.cpp$' "$deb_log" || fail "$deb_log has no compile line for main.cpp"
grep -qE ' -o redpulse( |$)' "$deb_log" || fail "$deb_log has no link line for redpulse"
echo "blhc --debian --line-numbers $deb_log"
blhc --debian --line-numbers "$deb_log" || fail "blhc found flags missing (above)"
finish
