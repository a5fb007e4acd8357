#!/usr/bin/env bash
# Proves Debian 13 from an older Debian: in a Debian 13 root made with mmdebstrap and kept
# between runs, entered through private mount, IPC, network and PID namespaces, it builds
# redpulse from this tree, runs its tests there, then installs the .deb built here and runs it.
#
#   tests/debian13/run.sh [DEB]     as root; DEB defaults to what tools/package.sh builds
#
# REDPULSE_DEBIAN13_COMMAND  a shell command run inside, with the tree at /src, instead of the
#                            suite and the package (bench/soak.sh --debian13 runs the soak so)
# REDPULSE_DEBIAN13_LABELS   the ctest label regex run inside (default below)
# REDPULSE_DEBIAN13_EXCLUDE  a ctest name regex left out there (default: none; the root has
#                            every desktop of the desktops table that Debian 13 has)
# REDPULSE_DEBIAN13_ROOT     where the root is kept (default /var/cache/redpulse/debian13)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
labels=${REDPULSE_DEBIAN13_LABELS:-'^(fast|desktop|desktops|wayland)$'}
exclude=${REDPULSE_DEBIAN13_EXCLUDE:-}
root=${REDPULSE_DEBIAN13_ROOT:-/var/cache/redpulse/debian13}
command=${REDPULSE_DEBIAN13_COMMAND:-}

say() { echo "debian13: $*"; }
# Not possible here: under CI that is a failure, anywhere else a clear skip.
skip()
{
    if [ "${CI:-}" = true ]; then
        echo "debian13: cannot run: $*" >&2
        exit 1
    fi
    say "skipped: $*"
    exit 0
}

if [ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" = trixie ]; then
    say "this machine runs Debian 13: the suite above ran on it natively, no nested root"
    exit 0
fi
[ "$(id -u)" -eq 0 ] || skip "making and entering the Debian 13 root needs root"
unshare --mount --ipc --net --pid --fork true 2>/dev/null \
    || skip "this machine cannot make mount, IPC, network and PID namespaces"

source "$top/tools/deps.sh"
redpulse_need mmdebstrap

deb=${1:-}
if [ -n "$command" ]; then
    deb=/dev/null # nothing inside installs it
elif [ -z "$deb" ]; then
    # Its last line is the path of the package it built.
    deb=$("$top/tools/package.sh" | tail -n 1)
fi
[ -n "$command" ] || [ -f "$deb" ] || { echo "debian13: no package at '$deb'" >&2; exit 1; }

# Every child started from here dies with this script, even by SIGKILL: unshare's with it, and
# with unshare the namespace's first process, and with that every process and mount inside.
tied() { setpriv --pdeathsig KILL "$@"; }

# One run per machine at a time on the cached root.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9

# The root is made again when missing or when what it is made of changed.
root_packages=$(sed -e 's/#.*//' "$here/packages.txt" | xargs)
recipe="mmdebstrap --variant=apt trixie: $root_packages"
stamp=$(sha256sum <<<"$recipe" | cut -d' ' -f1)
if [ "$(cat "$root/.redpulse-root" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$root".new.*
    new=$(mktemp -d "$root.new.XXXXXX")
    say "making the Debian 13 root in $root (mmdebstrap: $root_packages)"
    started=$SECONDS
    # In mount and PID namespaces of its own, so that no mount of mmdebstrap's, nor any of the
    # processes it forks, outlives it either.
    if ! tied unshare --mount --pid --mount-proc --propagation private --fork --kill-child \
        mmdebstrap --mode=root --variant=apt --skip=cleanup/apt/lists \
        --include="${root_packages// /,}" trixie "$new/root" \
        >"$new/mmdebstrap.log" 2>&1; then
        tail -20 "$new/mmdebstrap.log" >&2
        echo "debian13: mmdebstrap failed; its log is $new/mmdebstrap.log" >&2
        exit 1
    fi
    # What making the root downloaded: the sizes of the packages in it, from the package lists,
    # kept for this only, so that nothing inside can be downloaded later.
    downloaded=$(chroot "$new/root" sh -c "dpkg-query -W -f='\${binary:Package}=\${Version}\n' \
        | xargs apt-cache show --no-all-versions" | awk '/^Size:/ { s += $2 } END { print int(s / 1e6) }')
    find "$new/root/var/lib/apt/lists" -maxdepth 1 -type f ! -name lock -delete
    rm -f "$new/root/var/cache/apt/"*.bin
    mkdir "$new/root/src"
    echo "$stamp" >"$new/root/.redpulse-root"
    # Complete before it takes the place of the old one.
    if [ -e "$root" ]; then mv "$root" "$new/old"; fi
    mv "$new/root" "$root"
    rm -rf "$new"
    say "made the root in $((SECONDS - started)) s: $downloaded MB downloaded," \
        "$(du -sm "$root" | cut -f1) MB on disk"
fi

started=$SECONDS
status=0
if [ -n "$command" ]; then
    inside=(bash -c "$command")
else
    inside=(env REDPULSE_DEBIAN13_LABELS="$labels" REDPULSE_DEBIAN13_EXCLUDE="$exclude"
        bash /src/tests/debian13/inside.sh)
fi
tied unshare --mount --ipc --net --pid --fork --kill-child --propagation private \
    "$here/enter.sh" "$root" "$top" "$deb" "${inside[@]}" || status=$?
if [ "$status" -ne 0 ]; then
    echo "debian13: failed with status $status after $((SECONDS - started)) s" >&2
    exit "$status"
fi
say "passed in $((SECONDS - started)) s"
