#!/usr/bin/env bash
# The booted suite's guest images: one a release and set of desktops, each made by mmdebstrap
# from the packages tools/deps.sh lists for it and the guest's own files (harness/guest/), written
# to an ext4 disk image without mounting it (mkfs.ext4 -d), with the kernel and initrd beside it,
# kept with the test roots and made again when its list or those files change.
#
#   tests/roots/guest.sh make NAME      make NAME's image unless it is made from today's list
#   tests/roots/guest.sh path NAME      print the directory it is kept in
#   tests/roots/guest.sh remove NAME    delete it
#   tests/roots/guest.sh names          the guests there are
#
# NAME is debian13-desktops or debian12-desktops. The images are kept where the roots are
# (REDPULSE_ROOTS, else /var/cache/redpulse as root, ~/.cache/redpulse as anyone else), in
# guests/NAME: disk.img, vmlinuz, initrd.img and the stamp of what made them. A guest boots the
# image through a throw-away overlay (QEMU's snapshot): nothing it does is kept.
set -euo pipefail
PATH=$PATH:/usr/sbin:/sbin
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
source "$top/tools/deps.sh"

usage()
{
    sed -n '/^#   tests/,/^#$/p' "$0" | sed 's/^# \{0,3\}//' >&2
    exit 2
}
[ $# -ge 1 ] || usage
action=$1
if [ "$action" = names ]; then
    printf '%s\n' "${!REDPULSE_GUEST_RELEASE[@]}" | sort
    exit 0
fi
[ $# -ge 2 ] || usage
name=$2
release=${REDPULSE_GUEST_RELEASE[$name]:-}
[ -n "$release" ] || { echo "guests: no guest is named '$name' ($(echo "${!REDPULSE_GUEST_RELEASE[@]}"))" >&2; exit 2; }
say() { echo "$name: $*"; }

cache=$(redpulse_roots_cache)
guest="$cache/guests/$name"
case "$action" in
path)
    echo "$guest"
    exit 0
    ;;
make | remove) ;;
*) usage ;;
esac

userns=()
[ "$(id -u)" -eq 0 ] || userns=(--user --map-root-user --map-auto)
tied() { setpriv --pdeathsig KILL "$@"; }
# In a namespace of its own, whose processes end with this script, however it ends.
privately() { tied unshare "${userns[@]}" --mount --pid --fork --kill-child --mount-proc "$@"; }

mkdir -p "$cache/guests"
exec 9>"$cache/guests/$name.lock"

guest_packages=$(redpulse_guest_packages "$name" | xargs)
files=$(cd "$top/harness/guest/image" && sha256sum -- * | sha256sum | cut -d' ' -f1)
recipe="mmdebstrap --variant=apt $release: $guest_packages; files $files"
stamp=$(sha256sum <<<"$recipe" | cut -d' ' -f1)
made() { [ "$(cat "$guest/stamp" 2>/dev/null)" = "$stamp" ]; }

if [ "$action" = remove ]; then
    tied flock 9
    rm -rf "$guest" "$guest".new.*
    say "removed $guest"
    exit 0
fi

tied flock -s 9
made && exit 0
tied flock 9
made && exit 0
privately rm -rf "$guest".new.*
new=$(mktemp -d "$guest.new.XXXXXX")
say "making the guest in $guest (mmdebstrap $release: $guest_packages)"
started=$SECONDS
# The tree, its kernel and initrd copied out, and the image written from it, all in the
# namespace that owns its files, so that they keep their owners inside the image.
# shellcheck disable=SC2016 # expanded by the shell in the namespace
if ! privately sh -c '
    set -e
    mmdebstrap --mode=unshare --variant=apt --include="$3" \
        --customize-hook="$4/customize.sh \"\$1\"" \
        --customize-hook="du -sm \"\$1/var/cache/apt/archives\" | cut -f1 >\"\$1/../downloaded\"" \
        --customize-hook="rm -rf \"\$1/var/lib/apt/lists/\"* \"\$1/var/cache/apt/\"*.bin" \
        "$2" "$1/tree"
    cp -L "$1/tree/vmlinuz" "$1/vmlinuz"
    cp -L "$1/tree/initrd.img" "$1/initrd.img"
    chmod 0644 "$1/vmlinuz" "$1/initrd.img"
    # Room for what a boot writes (it goes to the overlay, but the file system must hold it).
    size=$(( $(du -sm "$1/tree" | cut -f1) * 5 / 4 + 512 ))
    mkfs.ext4 -q -L redpulse-guest -d "$1/tree" "$1/disk.img" "${size}M"
    rm -rf "$1/tree"
    ' sh "$new" "$release" "${guest_packages// /,}" "$top/harness/guest/image" >"$new/make.log" 2>&1; then
    tail -20 "$new/make.log" >&2
    echo "$name: making the guest failed; its log is $new/make.log" >&2
    exit 1
fi
echo "$stamp" >"$new/stamp"
rm -rf "$guest"
mv "$new" "$guest"
say "made the guest in $((SECONDS - started)) s: $(cat "$guest/downloaded" 2>/dev/null || echo '?') MB downloaded," \
    "$(du -sm --apparent-size "$guest/disk.img" | cut -f1) MB image, $(du -sm "$guest/disk.img" | cut -f1) MB on disk"
