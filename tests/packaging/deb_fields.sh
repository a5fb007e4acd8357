#!/usr/bin/env bash
# The .deb's control fields, its contents and its binary; its description is the metainfo's.
source "$(dirname "$0")/common.sh"
need_tool dpkg-deb dpkg
need_tool file file
need_tool readelf binutils

deb=$(the_deb)
field()
{
    dpkg-deb -f "$deb" "$1"
}

[ "$(field Package)" = redpulse ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$PROJECT_VERSION" ] || fail "Version: $(field Version), not $PROJECT_VERSION"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] \
    || fail "Architecture: $(field Architecture)"
[ "$(basename "$deb")" = "redpulse_${PROJECT_VERSION}_$(dpkg --print-architecture).deb" ] \
    || fail "file name $(basename "$deb")"
[ "$(field Section)" = x11 ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
maintainer=$(sed -n 's/^Maintainer: //p' "$SOURCE_DIR/debian/control")
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer), not $maintainer"
description=$(field Description)
synopsis=$(head -n1 <<<"$description")
[ -n "$synopsis" ] && [ ${#synopsis} -le 80 ] || fail "synopsis '$synopsis'"
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "no extended description"
# The words of the metainfo's summary and description, paragraph by paragraph ("." between), and
# the synopsis and extended description's: the same, but for the summary's first capital.
metainfo=$SOURCE_DIR/packaging/org.redpulse.RedPulse.metainfo.xml.in
summary=$(sed -n 's:.*<summary>\(.*\)</summary>.*:\1:p' "$metainfo")
[ "$synopsis" = "${summary,}" ] || fail "synopsis '$synopsis' is not the metainfo's summary '$summary'"
words()
{
    tr -s ' \n' '\n\n' | sed '/^$/d'
}
from_metainfo=$(sed -n '/<component/,/<launchable/p' "$metainfo" \
    | sed -n '/^  <description>/,/^  <\/description>/p' \
    | sed -e 's:<p>::; s:</p>:\n.:; /description>/d' | words | sed '$d')
from_deb=$(tail -n +2 <<<"$description" | words)
diff <(echo "$from_metainfo") <(echo "$from_deb") >/dev/null \
    || fail "the extended description is not the metainfo's: $(diff <(echo "$from_metainfo") <(echo "$from_deb") | head -n 6 | xargs)"
# Recommended, not required: without it the program still runs on Wayland through XWayland.
[[ ", $(field Recommends)," == *", qtwayland5,"* ]] \
    || fail "Recommends lacks qtwayland5: $(field Recommends)"
[[ "$(field Depends)" != *qtwayland5* ]] || fail "Depends names qtwayland5"

work=$(mktemp -d /tmp/redpulse-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
check_tree "the .deb" "$work/root" /usr
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" { print $6 }')
[ -z "$owners" ] || fail "not owned by root: $owners"

# The package that ships a library, found under any of its merged-/usr names.
owner_of()
{
    local candidate found
    for candidate in "$1" "$(readlink -f "$1")" "/usr$1"; do
        if found=$(dpkg -S "$candidate" 2>/dev/null | sed -n 1p) && [ -n "$found" ]; then
            echo "${found%%:*}"
            return 0
        fi
    done
    return 1
}

# Depends must name the package of every library the binary links to directly.
depends=$(field Depends)
echo "Depends: $depends"
depends_names=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
binary="$work/root/usr/bin/redpulse"
needed=$(readelf -d -W "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "the binary names no libraries"
# Not on an ordinary user's PATH.
ldconfig=$(PATH="$PATH:/usr/sbin:/sbin" command -v ldconfig) || fail "no ldconfig"
for soname in $needed; do
    path=$("$ldconfig" -p | awk -v s="$soname" '$1 == s && !p { p = $NF } END { print p }')
    [ -n "$path" ] || { fail "$soname is not known to ldconfig"; continue; }
    owner=$(owner_of "$path") || { fail "no installed package ships $path"; continue; }
    grep -qxF "$owner" <<<"$depends_names" \
        || fail "Depends lacks $owner, which ships $soname"
done
# Debian 13 renamed two of them for its 64-bit time (t64); what the build's release names.
for package in 'libqt5core5(a|t64)' 'libqt5gui5(t64)?' libqt5multimedia5; do
    grep -qE "(^|, )$package \(>= [^)]+\)" <<<"$depends" \
        || fail "Depends has no versioned $package"
done

file -b "$binary" | grep -q ', stripped' || fail "the packaged binary is not stripped"
if readelf -S -W "$binary" | grep -qE ' \.comment | \.note '; then
    fail "the packaged binary keeps its .comment or .note section"
fi
# gzip -n: no file name and no time in the headers, so rebuilds give the same bytes.
while read -r gz; do
    read -r flags t0 t1 t2 t3 < <(od -An -tx1 -j3 -N5 "$gz")
    if (( 0x$flags & 0x08 )) || [ "$t0$t1$t2$t3" != 00000000 ]; then
        fail "${gz#"$work/root"} carries a name or time in its gzip header"
    fi
done < <(find "$work/root" -name '*.gz')
# Nothing in the package may point back at where it was built.
for path in "$BUILD_DIR" "$SOURCE_DIR"; do
    hits=$(grep -rlF "$path" "$work/root" || true)
    [ -z "$hits" ] || fail "files name $path: $hits"
done

# The debug information that dh_strip took out of the binary, in its own package, found by the
# binary's build ID.
dbgsyms=("$deb_dir"/redpulse-dbgsym_*.deb)
if [ -f "${dbgsyms[0]}" ]; then
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: *//p')
    grep -qF "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$(dpkg-deb -c "${dbgsyms[0]}")" \
        || fail "${dbgsyms[0]##*/} has no debug file for build ID $id"
else
    fail "no redpulse-dbgsym package beside the .deb"
fi
finish
