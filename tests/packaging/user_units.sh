#!/usr/bin/env bash
# As root: on a fresh Debian root with systemd whose sound runs through pipewire-pulse,
# installing what the sound cases need through tools/deps.sh leaves /etc/systemd/user, the
# per-user units enabled for every user, as it was, although pulseaudio's install script enables
# its own there. Without systemd nothing starts those units, and deps.sh leaves them.
# Anywhere else this changes nothing and skips.
source "$(dirname "$0")/common.sh"
skip=77
lists=${REDPULSE_UNITS_LISTS:-SOUND TEST}

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: makes a Debian root of its own and installs into it as its root, so it runs only as root"
    exit $skip
fi
for tool in mmdebstrap unshare chroot; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool here"; exit $skip; }
done
suite=$( . /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

work=$(mktemp -d "${TMPDIR:-/tmp}/redpulse-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
start=$(date +%s)
# The host's own archive and apt sources, as mmdebstrap takes them by default.
if ! mmdebstrap --quiet --variant=minbase --include=pipewire-pulse,systemd \
    --aptopt='Acquire::Check-Valid-Until "false"' "$suite" "$root" >"$work/mmdebstrap.log" 2>&1; then
    cat "$work/mmdebstrap.log" >&2
    fail "mmdebstrap could not make a $suite root"
    finish
fi
echo "made a $suite root with pipewire-pulse and systemd in $(($(date +%s) - start)) s"

units()
{
    (cd "$root/etc/systemd/user" && find . -mindepth 1 -printf '%y %P %l\n') | LC_ALL=C sort
}
before=$(units)
echo "/etc/systemd/user before:"
sed 's/^/  /' <<<"$before"
grep -q ' sockets.target.wants/pipewire-pulse.socket ' <<<"$before" \
    || fail "pipewire-pulse did not enable its socket in the new root; nothing to compare"

cp "$SOURCE_DIR/tools/deps.sh" "$root/tmp/deps.sh"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# A command in the root, with a /proc of its own and this machine's /dev (Debian 13's
# mmdebstrap leaves the root's /dev empty, and deps.sh reads through /dev/fd), both mounted in a
# mount namespace that goes with the command.
inside()
{
    unshare --mount --propagation private --fork --pid sh -c \
        'mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" && exec chroot "$@"' \
        sh "$root" \
        /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true \
        bash -c "set -euo pipefail; $1" </dev/null
}
status=0
inside "source /tmp/deps.sh; redpulse_need $lists" >"$work/install.log" 2>&1 || status=$?
# What deps.sh said: its list, and what it put back.
awk '/^redpulse: about to install/ { p = 1; print; next } p && /^  / { print; next } { p = 0 }
    /^redpulse: / { print }' "$work/install.log"
[ "$status" -eq 0 ] || { tail -n 30 "$work/install.log" >&2; fail "installing $lists failed ($status)"; }
chroot "$root" dpkg-query -W -f='${Status}' pulseaudio 2>/dev/null | grep -q 'ok installed' \
    || fail "pulseaudio was not installed in the root"

after=$(units)
if [ "$after" != "$before" ]; then
    fail "/etc/systemd/user changed (< before, > after):"
    diff <(echo "$before") <(echo "$after") >&2 || true
else
    echo "/etc/systemd/user after installing $lists: the same $(wc -l <<<"$after") entries"
fi
# An upgrade runs the install script's configure step again; it must not enable them anew.
version=$(chroot "$root" dpkg-query -W -f='${Version}' pulseaudio 2>/dev/null || true)
if [ -n "$version" ]; then
    inside "/var/lib/dpkg/info/pulseaudio.postinst configure '$version'" >"$work/upgrade.log" 2>&1 \
        || { cat "$work/upgrade.log" >&2; fail "pulseaudio's configure step failed"; }
    again=$(units)
    if [ "$again" != "$before" ]; then
        fail "pulseaudio's configure step, as on an upgrade, changed /etc/systemd/user:"
        diff <(echo "$before") <(echo "$again") >&2 || true
    else
        echo "pulseaudio's configure step again, as on an upgrade: /etc/systemd/user unchanged"
    fi
fi
echo "took $(($(date +%s) - start)) s"
finish
