#!/usr/bin/env bash
# Every package list in tools/deps.sh says why it is installed, every reason belongs to a list,
# and every list a command asks for exists: the commands print each list with its reason before
# installing it. Run from CTest with the source tree as $1.
set -euo pipefail
top=$1
source "$top/tools/deps.sh"
failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

lists=$(redpulse_lists)
[ -n "$lists" ] || fail "tools/deps.sh declares no package lists"
for list in $lists; do
    redpulse_reason "$list" >/dev/null || fail "the list $list has no reason"
done
for list in "${!REDPULSE_WHY[@]}"; do
    grep -qxF "$list" <<<"$lists" || fail "REDPULSE_WHY gives a reason for $list, which is no list"
done
for root in "${!REDPULSE_ROOT_LISTS[@]}"; do
    for name in ${REDPULSE_ROOT_LISTS[$root]}; do
        grep -qxF "$name" <<<"$lists" || fail "the $root root is made of $name, which is no list"
    done
    [ -n "${REDPULSE_ROOT_RELEASE[$root]:-}" ] || fail "the $root root has no Debian release"
done
for command in "$top"/tools/*.sh "$top"/bench/*.sh; do
    while read -r _ names; do
        for name in $names; do
            [[ "$name" =~ ^[A-Z0-9_]+$ ]] || continue
            grep -qxF "$name" <<<"$lists" || fail "${command#"$top"/} asks for $name, which is no list"
        done
    done < <(grep -E '^\s*redpulse_need ' "$command")
done
if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "$(wc -w <<<"$lists") package lists, each with its reason"
