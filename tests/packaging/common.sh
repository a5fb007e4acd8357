# shellcheck shell=bash
# Sourced by the packaging checks. CMake passes BUILD_DIR, SOURCE_DIR, CMAKE, PROJECT_VERSION and
# JOBS in the environment.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
expected_list="$here/installed-files.txt"
# packaging_deb_build's: the source package and the .debs that dpkg-buildpackage made from a copy
# of the sources (deb_sources), and its log.
deb_dir="$BUILD_DIR/tests/packaging/deb"
# No version for user_units.sh, which tools/test.sh runs outside a build.
# shellcheck disable=SC2034 # for the scripts that source this
deb_sources="$deb_dir/redpulse-${PROJECT_VERSION:-}"
# shellcheck disable=SC2034 # for the scripts that source this
deb_log="$deb_dir/build.log"
failures=0

fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish()
{
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

need_tool()
{
    command -v "$1" >/dev/null || { echo "missing $1 (Debian package $2)" >&2; exit 1; }
}

# Prints "MODE PATH" for every file and link below $1 (directories left out), sorted by path.
tree_list()
{
    (cd "$1" && find . -mindepth 1 ! -type d -printf '%m %P\n') | LC_ALL=C sort -k2
}

# The expected list with PREFIX (relative to the root, no leading slash) before each path.
expected_under()
{
    local prefix=${1#/}
    prefix=${prefix%/}
    awk -v p="$prefix" '{ print $1 " " (p == "" ? "" : p "/") $2 }' "$expected_list" \
        | LC_ALL=C sort -k2
}

# Compares the tree at ROOT with the expected files under PREFIX; every directory must be 755.
check_tree()
{
    local what=$1 root=$2 prefix=$3
    local diffs
    if ! diffs=$(diff <(expected_under "$prefix") <(tree_list "$root")); then
        fail "$what: installed files differ from $expected_list (< expected, > installed):"
        echo "$diffs" >&2
    fi
    local dirs
    dirs=$(cd "$root" && find . -mindepth 1 -type d ! -perm 755 -printf '%m %P\n')
    [ -z "$dirs" ] || fail "$what: directories not 755: $dirs"
}

the_deb()
{
    local debs=("$deb_dir"/redpulse_*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        echo "expected exactly one redpulse_*.deb in $deb_dir (built by packaging_deb_build)" >&2
        exit 1
    fi
    echo "${debs[0]}"
}

# Copies the sources to the new directory $1: the files git lists (tracked, and untracked but not
# ignored), as they are in the tree, so that uncommitted changes are tested too; no .git.
copy_sources()
{
    local to=$1
    if ! git -C "$SOURCE_DIR" rev-parse --verify -q HEAD >/dev/null; then
        echo "FAIL: $SOURCE_DIR is not a git work tree that git can read here, so there is no" \
            "list of its files to copy" >&2
        exit 1
    fi
    mkdir -p "$to"
    (cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' file; do
            if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
        done | tar --null --no-recursion -T - -cf -) | tar -C "$to" -xf -
}
