#!/bin/sh
# At the guest's boot, before its display manager: installs the .deb that the host hands over as
# a tar archive on the second disk, and picks the session that the kernel's command line names
# (redpulse.desktop=NAME) for LightDM's autologin. Says both on the control channel.
set -u
channel=/dev/ttyS1
stty -F "$channel" raw -echo 115200
say() { printf '%s\n' "$*" >"$channel"; }
uptime_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
desktop=$(sed -n 's/.*redpulse\.desktop=\([a-z0-9-]*\).*/\1/p' /proc/cmdline)
say "booted ms=$(uptime_ms) desktop=${desktop:--} kernel=$(uname -r)"

mkdir -p /run/redpulse
status=0
if tar -xf /dev/vdb -C /run/redpulse 2>/run/redpulse/tar.log; then
    dpkg -i /run/redpulse/*.deb >/run/redpulse/dpkg.log 2>&1 || status=$?
else
    status=100
fi
[ "$status" -eq 0 ] || tail -5 /run/redpulse/dpkg.log /run/redpulse/tar.log >/dev/ttyS0 2>&1
say "installed status=$status ms=$(uptime_ms) version=$(dpkg-query -W -f='${Version}' redpulse 2>/dev/null || echo -)"

mkdir -p /etc/lightdm/lightdm.conf.d
cat >/etc/lightdm/lightdm.conf.d/60-redpulse.conf <<CONF
[Seat:*]
autologin-user=user
autologin-user-timeout=0
autologin-session=$desktop
CONF

# For a failure's report: the processes once the session should be up, on the console.
(sleep "${REDPULSE_REPORT_AFTER:-60}" && ps -eo user,pid,etimes,args >/dev/ttyS0 2>&1
    grep -a -A3 -i 'amp-out\|Node 0x0[23]' /proc/asound/card0/codec#0 | head -40 | sed 's|^|codec: |' >/dev/ttyS0
    for log in /var/log/lightdm/*.log /home/user/.xsession-errors /home/user/.cache/lightdm*; do
        [ -f "$log" ] && tail -n 60 "$log" | sed "s|^|$log: |" >/dev/ttyS0
    done) </dev/null >/dev/null 2>&1 &
