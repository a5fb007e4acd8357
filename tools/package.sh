#!/usr/bin/env bash
# Builds the Debian package of redpulse from the last commit with dpkg-buildpackage (binary only,
# unsigned), in build/, and prints its path. The sources are the commit as git archive gives it,
# unpacked in build/package/, so that nothing of the working tree but the commit goes in, and
# dpkg-buildpackage dates the package's files by debian/changelog's newest entry.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need BUILD DEB

die()
{
    echo "redpulse: $*" >&2
    exit 1
}

git -C "$top" rev-parse --verify -q HEAD >/dev/null \
    || die "$top is not a git checkout with a commit: a package is built from a commit" \
        "(dpkg-buildpackage -us -uc -b builds an unpacked source tree as it is)"
if [ -n "$(git -C "$top" status --porcelain)" ]; then
    git -C "$top" status --short >&2
    die "the tree has uncommitted changes (above): a package is built from a commit, so commit" \
        "or stash them first; nothing was built"
fi

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -SVersion)
project=$(sed -n '/^project(redpulse/,/)/s/^ *VERSION \([^ )]*\).*/\1/p' "$top/CMakeLists.txt")
[ "$version" = "$project" ] \
    || die "debian/changelog's newest entry is version $version, but project(VERSION) in" \
        "CMakeLists.txt is $project: make them agree (dch -v $project adds the entry); nothing was built"

build="$top/build"
work="$build/package"
sources="$work/redpulse-$version"
rm -rf "$work"
rm -f "$build"/redpulse_*.deb "$build"/redpulse-dbgsym_*.deb
mkdir -p "$sources"
git -C "$top" archive HEAD | tar -x -C "$sources"

log="$work/build.log"
if ! (cd "$sources" && dpkg-buildpackage -us -uc -b -j"$(redpulse_jobs)") >"$log" 2>&1; then
    # The errors, with what CMake says after its own; else the end of the log.
    grep -E -A 6 '^CMake Error|error:' "$log" >&2 || tail -n 30 "$log" >&2
    die "dpkg-buildpackage failed (above; its whole log is $log)"
fi
arch=$(dpkg --print-architecture)
mv "$work/redpulse_${version}_$arch.deb" "$work/redpulse-dbgsym_${version}_$arch.deb" "$build/"
echo "$build/redpulse_${version}_$arch.deb"
