#!/usr/bin/env bash
# Builds redpulse and runs every test. The host gets only what makes and enters the test roots
# (tests/roots/root.sh): the suite runs inside a Debian 12 root, every test, and a Debian 13 root,
# its labels there, each made on the first run and kept; each builds its own release's .deb and
# tests it installed. The two roots are made at once and run at once, the Debian 12 root with all the
# machine's cores and the other with a third as many again, the Debian 12 root's output shown as it
# comes and the other's when it is done.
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
started=$SECONDS

# Both roots at once, each under its own lock; a root already made from today's list is kept.
tied "$top/tests/roots/root.sh" make debian13 >"$out/make-debian13.log" 2>&1 &
making=$!
made=0
tied "$top/tests/roots/root.sh" make debian12 || made=$?
wait "$making" || { made=$?; cat "$out/make-debian13.log" >&2; }
[ "$made" -eq 0 ] || exit "$made"
cat "$out/make-debian13.log"

# CTest's slots, three a core (tools/deps.sh): all of them for the Debian 12 root, which runs
# every test, and a third as many again for the Debian 13 root, so that the Debian 12 root keeps
# every core busy once the other has only the .deb to wait for; the builds' jobs in the same share.
cores=$(redpulse_jobs)
slots=$((3 * cores))
slots12=$slots
slots13=$(((slots + 2) / 3))
cores12=$cores
cores13=$(((slots13 + 2) / 3))
echo "redpulse: $cores cores: $slots12 CTest slots for the Debian 12 root, $slots13 for the Debian 13 root"

REDPULSE_ROOT_OUT="$out" REDPULSE_CORES=$cores13 REDPULSE_SLOTS=$slots13 \
    tied "$top/tests/roots/root.sh" suite debian13 >"$out/debian13.log" 2>&1 &
other=$!
status12=0
REDPULSE_ROOT_OUT="$out" REDPULSE_CORES=$cores12 REDPULSE_SLOTS=$slots12 \
    tied "$top/tests/roots/root.sh" suite debian12 || status12=$?
status13=0
wait "$other" || status13=$?
echo "---- debian13 ----"
cat "$out/debian13.log"
[ "$status12" -eq 0 ] || exit "$status12"
[ "$status13" -eq 0 ] || exit "$status13"

# Installing what a run needs through tools/deps.sh keeps a machine's per-user units as found:
# shown on a fresh Debian root of this machine's release, which takes the archive, so outside;
# as root only. Its processes, and the root it makes, in memory, end with it, however it ends.
if [ "$(id -u)" -eq 0 ]; then
    mkdir "$out/units"
    units=0
    # shellcheck disable=SC2016 # expanded by the shell in the namespace
    tied unshare --mount --pid --fork --kill-child --mount-proc --propagation private sh -c \
        'mount -t tmpfs -o mode=0700 units "$1" && shift && exec "$@"' sh "$out/units" \
        env SOURCE_DIR="$top" BUILD_DIR="$out" TMPDIR="$out/units" \
        "$top/tests/packaging/user_units.sh" || units=$?
    # 77 is the check's own skip, which it has explained; it ends nothing.
    case "$units" in
    0) ;;
    77) echo "packaging_user_units: skipped, as it said" ;;
    *) exit "$units" ;;
    esac
else
    echo "packaging_user_units: skipped: it makes a Debian root of its own as root"
fi
echo "redpulse: every test passed in $((SECONDS - started)) s"
