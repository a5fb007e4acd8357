#!/usr/bin/env bash
# Debian's package checker, at its most pedantic, finds no error and no warning in what
# dpkg-buildpackage made: the .debs, the build's record (.buildinfo) and the source package. Every
# informational tag is shown; those the package cannot mend are overridden in debian/, each with
# its reason. The source is checked where lintian knows the Policy version that debian/control
# follows: an older lintian cannot judge a newer Policy, and says so as a warning.
source "$(dirname "$0")/common.sh"
need_tool lintian lintian

the_deb >/dev/null
standards=$(sed -n 's/^Standards-Version: //p' "$SOURCE_DIR/debian/control")
known=/usr/share/lintian/data/debian-policy/releases.json
work=$(mktemp -d /tmp/redpulse-lintian.XXXXXX)
trap 'rm -rf "$work"' EXIT
if grep -qE "\"version\" *: *\"$standards(\.0)?\"" "$known"; then
    targets=("$deb_dir"/*.deb "$deb_dir"/*.buildinfo "$deb_dir"/*.dsc)
else
    # Away from the source package, which lintian would otherwise find beside them and check;
    # the build's record (.buildinfo) goes with it, as lintian checks the two together.
    cp "$deb_dir"/*.deb "$work/"
    targets=("$work"/*.deb)
    newest=$(grep -oE '"version" *: *"[0-9.]+"' "$known" | grep -oE '[0-9][0-9.]*' | sort -V | tail -n1)
    echo "not checking the source package and the build's record: lintian" \
        "$(lintian --print-version) knows Policy up to $newest, and debian/control follows $standards"
fi
echo "lintian ${targets[*]##*/}"
status=0
output=$(lintian --fail-on error,warning --info --display-info --pedantic --show-overrides \
    "${targets[@]}" 2>&1) || status=$?
# Said whenever it runs as root, as CI does.
grep -v '^running with root privileges is not recommended!$' <<<"$output" || true
[ "$status" -eq 0 ] || fail "lintian reported errors or warnings (status $status)"
# The informational tags, each one mended or overridden: none shown, but for the overridden (O:).
infos=$(grep -E '^[IP]: ' <<<"$output" || true)
[ -z "$infos" ] || fail "informational tags neither mended nor overridden: $infos"
finish
