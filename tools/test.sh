#!/usr/bin/env bash
# Builds redpulse and runs every test. The host gets only what makes and enters the test roots
# (tests/roots/root.sh): the suite runs inside a Debian 12 root, every test, and a Debian 13 root,
# its labels there, each made on the first run and kept; the .deb the first builds is installed
# and run in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/deps.sh"

redpulse_need ROOTS

# Each step dies with this script, and everything it started with it, even by SIGKILL.
tied() { setpriv --pdeathsig KILL "$@"; }
out=$(mktemp -d /tmp/redpulse-test.XXXXXX)
trap 'rm -rf "$out"' EXIT
# Written by the root's root, whoever that is outside.
chmod 0777 "$out"

REDPULSE_ROOT_OUT="$out" tied "$top/tests/roots/root.sh" suite debian12
debs=("$out"/redpulse_*.deb)
tied "$top/tests/roots/root.sh" suite debian13 "${debs[0]}"

# Installing what a run needs through tools/deps.sh keeps a machine's per-user units as found:
# shown on a fresh Debian root of this machine's release, which takes the archive, so outside;
# as root only. Its processes, and the root it makes, in memory, end with it, however it ends.
if [ "$(id -u)" -eq 0 ]; then
    mkdir "$out/units"
    # shellcheck disable=SC2016 # expanded by the shell in the namespace
    tied unshare --mount --pid --fork --kill-child --mount-proc --propagation private sh -c \
        'mount -t tmpfs -o mode=0700 units "$1" && shift && exec "$@"' sh "$out/units" \
        env SOURCE_DIR="$top" BUILD_DIR="$out" TMPDIR="$out/units" CI="${CI:-}" \
        "$top/tests/packaging/user_units.sh"
else
    echo "packaging_user_units: skipped: it makes a Debian root of its own as root"
fi
