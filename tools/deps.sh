# Sourced by the run and test commands: installs the Debian packages they need when missing.

REDPULSE_BUILD_PACKAGES=(cmake g++ make qtbase5-dev qtmultimedia5-dev)
REDPULSE_DESKTOP_PACKAGES=(xvfb openbox x11-utils)
REDPULSE_TEST_PACKAGES=(pulseaudio pulseaudio-utils libx11-dev libxfixes-dev libxtst-dev libxdamage-dev)
REDPULSE_DEB_PACKAGES=(dpkg-dev file)
REDPULSE_PACKAGING_PACKAGES=("${REDPULSE_DEB_PACKAGES[@]}" desktop-file-utils appstream lintian man-db)
REDPULSE_CHECK_PACKAGES=(valgrind clang-tidy cppcheck)
# The Wayland suite's compositors: weston, sway (with grim for screenshots, xhost to let the
# program into its XWayland), kwin_wayland and gnome-shell (with D-Bus for both).
REDPULSE_WAYLAND_PACKAGES=(weston xwayland qtwayland5 libweston-10-dev pkgconf
    sway grim x11-xserver-utils kwin-wayland gnome-shell dbus)
# The X11 desktops the desktops suite runs the program on (window managers of Xfce, i3, KDE
# Plasma and GNOME) and PipeWire; the Wayland compositors are the Wayland suite's, above. On a
# workstation they add login sessions and sound services (user units that start with the next
# login). i3's bar-less configuration names a font that i3 only recommends; dbus-bin is the
# suite's way to gnome-shell's overview.
REDPULSE_DESKTOPS_PACKAGES=(xfwm4 xfconf i3-wm fonts-dejavu-core kwin-x11 mutter gnome-shell
    pipewire pipewire-pulse wireplumber dbus dbus-bin)
REDPULSE_BENCH_PACKAGES=(libxdamage-dev gnuplot-nox)

redpulse_need()
{
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "redpulse: missing Debian packages (${missing[*]}); run as root or install sudo" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing Debian packages: ${missing[*]}"
    if [ -z "${REDPULSE_APT_UPDATED:-}" ]; then
        "${sudo[@]}" apt-get update -q || return 1
        REDPULSE_APT_UPDATED=1
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

redpulse_jobs()
{
    nproc 2>/dev/null || echo 2
}
