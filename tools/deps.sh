#!/usr/bin/env bash
# shellcheck disable=SC2034  # the lists are for the commands that source this
# Sourced by the run, test, package and bench commands: installs the Debian packages they need
# when missing. It says first which and why, in one short list, and asks once on a terminal (not
# under CI=true, not without standard input); the per-user units that the packages' install
# scripts enable for every user (/etc/systemd/user) are disabled again (systemctl --global).
# Run itself, it installs nothing and prints the lists with their reasons: all of them, or those
# that the commands given name (tools/deps.sh tools/test.sh), or with --roots the packages each
# test root is made of.

# The lists for the Debian release $1 (its code name): a package's name can differ between them.
redpulse_define_lists()
{
    local weston_dev labwc
    # Debian 12 has libweston 10, Debian 13 libweston 14; labwc, and wlrctl, which finds its
    # windows, only from Debian 13 on.
    case "$1" in
    bookworm) weston_dev=libweston-10-dev labwc=() ;;
    *) weston_dev=libweston-14-dev labwc=(labwc wlrctl) ;;
    esac
    # zlib1g-dev, whose crc32 the screenshot tool takes, comes with qtmultimedia5-dev's
    # libglib2.0-dev in both releases.
    REDPULSE_BUILD_PACKAGES=(cmake g++ make qtbase5-dev qtmultimedia5-dev)
    REDPULSE_DESKTOP_PACKAGES=(xvfb openbox x11-utils)
    REDPULSE_TEST_PACKAGES=(pulseaudio pulseaudio-utils libx11-dev libxfixes-dev libxtst-dev libxdamage-dev)
    # The source package's builder (dpkg-buildpackage), its build system (debhelper, which
    # debian/control asks for), and git, whose last commit tools/package.sh builds.
    REDPULSE_DEB_PACKAGES=(dpkg-dev build-essential debhelper file git)
    # What checks the package: the validators, lintian, blhc (the build log's hardening flags),
    # devscripts' hardening-check, autopkgtest (debian/tests on the installed package, whose
    # desktop entry test launches it through GLib's gio), and a second locale.
    REDPULSE_PACKAGING_PACKAGES=("${REDPULSE_DEB_PACKAGES[@]}" desktop-file-utils appstream lintian
        blhc autopkgtest libglib2.0-bin man-db devscripts locales)
    REDPULSE_CHECK_PACKAGES=(valgrind clang-tidy cppcheck shellcheck eslint)
    # The Wayland suite's compositors: weston (with the client libraries its placement case is
    # built against), sway (with grim for screenshots, xhost to let the program into its
    # XWayland), kwin_wayland and gnome-shell (with D-Bus for both); cage, labwc and wayfire,
    # whose rows are the desktops suite's, with wtype to press their close keys. Qt's private
    # headers are for the client that queues an expose behind a close.
    REDPULSE_WAYLAND_PACKAGES=(weston xwayland qtwayland5 qtbase5-private-dev "$weston_dev"
        pkgconf libwayland-dev wayland-protocols sway grim x11-xserver-utils kwin-wayland gnome-shell
        dbus cage "${labwc[@]}" wayfire wtype)
    # The X11 desktops the desktops suite runs the program on (window managers of Xfce, i3, KDE
    # Plasma, GNOME, MATE, GNOME Flashback and Cinnamon) and PipeWire; the Wayland compositors
    # are the Wayland suite's, above. i3's bar-less configuration names a font that i3 only
    # recommends; dbus-bin is the suite's way to gnome-shell's overview; marco and muffin abort
    # without the settings schemas of their desktops' settings daemons.
    REDPULSE_DESKTOPS_PACKAGES=(xfwm4 xfconf i3-wm fonts-dejavu-core kwin-x11 mutter gnome-shell
        pipewire pipewire-pulse wireplumber dbus dbus-bin marco mate-settings-daemon-common
        metacity muffin cinnamon cinnamon-settings-daemon)
    REDPULSE_BENCH_PACKAGES=(libxdamage-dev gnuplot-nox)
    # The booted suite's virtual machines run in the Debian 12 root: QEMU emulates them (no
    # working KVM here), with its virtio GPU, HD audio and serial lines.
    REDPULSE_QEMU_PACKAGES=(qemu-system-x86)
    # The booted suite's guests (tests/roots/guest.sh), every one: a kernel, systemd with logind,
    # udev, D-Bus, polkit, LightDM, which starts each desktop's session by autologin, Mesa's
    # software renderers, the sound server the release's desktops ship (PulseAudio in Debian 12,
    # PipeWire in Debian 13; in Debian 12 with alsa-utils, whose first boot sets the codec's mixer
    # as its desktop task does), what redpulse's .deb depends on and recommends (the guest has no
    # network to fetch them), gio to launch it and Python for the control channel's guest end.
    local sound
    case "$1" in
    bookworm) sound=(pulseaudio alsa-utils) ;;
    *) sound=(pipewire pipewire-pulse wireplumber) ;;
    esac
    REDPULSE_GUEST_PACKAGES=(linux-image-amd64 systemd-sysv udev dbus dbus-user-session polkitd
        libpam-systemd lightdm libgl1-mesa-dri libegl-mesa0 libgles2 "${sound[@]}"
        libqt5multimedia5-plugins qtwayland5 libglib2.0-bin python3 fonts-dejavu-core)
    # The desktops of each guest: weston; labwc (Debian 13 only); Xfce on Xorg's modesetting
    # driver.
    REDPULSE_GUEST_WESTON_PACKAGES=(weston)
    REDPULSE_GUEST_LABWC_PACKAGES=(labwc)
    REDPULSE_GUEST_XFCE_PACKAGES=(xfce4 xserver-xorg-core xserver-xorg-input-libinput)
}
redpulse_define_lists "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")"

# What the test command gives the host: mmdebstrap makes the test roots; uidmap's newuidmap and
# newgidmap map an ordinary user's subordinate ids into the namespace that makes and enters them;
# bubblewrap enters them.
REDPULSE_ROOTS_PACKAGES=(mmdebstrap uidmap bubblewrap)

# The test roots (tests/roots/root.sh), one a release, made of these lists of that release:
# Debian 12's runs the whole suite, Debian 13's the labels it runs there, the package's among them.
declare -gA REDPULSE_ROOT_RELEASE=([debian12]=bookworm [debian13]=trixie)
declare -gA REDPULSE_ROOT_LISTS=(
    [debian12]="BUILD DESKTOP TEST PACKAGING WAYLAND DESKTOPS CHECK QEMU"
    [debian13]="BUILD DESKTOP TEST PACKAGING WAYLAND DESKTOPS"
)

# The booted suite's guest images, one a release and set of desktops, made of these lists of
# that release.
declare -gA REDPULSE_GUEST_RELEASE=([debian13-desktops]=trixie [debian12-desktops]=bookworm)
declare -gA REDPULSE_GUEST_LISTS=(
    [debian13-desktops]="GUEST GUEST_WESTON GUEST_LABWC GUEST_XFCE"
    [debian12-desktops]="GUEST GUEST_WESTON GUEST_XFCE"
)

# A run without a display: its private sound server, recorded through a pipe.
REDPULSE_SOUND_PACKAGES=(pulseaudio)

# Why each list is installed; a command names the lists it needs (redpulse_need BUILD DESKTOP).
declare -gA REDPULSE_WHY=(
    [BUILD]="to build redpulse"
    [DESKTOP]="for the virtual X server and window manager of runs without a display"
    [SOUND]="for the private sound server that records a run"
    [TEST]="for the tests' private sound servers and their X11 clients"
    [DEB]="to build the Debian package"
    [PACKAGING]="to check the installed files and the package (validators, lintian, blhc, hardening-check, autopkgtest, a second locale)"
    [CHECK]="for the memory check and the static checks"
    [WAYLAND]="for the Wayland compositors the tests run it on, and Qt's Wayland platform"
    [DESKTOPS]="for the X11 desktops and the PipeWire sound server the tests run it on"
    [BENCH]="for the bench's frame counting and chart"
    [GUEST]="for every guest of the booted suite: its system, session, sound and redpulse's dependencies"
    [GUEST_WESTON]="for the guests' weston desktop"
    [GUEST_LABWC]="for the guests' labwc desktop"
    [GUEST_XFCE]="for the guests' Xfce desktop"
    [QEMU]="for the virtual machines that boot each desktop of the booted suite"
    [ROOTS]="to make and enter the test roots, in which every desktop of the tests runs"
)
# What a package changes beyond itself, said beside its name.
declare -gA REDPULSE_NOTE=(
    [openbox]="adds a login session"
    [weston]="adds a login session"
    [i3]="adds login sessions"
    [i3-wm]="adds login sessions"
    [sway]="adds a login session"
    [pulseaudio]="enables user units, put back"
    [pipewire]="enables user units, put back"
    [pipewire-pulse]="enables user units, put back"
    [wireplumber]="enables user units, put back"
)

# The reason for list $1, or a complaint and failure when it is no list or has none.
redpulse_reason()
{
    if ! declare -p "REDPULSE_$1_PACKAGES" >/dev/null 2>&1; then
        echo "redpulse: tools/deps.sh has no package list $1" >&2
        return 1
    fi
    if [ -z "${REDPULSE_WHY[$1]:-}" ]; then
        echo "redpulse: tools/deps.sh gives no reason for its package list $1" >&2
        return 1
    fi
    echo "${REDPULSE_WHY[$1]}"
}

# The names of all the package lists, in the order they are declared.
redpulse_lists()
{
    declare -p | sed -n 's/^declare -a REDPULSE_\([A-Z0-9_]*\)_PACKAGES=.*/\1/p'
}

redpulse_installed()
{
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'
}

# "UNIT STATE" for every per-user unit, enabled or not for every user: systemctl reads that from
# /etc/systemd/user and the units' own files, with no systemd running. Without systemctl nothing
# starts a user unit, and there is nothing to keep.
redpulse_user_units()
{
    command -v systemctl >/dev/null || return 0
    systemctl --global list-unit-files --no-legend --no-pager 2>/dev/null \
        | awk '{ print $1, $2 }' | LC_ALL=C sort
}

# Enables for every user again, or disables, each unit that an install changed from the states
# $1 lists (redpulse_user_units), saying which.
redpulse_restore_user_units()
{
    local before=$1 unit state was changed=()
    local -A found=()
    while read -r unit state; do
        [ -n "$unit" ] && found[$unit]=$state
    done <<<"$before"
    while read -r unit state; do
        [ -n "$unit" ] || continue
        was=${found[$unit]:-}
        if [ "$state" = enabled ] && [ "$was" != enabled ]; then
            "${REDPULSE_SUDO[@]}" systemctl --global --quiet disable "$unit" \
                && changed+=("disabled $unit")
        elif [ "$was" = enabled ] && [ "$state" = disabled ]; then
            "${REDPULSE_SUDO[@]}" systemctl --global --quiet enable "$unit" \
                && changed+=("re-enabled $unit")
        fi
    done < <(redpulse_user_units)
    if [ ${#changed[@]} -gt 0 ]; then
        echo "redpulse: put the per-user units back as they were: ${changed[*]}"
    fi
    return 0
}

# redpulse_need LIST... installs what the named lists (REDPULSE_<LIST>_PACKAGES) hold and is
# missing; plain package names are taken too.
redpulse_need()
{
    local -a order=() missing=()
    local -A why=() seen=()
    local arg package reason
    local -a packages
    for arg in "$@"; do
        if [[ "$arg" =~ ^[A-Z0-9_]+$ ]]; then
            # Debian's package names are lower case: this names a list, which says why.
            reason=$(redpulse_reason "$arg") || return 1
            local -n list="REDPULSE_${arg}_PACKAGES"
            packages=("${list[@]}")
            unset -n list
        else
            reason="needed"
            packages=("$arg")
        fi
        for package in "${packages[@]}"; do
            [ -n "${seen[$package]:-}" ] && continue
            seen[$package]=1
            redpulse_installed "$package" && continue
            missing+=("$package")
            [ -n "${why[$reason]:-}" ] || order+=("$reason")
            why[$reason]+=" $package${REDPULSE_NOTE[$package]:+ (${REDPULSE_NOTE[$package]})}"
        done
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    REDPULSE_SUDO=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "redpulse: missing Debian packages (${missing[*]}); run as root or install sudo" >&2
            return 1
        fi
        REDPULSE_SUDO=(sudo)
    fi
    echo "redpulse: about to install ${#missing[@]} Debian package(s), with what they depend on" \
        "(apt-get install --no-install-recommends):"
    for reason in "${order[@]}"; do
        echo "  $reason:${why[$reason]}"
    done
    if [ -t 0 ] && [ "${CI:-}" != true ]; then
        local answer
        read -r -p "Install them? [Y/n] " answer || answer=n
        case "$answer" in
        "" | [Yy]*) ;;
        *)
            echo "redpulse: nothing installed" >&2
            return 1
            ;;
        esac
    fi

    local apt=("${REDPULSE_SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q
        -o DPkg::Lock::Timeout=600)
    if [ -z "${REDPULSE_APT_UPDATED:-}" ]; then
        "${apt[@]}" update </dev/null || return 1
        REDPULSE_APT_UPDATED=1
    fi
    local before status=0
    before=$(redpulse_user_units)
    "${apt[@]}" install -y --no-install-recommends "${missing[@]}" </dev/null || status=$?
    redpulse_restore_user_units "$before"
    return "$status"
}

# The cores a build may take: REDPULSE_CORES where set (tools/test.sh shares the machine between
# its two roots), else those this process may run on.
redpulse_jobs()
{
    echo "${REDPULSE_CORES:-$(nproc 2>/dev/null || echo 2)}"
}

# CTest's slots: REDPULSE_SLOTS where set, else three a core, since the suites' PROCESSORS count
# thirds of one (tests/CMakeLists.txt).
redpulse_test_jobs()
{
    echo "${REDPULSE_SLOTS:-$((3 * $(redpulse_jobs)))}"
}

# Where the test roots and the guests' images are kept: REDPULSE_ROOTS where set, else the
# system's cache for root and the user's own for anyone else.
redpulse_roots_cache()
{
    if [ "$(id -u)" -eq 0 ]; then
        echo "${REDPULSE_ROOTS:-/var/cache/redpulse}"
    else
        echo "${REDPULSE_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/redpulse}"
    fi
}

# The packages of the test root $1 (debian12, debian13), from its release's lists, one a line.
redpulse_root_packages()
{
    local release=${REDPULSE_ROOT_RELEASE[$1]:-}
    if [ -z "$release" ]; then
        echo "redpulse: no test root is named '$1' (there are: ${!REDPULSE_ROOT_RELEASE[*]})" >&2
        return 1
    fi
    (
        redpulse_define_lists "$release"
        for list in ${REDPULSE_ROOT_LISTS[$1]}; do
            local -n listed="REDPULSE_${list}_PACKAGES"
            printf '%s\n' "${listed[@]}"
            unset -n listed
        done
    ) | awk '!seen[$0]++'
}

# The packages of the guest image $1 (tests/roots/guest.sh), one a line.
redpulse_guest_packages()
{
    local release=${REDPULSE_GUEST_RELEASE[$1]:-}
    if [ -z "$release" ]; then
        echo "redpulse: no guest is named '$1' (there are: ${!REDPULSE_GUEST_RELEASE[*]})" >&2
        return 1
    fi
    (
        redpulse_define_lists "$release"
        for list in ${REDPULSE_GUEST_LISTS[$1]}; do
            local -n listed="REDPULSE_${list}_PACKAGES"
            printf '%s\n' "${listed[@]}"
            unset -n listed
        done
    ) | awk '!seen[$0]++'
}

# Run as a command: the lists with their reasons and what of them is missing here, installing
# nothing. With command paths, only the lists each names in its redpulse_need line.
redpulse_show_list()
{
    local reason package line=""
    reason=$(redpulse_reason "$1") || return 1
    local -n listed="REDPULSE_$1_PACKAGES"
    for package in "${listed[@]}"; do
        line+=" $package${REDPULSE_NOTE[$package]:+ (${REDPULSE_NOTE[$package]})}"
        redpulse_installed "$package" || line+=" [missing]"
    done
    echo "  $1, $reason:$line"
}

redpulse_show_lists()
{
    local command list line status=0 root
    if [ "${1:-}" = --roots ]; then
        for root in $(printf '%s\n' "${!REDPULSE_ROOT_RELEASE[@]}" | sort); do
            echo "the $root root (Debian ${REDPULSE_ROOT_RELEASE[$root]}), from the lists" \
                "${REDPULSE_ROOT_LISTS[$root]}: $(redpulse_root_packages "$root" | xargs)"
        done
        return 0
    fi
    if [ $# -eq 0 ]; then
        for list in $(redpulse_lists); do
            redpulse_show_list "$list" || status=1
        done
        return "$status"
    fi
    for command in "$@"; do
        if ! line=$(grep -m1 '^redpulse_need ' "$command" 2>/dev/null); then
            echo "redpulse: $command installs nothing through tools/deps.sh" >&2
            status=1
            continue
        fi
        echo "$command installs, where missing:"
        for list in ${line#redpulse_need }; do
            if [[ "$list" =~ ^[A-Z0-9_]+$ ]]; then
                redpulse_show_list "$list" || status=1
            else
                echo "  $list"
            fi
        done
    done
    return "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    redpulse_show_lists "$@"
fi
