#!/bin/sh
# mmdebstrap's customize hook for a guest image ($1, the tree): the user that LightDM logs in,
# the boot service, each desktop's autostart of the control channel's guest end, and the files
# the kernel and fstab need. The directory of this script holds the files it copies.
set -eu
tree=$1
here=$(dirname "$0")
chroot "$tree" useradd -m -s /bin/bash -G audio,video,render,input,dialout user
echo redpulse-guest >"$tree/etc/hostname"
install -d "$tree/usr/lib/redpulse-guest"
install -m 0755 "$here/start" "$here/agent" "$tree/usr/lib/redpulse-guest/"
install -m 0644 "$here/redpulse-guest.service" "$tree/etc/systemd/system/"
ln -sf /etc/systemd/system/redpulse-guest.service \
    "$tree/etc/systemd/system/multi-user.target.wants/redpulse-guest.service"
# No login prompts on the serial console: it carries the boot's messages only.
ln -sf /dev/null "$tree/etc/systemd/system/serial-getty@ttyS0.service"
ln -sf /dev/null "$tree/etc/systemd/system/serial-getty@ttyS1.service"
# Xfce (and any desktop that reads it): the XDG autostart.
install -D -m 0644 "$here/redpulse-agent.desktop" "$tree/etc/xdg/autostart/redpulse-agent.desktop"
home=$tree/home/user
# weston: its autolaunch; labwc: its autostart script.
install -d "$home/.config/labwc"
printf '[autolaunch]\npath=/usr/lib/redpulse-guest/agent\n' >"$home/.config/weston.ini"
printf '/usr/lib/redpulse-guest/agent &\n' >"$home/.config/labwc/autostart"
chroot "$tree" chown -R user:user /home/user
printf '/dev/vda / ext4 rw,relatime 0 1\n' >"$tree/etc/fstab"
