#!/usr/bin/env bash
# Runs COMMAND in the Debian 13 root ROOT, with this tree read-only at /src and the package DEB
# at /tmp/redpulse.deb. Called by run.sh as
# the first process of fresh mount, IPC, network and PID namespaces: every mount made here
# belongs to them and goes when their last process ends, however it ends.
#   enter.sh ROOT TREE DEB COMMAND...
set -euo pipefail
root=$1 tree=$2 deb=$3
shift 3

# The root as a mount of its own, to become the namespace's root below; the mounts that follow
# are on it.
mount --bind "$root" "$root"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount -t sysfs -o nosuid,nodev,noexec,ro sysfs "$root/sys"
mount -t tmpfs -o nosuid,mode=0755,size=1m dev "$root/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
done
mkdir -m 0755 "$root/dev/pts"
mkdir -m 1777 "$root/dev/shm"
mount -t devpts -o newinstance,nosuid,noexec,gid=5,mode=0620,ptmxmode=0666 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
# The build and every test's files, in memory.
mount -t tmpfs -o nosuid,nodev,mode=1777 tmp "$root/tmp"
cp "$deb" "$root/tmp/redpulse.deb"
mkdir -p "$root/src"
mount --bind "$tree" "$root/src"
mount -o remount,bind,ro "$root/src"
# The namespace's own loopback, for whatever listens on localhost; nothing reaches outside.
ip link set lo up 2>/dev/null || true

# The root takes the place of this machine's (pivot_root, not chroot), which then goes from the
# namespace: inside a chroot the kernel refuses user namespaces, and gnome-shell runs in one.
cd "$root"
mkdir tmp/.host
pivot_root . tmp/.host
cd /
umount -l /tmp/.host
rmdir /tmp/.host
exec /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" "$@"
