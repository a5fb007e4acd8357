#!/usr/bin/env bash
# Two builds of the same sources give the same binary and the same .debs (the package and its debug
# symbols, by dpkg-buildpackage), byte for byte, although
# they differ in what a build could pick up from around it: the directory (the build tree inside
# the sources, or beside them), the time and time zone, the files' modification times, the umask,
# the locale, the user, the host name, the kernel release, address space randomisation and the
# number of jobs. SOURCE_DATE_EPOCH is an input, not a variation: both builds get the caller's,
# or none (and then dpkg-buildpackage takes debian/changelog's date).
#
# The sources are the last commit; when the tree has uncommitted changes, the files git lists
# (tracked, and untracked but not ignored), as they are in the tree, without .git, so that the
# times of the binary's resources come from debian/changelog.
source "$(dirname "$0")/common.sh"
need_tool git git
need_tool dpkg-deb dpkg
need_tool dpkg-buildpackage dpkg-dev
need_tool dh debhelper
need_tool file file
need_tool cmp diffutils
skip=77

work=$(mktemp -d /tmp/redpulse-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The second build's user reaches its tree through here.
chmod 755 "$work"

# What could not be varied here, and the keys of NAME.env (below) that may then be the same.
not_varied=()
may_match=
cannot_vary()
{
    local keys=$1
    shift
    echo "not varied: $*"
    not_varied+=("$*")
    may_match+=" $keys"
}

top=$(git -C "$SOURCE_DIR" rev-parse --show-toplevel 2>/dev/null || true)
if ! head=$(git -C "$SOURCE_DIR" rev-parse --verify -q HEAD) \
    || [ "$top" != "$(cd "$SOURCE_DIR" && pwd -P)" ]; then
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $SOURCE_DIR is not a git work tree, so there is no clean copy to build" >&2
        exit 1
    fi
    echo "SKIP: $SOURCE_DIR is not a git work tree, so there is no clean copy to build"
    exit $skip
fi
if [ -n "$(git -C "$SOURCE_DIR" status --porcelain)" ]; then
    echo "the tree has uncommitted changes: building the files git lists, as they are," \
        "without .git"
    sources=$work/sources.tar
    (cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' file; do
            if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
        done | tar --null --no-recursion -T - -cf "$sources")
else
    echo "building commit $head"
    sources=$work/sources.bundle
    git -C "$SOURCE_DIR" bundle create -q "$sources" HEAD
fi
chmod 644 "$sources"

# The second build's locale: one whose collation and messages differ from C's, made here so
# that the machine needs none generated. Without the locale sources (package locales) localedef
# fails but leaves the locale's directory, so the locale is taken only when it is in effect.
locales=$work/locales
other_locale=et_EE.UTF-8
(umask 022 && mkdir "$locales" \
    && localedef -i et_EE -f UTF-8 "$locales/$other_locale" >/dev/null 2>&1) || true
if [ "$(LOCPATH="$locales" LC_ALL="$other_locale" locale title 2>/dev/null)" \
    = "$(LC_ALL=C locale title)" ]; then
    other_locale=C.UTF-8
    may_match+=" locale"
    echo "note: localedef could not make et_EE.UTF-8; the second build uses $other_locale"
fi

# One build: sources copied under the build's umask, then the package built from them by
# dpkg-buildpackage (binary only, unsigned, its .debs beside the sources), then in the same tree
# the binary by CMake's package preset, and once more with debug information (which holds paths)
# in BUILD-debug. Writes what it ran under to run.env in its build tree, one "key value" a line.
steps='
set -eu
src=$1 build=$2 jobs=$3 mtime=$4
umask "$UMASK"
if [ "${SOURCES##*.}" = bundle ]; then
    git -c advice.detachedHead=false clone -q "$SOURCES" "$src"
else
    mkdir -p "$src" && tar -C "$src" --no-same-permissions -xf "$SOURCES"
fi
if [ -n "$mtime" ]; then
    find "$src" -path "$src/.git" -prune -o -exec touch -h -d "@$mtime" {} +
fi
(cd "$src" && dpkg-buildpackage -us -uc -b -j"$jobs")
"$CMAKE" -S "$src" --preset package -B "$build" -DBUILD_TESTING=OFF
"$CMAKE" --build "$build" -j "$jobs"
"$CMAKE" -S "$src" --preset package -B "$build-debug" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
"$CMAKE" --build "$build-debug" -j "$jobs" --target redpulse
{
    echo "user $(id -un)"
    echo "host $(hostname)"
    echo "kernel $(uname -r)"
    echo "aslr $(cat /proc/self/personality)"
    echo "umask $(umask)"
    echo "zone $(date +%z)"
    echo "locale $(locale title 2>/dev/null)"
    echo "path $src"
    echo "jobs $jobs"
    echo "mtime $(stat -c %Y "$src/main.cpp")"
    echo "finished $(date +%s)"
} >"$build/run.env"
'

# Runs the steps as build NAME with the environment variables given before "--", then the
# commands that lead to the steps (user, namespaces) after it.
run_build()
{
    local name=$1
    shift
    local -a vars=()
    while [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    echo "build $name started $(date -u +%H:%M:%S)"
    if ! env -u LANG -u LANGUAGE -u LC_CTYPE -u LC_COLLATE -u LC_MESSAGES -u MAKEFLAGS \
        -u MFLAGS -u CMAKE_BUILD_PARALLEL_LEVEL "${vars[@]}" SOURCES="$sources" \
        CMAKE="$CMAKE" "$@" bash -c "$steps" steps "${build_args[@]}" \
        >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        echo "FAIL: build $name failed (its output above)" >&2
        exit 1
    fi
    cp "${build_args[1]}/run.env" "$work/$name.env"
    sed 's/^/  /' "$work/$name.env"
}

# Build b, prepared first so that what cannot be varied is known before anything is built: as
# another user and on another host name where that can be done, in a longer path
# with the build tree beside the sources, at old modification times, one job, far east of UTC,
# in Estonian, under a umask that keeps everything private, with another kernel release and
# without address space randomisation.
b=$work/second-build-in-a-longer-directory
mkdir "$b"
b_vars=(TZ=XST-14 LC_ALL="$other_locale" LANGUAGE=et LOCPATH="$locales" HOME="$b" UMASK=0077)
wrap=(setarch "$(uname -m)" --uname-2.6 -R)
if ! "${wrap[@]}" true 2>/dev/null; then
    wrap=(env)
    cannot_vary "kernel aslr" "kernel release, address space randomisation (setarch fails here)"
fi
if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$b"
    b_vars+=(USER=nobody LOGNAME=nobody)
    wrap=(unshare --uts sh -c 'hostname redpulse-second-host && exec "$@"' sh
        setpriv --reuid=nobody --regid=nogroup --clear-groups "${wrap[@]}")
else
    cannot_vary "user host" "user and host name (they need root; this runs as $(id -un))"
fi
if [ ${#not_varied[@]} -gt 0 ] && [ "${CI:-}" = true ]; then
    echo "FAIL: under CI every variation must be applied; not varied: ${not_varied[*]}" >&2
    exit 1
fi

# Build a, then b. a: as the caller, in a short path with the build tree inside the sources, at the
# checkout's modification times, two jobs.
a=$work/a
mkdir "$a"
build_args=("$a/src" "$a/src/build" 2 "")
run_build a TZ=UTC LC_ALL=C HOME="$a" UMASK=0022 -- env
build_args=("$b/redpulse-$PROJECT_VERSION" "$b/out" 1 1000000000)
run_build b "${b_vars[@]}" -- "${wrap[@]}"

# Each variation must have been in effect, or be one said above not to be.
while read -r key value; do
    other=$(sed -n "s/^$key //p" "$work/b.env")
    if [ "$value" = "$other" ] && [[ " $may_match " != *" $key "* ]]; then
        fail "the builds did not differ in their $key ($value)"
    fi
done <"$work/a.env"

# Where two files differ: their sizes, then the differing lines of text, the differing bytes of
# ELF files as ranges with the sections they fall in, or the first differing bytes of others
# (offset, octal bytes of a and b).
describe_bytes()
{
    local one=$1 two=$2 indent=$3
    echo "$indent$(stat -c %s "$one") and $(stat -c %s "$two") bytes," \
        "$(cmp -l "$one" "$two" 2>/dev/null | wc -l) of the common ones differ" >&2
    if [ "$(file -b --mime-encoding "$one")" != binary ]; then
        diff "$one" "$two" | head -n 12 | sed "s/^/$indent  /" >&2 || true
        return
    elif ! file -b "$one" | grep -q '^ELF'; then
        cmp -l "$one" "$two" 2>/dev/null | head -n 12 | sed "s/^/$indent  /" >&2 || true
        return
    fi
    local name type offset size
    readelf -S -W "$one" | sed -n 's/^ *\[ *\([1-9][0-9]*\)\] */\1 /p' \
        | while read -r _ name type _ offset size _; do
            [ "$type" = NOBITS ] || printf '%d %d %s\n' "0x$offset" "0x$size" "$name"
        done >"$work/sections"
    cmp -l "$one" "$two" 2>/dev/null | awk -v indent="$indent  " '
        NR == FNR { start[NR] = $1; stop[NR] = $1 + $2; label[NR] = $3; n = NR; next }
        function report() {
            where = "outside any section (headers)"
            for (i = 1; i <= n; i++)
                if (first >= start[i] && first < stop[i]) where = "in " label[i]
            printf "%s0x%x-0x%x (%d byte(s)) %s\n", indent, first, last, count, where
        }
        { at = $1 - 1 }
        count && at > last + 8 { report(); count = 0 }
        !count { first = at }
        { last = at; count++ }
        END { if (count) report() }
    ' "$work/sections" - | head -n 20 >&2 || true
    diff <(readelf -n "$one" | grep 'Build ID') <(readelf -n "$two" | grep 'Build ID') \
        | sed -n "s/^[<>]/$indent&/p" >&2 || true
}

# What differs between A and B: diffoscope's report where it is installed, otherwise the bytes
# and, for packages, the archive listings and the members that differ.
explain()
{
    local one=$1 two=$2
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "$one" "$two" | head -n 200 >&2 || true
        return
    fi
    echo "  (diffoscope, where installed, says more)" >&2
    if [[ "$one" != *.deb ]]; then
        describe_bytes "$one" "$two" "  "
        return
    fi
    diff <(ar tv "$one") <(ar tv "$two") | sed -n 's/^[<>]/  ar: &/p' >&2 || true
    diff <(dpkg-deb --ctrl-tarfile "$one" | tar -tv) <(dpkg-deb --ctrl-tarfile "$two" | tar -tv) \
        | sed -n 's/^[<>]/  control.tar: &/p' >&2 || true
    diff <(dpkg-deb -c "$one") <(dpkg-deb -c "$two") | sed -n 's/^[<>]/  data.tar: &/p' >&2 || true
    rm -rf "$work/x"
    mkdir -p "$work/x/one" "$work/x/two"
    dpkg-deb -R "$one" "$work/x/one"
    dpkg-deb -R "$two" "$work/x/two"
    local member
    while IFS= read -r member; do
        if [ ! -f "$work/x/two/$member" ]; then
            echo "  member $member: only in a" >&2
        elif ! cmp -s "$work/x/one/$member" "$work/x/two/$member"; then
            echo "  member $member differs:" >&2
            describe_bytes "$work/x/one/$member" "$work/x/two/$member" "    "
        fi
    done < <(cd "$work/x/one" && find . -type f -printf '%P\n' | LC_ALL=C sort)
}

compare()
{
    local what=$1 one=$2 two=$3
    if cmp -s "$one" "$two"; then
        echo "same $what: $(sha256sum <"$one" | cut -d' ' -f1) ($(stat -c %s "$one") bytes)"
    else
        fail "$what differs between $one and $two"
        explain "$one" "$two"
    fi
}

compare "binary (cmake --build)" "$a/src/build/redpulse" "$b/out/redpulse"
compare "binary with debug information (RelWithDebInfo)" "$a/src/build-debug/redpulse" \
    "$b/out-debug/redpulse"
for package in redpulse redpulse-dbgsym; do
    debs_a=("$a/${package}_"*.deb)
    debs_b=("$b/${package}_"*.deb)
    if [ ! -f "${debs_a[0]}" ] || [ ! -f "${debs_b[0]}" ]; then
        fail "a build made no $package package: ${debs_a[*]} ${debs_b[*]}"
    else
        compare "$package package (dpkg-buildpackage)" "${debs_a[0]}" "${debs_b[0]}"
    fi
done
if [ ${#not_varied[@]} -gt 0 ]; then
    echo "not varied here: ${not_varied[*]}"
fi
echo "not varied anywhere: the order in which the file system lists directories"
finish
