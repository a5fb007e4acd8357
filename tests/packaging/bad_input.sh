#!/usr/bin/env bash
# What must stop a package build, with a clear message, before anything is packed: a tree with
# uncommitted changes (tools/package.sh builds a commit), a changelog whose newest version is not
# project(VERSION)'s, and a build dependency that is not installed (dpkg-buildpackage's own check,
# shown against a copy of the package database without it). Each case runs in a repository of its
# own made from the sources, and must leave no .deb and no staged package tree.
source "$(dirname "$0")/common.sh"
need_tool dpkg-buildpackage dpkg-dev
need_tool git git

work=$(mktemp -d /tmp/redpulse-bad-input.XXXXXX)
trap 'rm -rf "$work"' EXIT
copy_sources "$work/base"
git_quiet()
{
    git -c user.name=redpulse -c user.email=redpulse@invalid -c init.defaultBranch=main "$@" -q
}
git_quiet -C "$work/base" init
git -C "$work/base" add -A
git_quiet -C "$work/base" commit -m sources

# A copy of the package database in which $1 is not installed.
database_without()
{
    local admin=$work/admin-without-$1
    mkdir -p "$admin/updates" "$admin/info"
    cp /var/lib/dpkg/arch "$admin/" 2>/dev/null || true
    awk -v drop="$1" 'BEGIN { RS = ""; ORS = "\n\n" } $0 !~ "(^|\n)Package: " drop "\n"' \
        /var/lib/dpkg/status >"$admin/status"
    echo "$admin"
}

# Case NAME, the message it must print (an extended regular expression), then how it is set up
# (a shell command run in the case's tree) and the build command, run there.
case_()
{
    local name=$1 message=$2 setup=$3 build=$4
    local tree=$work/$name status=0
    git clone -q "$work/base" "$tree"
    (cd "$tree" && eval "$setup")
    # CI: tools/package.sh asks nothing.
    (cd "$tree" && export CI=true && eval "$build") >"$work/$name.log" 2>&1 </dev/null || status=$?
    # CMake wraps its messages: the message is looked for in the output as one line.
    local said
    said=$(tr -s ' \n' '  ' <"$work/$name.log" | grep -oE ".{0,30}$message.{0,60}" | head -n 1 || true)
    echo "case $name: the build ended with status $status, saying: $said"
    if [ "$status" -eq 0 ]; then
        fail "$name: the build succeeded"
    elif [ -z "$said" ]; then
        sed 's/^/  | /' "$work/$name.log" | tail -n 20 >&2
        fail "$name: the build failed without saying /$message/ (its output above)"
    fi
    local packed
    packed=$(find "$work" -path "$tree*" \( -name '*.deb' -o -path '*/debian/redpulse' \) -print)
    [ -z "$packed" ] || fail "$name: packed or staged before it stopped: $packed"
}

case_ uncommitted 'the tree has uncommitted changes' \
    'echo "// changed" >>main.cpp' \
    'tools/package.sh'
case_ changelog-version \
    "debian/changelog's newest entry is version 9\.9\.9, but project\(VERSION\) in CMakeLists\.txt is $PROJECT_VERSION" \
    'sed -i "1s/($PROJECT_VERSION)/(9.9.9)/" debian/changelog && git_quiet commit -am "another version"' \
    'tools/package.sh'
# The same, built straight from the tree: CMake's own check, as dh_auto_configure runs it.
case_ changelog-version-dpkg-buildpackage \
    "debian/changelog's newest entry is version 9\.9\.9, but project\(VERSION\) in CMakeLists\.txt is $PROJECT_VERSION" \
    'sed -i "1s/($PROJECT_VERSION)/(9.9.9)/" debian/changelog' \
    'dpkg-buildpackage -us -uc -b'
case_ missing-build-dependency '[Uu]nmet build dependencies: .*qtmultimedia5-dev' \
    ':' \
    "dpkg-buildpackage --admindir=$(database_without qtmultimedia5-dev) -us -uc -b"
finish
