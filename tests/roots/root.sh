#!/usr/bin/env bash
# The test roots: a Debian 12 and a Debian 13 root, each made by mmdebstrap from the packages
# tools/deps.sh lists for it (tools/deps.sh --roots), kept between runs and made again when that
# list changes. Every desktop, compositor, sound server and checker of the suite runs in one.
#
#   tests/roots/root.sh make NAME           make NAME's root unless it is made from today's list
#   tests/roots/root.sh enter NAME [-d DEB] [-o DIR] COMMAND...
#                                           run COMMAND in it (made first if need be), the tree
#                                           read-only at /src, DEB at /tmp/redpulse.deb, DIR
#                                           writable at /out
#   tests/roots/root.sh suite NAME [DEB]    the suite of that root (suite.sh), in it
#   tests/roots/root.sh update NAME         the root's own upgrade, from Debian's archive
#   tests/roots/root.sh remove NAME         delete it
#   tests/roots/root.sh path NAME           print where it is kept
#
# NAME is debian12 or debian13. As root the roots are kept in /var/cache/redpulse, as anyone
# else in ~/.cache/redpulse (REDPULSE_ROOTS sets another place), and an ordinary user makes and
# enters them in a user namespace of its subordinate ids, as Debian's own builders do. A run
# sees the root through an overlay whose changes stay in memory: nothing a test does is kept in
# the root. Every process and mount that making or entering starts ends with this script, even
# when it is killed by SIGKILL; a root is trusted only once it is whole.
#
# REDPULSE_ROOT_LABELS   the ctest label regex `suite` runs (default: that root's, in suite.sh)
# REDPULSE_CORES         the cores `suite` builds with (default: all it may run on)
# REDPULSE_SLOTS         ctest's -j in `suite` (default: three a core, tools/deps.sh)
# REDPULSE_BOOTED        1: `suite debian12` makes the guests' images and runs the booted rows
set -euo pipefail
# An ordinary user's PATH on Debian lacks the system directory that chroot is in.
PATH=$PATH:/usr/sbin:/sbin
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
source "$top/tools/deps.sh"

usage()
{
    sed -n '/^#   tests/,/^#$/p' "$0" | sed 's/^# \{0,3\}//' >&2
    exit 2
}
[ $# -ge 2 ] || usage
action=$1 name=$2
shift 2
release=${REDPULSE_ROOT_RELEASE[$name]:-}
[ -n "$release" ] || { echo "roots: no root is named '$name' (debian12, debian13)" >&2; exit 2; }
say() { echo "$name: $*"; }

cache=$(redpulse_roots_cache)
root="$cache/$name"
if [ "$action" = path ]; then
    echo "$root"
    exit 0
fi

# Not possible here: one line that says what is missing and how to grant it, and a failure.
cannot()
{
    echo "$name: cannot make or enter the test root: $*" >&2
    exit 1
}

# The namespace that makes, enters and removes a root. Root needs none but its mount and PID
# namespaces; anyone else maps itself to root and its subordinate ids to the ids above it, so
# that the root's files are owned as in Debian inside, and by the user and its ids outside.
userns=()
if [ "$(id -u)" -ne 0 ]; then
    user=$(id -un)
    command -v newuidmap >/dev/null || cannot "no newuidmap; install it once, as root: apt-get install uidmap"
    for file in /etc/subuid /etc/subgid; do
        grep -q "^\($user\|$(id -u)\):" "$file" 2>/dev/null && continue
        # The first 65536 ids above every range given out so far.
        free=$(awk -F: '$2 + $3 > end { end = $2 + $3 } END { print (end > 100000 ? end : 100000) }' \
            /etc/subuid /etc/subgid 2>/dev/null)
        cannot "$user has no subordinate ids in $file; grant them once, as root:" \
            "usermod --add-subuids $free-$((free + 65535)) --add-subgids $free-$((free + 65535)) $user"
    done
    userns=(--user --map-root-user --map-auto)
    unshare "${userns[@]}" true 2>/dev/null \
        || cannot "this kernel refuses $user a user namespace (sysctl user.max_user_namespaces," \
            "kernel.unprivileged_userns_clone, or AppArmor's kernel.apparmor_restrict_unprivileged_userns)"
fi
unshare "${userns[@]}" --mount --ipc --net --pid --fork true 2>/dev/null \
    || cannot "this machine cannot make mount, IPC, network and PID namespaces"
command -v bwrap >/dev/null || cannot "no bwrap; install it once, as root: apt-get install bubblewrap"

# Every child started from here dies with this script: unshare's with it, and with unshare the
# namespace's first process, and with that every process and mount inside.
tied() { setpriv --pdeathsig KILL "$@"; }
# COMMAND as root of the roots' namespace, in PID and mount namespaces of its own.
privately()
{
    tied unshare "${userns[@]}" --mount --pid --fork --kill-child --mount-proc \
        --propagation private "$@"
}

mkdir -p "$cache"
# Making, updating and removing take the lock alone; runs share it.
exec 9>"$cache/$name.lock"

root_packages=$(redpulse_root_packages "$name" | xargs)
recipe="mmdebstrap --variant=apt $release: $root_packages"
stamp=$(sha256sum <<<"$recipe" | cut -d' ' -f1)
made() { [ "$(cat "$root/.redpulse-root" 2>/dev/null)" = "$stamp" ]; }

make_root()
{
    # Made already: runs that are under way go on, and this one with them.
    tied flock -s 9
    made && return 0
    # Else it waits for them to end.
    tied flock 9
    made && return 0
    # What a killed run left half made is never used, only removed.
    privately rm -rf "$root".new.*
    local new started downloaded
    new=$(mktemp -d "$root.new.XXXXXX")
    say "making the root in $root (mmdebstrap $release: $root_packages)"
    started=$SECONDS
    if ! privately mmdebstrap --mode=unshare --variant=apt --skip=cleanup/apt/lists \
        --include="${root_packages// /,}" "$release" "$new/root" >"$new/mmdebstrap.log" 2>&1; then
        tail -20 "$new/mmdebstrap.log" >&2
        echo "$name: mmdebstrap failed; its log is $new/mmdebstrap.log" >&2
        exit 1
    fi
    # What making the root downloaded: the sizes of its packages, from the package lists, which
    # go then, so that nothing inside can be downloaded later.
    # shellcheck disable=SC2016 # expanded by the shell in the namespace
    downloaded=$(privately sh -c 'mount --rbind /dev "$1/dev" && chroot "$1" sh -c \
        "dpkg-query -W -f=\"\\\${binary:Package}=\\\${Version}\\n\" | xargs apt-cache show --no-all-versions"' \
        sh "$new/root" | awk '/^Size:/ { s += $2 } END { print int(s / 1e6) }')
    privately sh -c 'find "$1/var/lib/apt/lists" -maxdepth 1 -type f ! -name lock -delete &&
        rm -f "$1/var/cache/apt/"*.bin && mkdir -p "$1/src" "$1/out" && echo "$2" >"$1/.redpulse-root"' \
        sh "$new/root" "$stamp"
    # Whole before it takes the place of the old one.
    if [ -e "$root" ]; then mv "$root" "$new/old"; fi
    mv "$new/root" "$root"
    privately rm -rf "$new"
    say "made the root in $((SECONDS - started)) s: $downloaded MB downloaded," \
        "$(du -sm "$root" 2>/dev/null | cut -f1) MB on disk"
}

# Runs COMMAND... in the root, made first when it is not made from today's list.
enter()
{
    local deb=/dev/null out=""
    while [ $# -gt 0 ]; do
        case "$1" in
        -d) deb=$2; shift 2 ;;
        -o) out=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
        esac
    done
    [ $# -gt 0 ] || usage
    make_root
    # Runs share the root: an update or a removal waits for them.
    tied flock -s 9
    # Anyone but root enters as the root of its user namespace, which then owns bubblewrap's.
    local as=()
    [ ${#userns[@]} -eq 0 ] || as=(unshare "${userns[@]}" --kill-child)
    REDPULSE_GUESTS="$cache/guests" tied "${as[@]}" "$here/enter.sh" "$root" "$top" "$deb" "$out" "$@"
}

case "$action" in
make)
    make_root
    ;;
enter)
    enter "$@"
    ;;
suite)
    deb=${1:-/dev/null}
    started=$SECONDS
    # The booted suite's guests, made like the root, where they are not made from today's lists,
    # when its rows are asked for (REDPULSE_BOOTED=1).
    if [ "$name" = debian12 ] && [ "${REDPULSE_BOOTED:-}" = 1 ]; then
        for guest in $("$here/guest.sh" names); do "$here/guest.sh" make "$guest"; done
    fi
    status=0
    enter -d "$deb" -o "${REDPULSE_ROOT_OUT:-}" -- env REDPULSE_ROOT_NAME="$name" \
        REDPULSE_ROOT_LABELS="${REDPULSE_ROOT_LABELS:-}" REDPULSE_CORES="${REDPULSE_CORES:-}" \
        REDPULSE_SLOTS="${REDPULSE_SLOTS:-}" REDPULSE_BOOTED="${REDPULSE_BOOTED:-}" \
        bash /src/tests/roots/suite.sh || status=$?
    if [ "$status" -ne 0 ]; then
        echo "$name: failed with status $status after $((SECONDS - started)) s" >&2
        exit "$status"
    fi
    say "passed in $((SECONDS - started)) s"
    ;;
update)
    tied flock 9
    made || { say "not made from today's list; '$0 make $name' makes it anew"; exit 1; }
    started=$SECONDS
    # With the network, unlike a run: the archive's lists are fetched, then go again.
    privately sh -c 'mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" &&
        cp -L /etc/resolv.conf "$1/etc/resolv.conf" &&
        chroot "$1" sh -c "apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q -y \
            --no-install-recommends full-upgrade && apt-get clean" </dev/null &&
        find "$1/var/lib/apt/lists" -maxdepth 1 -type f ! -name lock -delete &&
        rm -f "$1/var/cache/apt/"*.bin' sh "$root"
    say "updated in $((SECONDS - started)) s"
    ;;
remove)
    tied flock 9
    privately rm -rf "$root" "$root".new.*
    say "removed $root"
    ;;
*)
    usage
    ;;
esac
