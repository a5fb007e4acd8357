#!/usr/bin/env bash
# Runs COMMAND in the test root ROOT through bubblewrap, seen through an overlay whose changes stay
# in memory, with the tree TREE read-only at /src, the package DEB at /tmp/redpulse.deb and the
# directory OUT (if given) writable at /out. Called by root.sh, by an ordinary user in its user
# namespace: bubblewrap makes the mount, IPC, network and PID namespaces, whose mounts go when
# their last process ends, and whose processes end with bubblewrap, however it ends.
#   enter.sh ROOT TREE DEB OUT COMMAND...
set -euo pipefail
root=$1 tree=$2 deb=$3 out=$4
shift 4

args=(
    # bubblewrap brings the network namespace's own loopback up, for whatever listens on
    # localhost; nothing reaches outside.
    --unshare-ipc --unshare-net --unshare-pid --die-with-parent
    # The root's root installs packages and starts desktops as other users.
    --cap-add ALL
    # The root below, read-only; above it what the run changes, in memory. The root takes the place
    # of this machine's by pivot_root, not chroot: inside a chroot the kernel refuses user
    # namespaces, and gnome-shell runs in one.
    --overlay-src "$root" --tmp-overlay /
    --proc /proc
    # Bound only so that a sysfs of the network namespace's own may be mounted over it (below):
    # the kernel lets a user namespace mount a sysfs only where one is in sight.
    --ro-bind /sys /sys
    --dev /dev --perms 1777 --tmpfs /dev/shm
    # The builds and every test's files.
    --perms 1777 --tmpfs /tmp
    --perms 0644 --file 3 /tmp/redpulse.deb
    --ro-bind "$tree" /src
    # The directories of a machine whose logins systemd-logind keeps: Debian 12's wireplumber
    # watches them for its seat, and quits without them.
    --dir /run/systemd/seats --dir /run/systemd/sessions --dir /run/systemd/users
    --chdir /
)
[ -z "$out" ] || args+=(--bind "$out" /out)
# The booted suite's guest images (tests/roots/guest.sh), read-only: each guest boots through an
# overlay of its own.
[ ! -d "${REDPULSE_GUESTS:-}" ] || args+=(--ro-bind "$REDPULSE_GUESTS" /guests)
# bubblewrap binds the machine's sysfs at most; this one lists the namespace's network alone.
# shellcheck disable=SC2016 # expanded by the shell in the root
exec bwrap "${args[@]}" /bin/sh -c 'mount -t sysfs -o ro,nosuid,nodev,noexec sysfs /sys && exec "$@"' \
    sh /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" CI="${CI:-}" "$@" 3<"$deb"
