#!/usr/bin/env bash
# Runs COMMAND in the test root ROOT, seen through an overlay whose changes stay in memory, with
# the tree TREE read-only at /src, the package DEB at /tmp/redpulse.deb and the directory OUT (if
# given) writable at /out. Called by root.sh as the first process of fresh mount, IPC, network
# and PID namespaces: every mount made here belongs to them and goes when their last process
# ends, however it ends.
#   enter.sh ROOT TREE DEB OUT COMMAND...
set -euo pipefail
root=$1 tree=$2 deb=$3 out=$4
shift 4

# The overlay: the root below, read-only; above it what the run changes, in memory. Its layers
# go on a tmpfs over /dev/shm, which this mount namespace then no longer shares, and the overlay
# over the root's own path.
layers=/dev/shm
mount -t tmpfs -o mode=0755 layers "$layers"
mkdir "$layers/upper" "$layers/work"
options="lowerdir=$root,upperdir=$layers/upper,workdir=$layers/work"
# In a user namespace the overlay keeps its own attributes in user.* ones.
[ "$(awk '{ print $2 }' /proc/self/uid_map)" = 0 ] || options+=,userxattr
mount -t overlay -o "$options" overlay "$root"
new=$root

mount -t proc -o nosuid,nodev,noexec proc "$new/proc"
mount -t sysfs -o nosuid,nodev,noexec,ro sysfs "$new/sys"
# /dev: this machine's device nodes, bound one by one (no namespace but the first may make them).
mount -t tmpfs -o nosuid,mode=0755,size=1m dev "$new/dev"
for node in null zero full random urandom tty; do
    touch "$new/dev/$node"
    mount --bind "/dev/$node" "$new/dev/$node"
done
mkdir -m 0755 "$new/dev/pts"
mkdir -m 1777 "$new/dev/shm"
mount -t devpts -o newinstance,nosuid,noexec,mode=0620,ptmxmode=0666 devpts "$new/dev/pts"
ln -s pts/ptmx "$new/dev/ptmx"
mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$new/dev/shm"
ln -s /proc/self/fd "$new/dev/fd"
ln -s /proc/self/fd/0 "$new/dev/stdin"
ln -s /proc/self/fd/1 "$new/dev/stdout"
ln -s /proc/self/fd/2 "$new/dev/stderr"
# The builds and every test's files, in memory.
mount -t tmpfs -o nosuid,nodev,mode=1777 tmp "$new/tmp"
cp "$deb" "$new/tmp/redpulse.deb"
mkdir -p "$new/src" "$new/out"
mount --bind "$tree" "$new/src"
mount -o remount,bind,ro "$new/src"
[ -z "$out" ] || mount --bind "$out" "$new/out"
# The directories of a machine whose logins systemd-logind keeps: Debian 12's wireplumber watches
# them for its seat, and quits without them.
mkdir -p "$new/run/systemd/seats" "$new/run/systemd/sessions" "$new/run/systemd/users"
# The namespace's own loopback, for whatever listens on localhost; nothing reaches outside.
ip link set lo up 2>/dev/null || true

# The root takes the place of this machine's (pivot_root, not chroot), which then goes from the
# namespace: inside a chroot the kernel refuses user namespaces, and gnome-shell runs in one.
cd "$new"
mkdir tmp/.host
pivot_root . tmp/.host
cd /
umount -l /tmp/.host
rmdir /tmp/.host
exec /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" "$@"
