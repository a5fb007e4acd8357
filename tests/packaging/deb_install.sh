#!/usr/bin/env bash
# In CI (as root): apt-get installs the .deb, the installed program runs its 15 s and ends
# with 0, and apt-get removes it again. Anywhere else this changes nothing and skips.
source "$(dirname "$0")/common.sh"
skip=77

if [ "${CI:-}" != true ] || [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installs a package system-wide, so it runs only in CI as root (CI=true)"
    exit $skip
fi
# The package system is the machine's: another tree's test command may be installing and
# removing the same package now. One at a time, from the check below to the removal.
exec 8>/run/lock/redpulse-deb-install.lock
if ! flock -w 600 8; then
    echo "FAIL: another redpulse package test held the machine's lock for 600 s" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' redpulse 2>/dev/null | grep -q 'ok installed'; then
    echo "SKIP: a redpulse package is already installed here; leaving it alone"
    exit $skip
fi
deb=$(the_deb)

# Waits for the package system's lock, which another install on the machine may hold.
apt_get()
{
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@" </dev/null
}
removed=
remove()
{
    [ -n "$removed" ] && return 0
    removed=1
    apt_get remove redpulse || fail "apt-get remove redpulse"
}
trap remove EXIT

apt_get install "$deb" || { fail "apt-get install $deb"; exit 1; }

listed=$(dpkg -L redpulse | while read -r path; do [ -d "$path" ] || echo "$path"; done \
    | LC_ALL=C sort)
wanted=$(awk '{ print "/usr/" $2 }' "$expected_list" | LC_ALL=C sort)
[ "$listed" = "$wanted" ] || fail "dpkg -L redpulse lists: $listed"

start=$(date +%s%N)
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    PULSE_SERVER=unix:/nonexistent timeout 60 /usr/bin/redpulse 2>/dev/null) || status=$?
took=$((($(date +%s%N) - start) / 1000000))
echo "/usr/bin/redpulse ended with $status after $took ms"
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$took" -gt 15000 ] && [ "$took" -lt 25000 ] || fail "ran $took ms, not between 15 and 25 s"
[ -z "$out" ] || fail "printed on stdout: $out"

remove
[ ! -e /usr/bin/redpulse ] || fail "/usr/bin/redpulse is still there after removal"
dpkg-query -W -f='${Status}' redpulse 2>/dev/null | grep -q 'ok installed' \
    && fail "redpulse is still installed after removal"
finish
