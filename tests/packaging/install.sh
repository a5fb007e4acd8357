#!/usr/bin/env bash
# cmake --install puts exactly the expected files under DESTDIR and the prefix, and the
# README's uninstall line removes them again. Leaves the /usr tree for packaging_validate.
source "$(dirname "$0")/common.sh"
need_tool file file
need_tool readelf binutils

# The component keeps install_manifest.txt, which the README's uninstall line reads, for the
# user's own installs.
install_into()
{
    "$CMAKE" --install "$BUILD_DIR" --component Unspecified "$@" >/dev/null
}

work=$(mktemp -d /tmp/redpulse-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
binary="$BUILD_DIR/redpulse"

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
DESTDIR="$work/configured" install_into
check_tree "configured prefix $configured" "$work/configured" "$configured"

DESTDIR="$work/usr" install_into --prefix /usr
check_tree "prefix /usr" "$work/usr" /usr
cmp -s "$binary" "$work/usr/usr/bin/redpulse" \
    || fail "a plain install changed the binary"

spaced="/opt/red pulse"
DESTDIR="$work/strip" install_into --prefix "$spaced" --strip
check_tree "stripped install, prefix '$spaced'" "$work/strip" "$spaced"
stripped="$work/strip$spaced/bin/redpulse"
file -b "$stripped" | grep -q ', stripped' || fail "--strip left symbols: $(file -b "$stripped")"
if readelf -S -W "$stripped" | grep -qE ' \.comment | \.note '; then
    fail "--strip left the .comment or .note section"
fi

# No DESTDIR, then the README's uninstall line on the manifest this install wrote.
prefix="$work/home/.local"
install_into --prefix "$prefix"
check_tree "prefix without DESTDIR" "$work/home" .local
manifest="$BUILD_DIR/install_manifest_Unspecified.txt"
listed=$(LC_ALL=C sort "$manifest")
wanted=$(awk -v p="$prefix" '{ print p "/" $2 }' "$expected_list" | LC_ALL=C sort)
if [ "$listed" != "$wanted" ]; then
    fail "the manifest does not list the installed files:"
    diff <(echo "$wanted") <(echo "$listed") >&2 || true
elif grep -qv "^$work/" "$manifest"; then
    fail "the manifest names files outside $work; not removing anything"
else
    xargs -d '\n' rm -f -- <"$manifest"
    left=$(find "$work/home" ! -type d)
    [ -z "$left" ] || fail "the uninstall line left: $left"
fi

installed="$BUILD_DIR/tests/packaging/installed"
rm -rf "$installed"
mv "$work/usr" "$installed"
finish
