#!/usr/bin/env bash
# The installed desktop entry, metainfo, icon and man page pass their validators and agree
# with each other and with the project version.
source "$(dirname "$0")/common.sh"
need_tool desktop-file-validate desktop-file-utils
need_tool appstreamcli appstream
need_tool man man-db
need_tool dpkg-parsechangelog dpkg-dev

root="$BUILD_DIR/tests/packaging/installed"
share="$root/usr/share"
[ -x "$root/usr/bin/redpulse" ] || { echo "no installed tree at $root" >&2; exit 1; }

desktops=("$share"/applications/*.desktop)
metainfos=("$share"/metainfo/*.metainfo.xml)
[ ${#desktops[@]} -eq 1 ] && [ ${#metainfos[@]} -eq 1 ] \
    || { echo "expected one desktop entry and one metainfo file" >&2; exit 1; }
desktop=${desktops[0]}
metainfo=${metainfos[0]}

echo "desktop-file-validate $desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"

# Offline: the screenshot's URL is not fetched.
echo "appstreamcli validate --no-net --pedantic $metainfo"
appstreamcli validate --no-net --pedantic --explain "$metainfo" || fail "appstreamcli validate"
echo "appstreamcli validate-tree --no-net $root"
appstreamcli validate-tree --no-net --pedantic "$root" || fail "appstreamcli validate-tree"

key()
{
    sed -n "s/^$1=//p" "$desktop"
}
xml()
{
    sed -n "s:.*<$1[^>]*>\(.*\)</$1>.*:\1:p" "$metainfo"
}

id=$(basename "$desktop" .desktop)
[ "$(xml id)" = "$id" ] || fail "metainfo id '$(xml id)' is not the desktop entry's '$id'"
[ "$(basename "$metainfo" .metainfo.xml)" = "$id" ] || fail "metainfo file name is not $id"
[ "$(xml launchable)" = "$id.desktop" ] || fail "launchable '$(xml launchable)'"
[ "$(key Icon)" = "$id" ] || fail "Icon='$(key Icon)' is not $id"
[ -f "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon named $id"
# Launchers start it with no arguments of ours; the command line belongs to the toolkit.
[ "$(key Exec)" = redpulse ] || fail "Exec='$(key Exec)' is not the bare binary name"
[ "$(key Type)" = Application ] || fail "Type='$(key Type)'"

newest=$(grep -o '<release version="[^"]*"' "$metainfo" | sed -n 1p | cut -d'"' -f2)
[ "$newest" = "$PROJECT_VERSION" ] \
    || fail "newest metainfo release is '$newest', the project is $PROJECT_VERSION"
changelog=$(zcat "$share/doc/redpulse/changelog.gz" | dpkg-parsechangelog -l- -SVersion)
[ "$changelog" = "$PROJECT_VERSION" ] \
    || fail "newest changelog entry is '$changelog', the project is $PROJECT_VERSION"

page="$share/man/man1/redpulse.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the man page has warnings: $warnings"
zcat "$page" | grep -q "^\.TH REDPULSE 1 .*redpulse $PROJECT_VERSION" \
    || fail "the man page does not carry version $PROJECT_VERSION"
finish
