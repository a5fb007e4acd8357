#!/usr/bin/env bash
# The packaged binary carries Debian's hardening: hardening-check finds no "no", and the flags
# that leave no mark it can read were on redpulse's compile and link lines.
source "$(dirname "$0")/common.sh"
need_tool hardening-check devscripts
need_tool objdump binutils
need_tool readelf binutils

deb=$(the_deb)
work=$(mktemp -d /tmp/redpulse-hardening.XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
binary="$work/root/usr/bin/redpulse"

# A program is marked for control-flow protection only when every object linked into it is;
# Debian 12's C library start files are not, so there no program can be. Then the binary's own
# code is checked below instead.
options=()
start_files=$(c++ -print-file-name=Scrt1.o 2>/dev/null || true)
if [ -f "$start_files" ] && ! readelf -n "$start_files" | grep -q 'x86 feature: IBT, SHSTK'; then
    echo "note: $start_files has no IBT/SHSTK marking, so no program linked here can carry one;" \
        "checking main's entry instead"
    options+=(--nocfprotection)
fi
# Debian 13's hardening-check also looks for AArch64's branch protection (BTI, PAC), which
# x86 code cannot carry; it has an option to pass over that line, older ones have no such line.
if [ "$(uname -m)" != aarch64 ] \
    && grep -q -- '--nobranchprotection' "$(command -v hardening-check)"; then
    options+=(--nobranchprotection)
fi
report=$(hardening-check "${options[@]}" "$binary" 2>&1) || true
echo "$report"
for line in "Position Independent Executable: yes" "Stack protected: yes" \
    "Read-only relocations: yes" "Immediate binding: yes"; do
    grep -qF "$line" <<<"$report" || fail "hardening-check does not say '$line'"
done
# hardening-check marks the line it was told to pass over "(ignored)".
nos=$(grep -E ': no\b' <<<"$report" \
    | grep -vE '^ (Control flow integrity|Branch Protection): .*\(ignored\)$' || true)
[ -z "$nos" ] || fail "hardening-check says no: $nos"

# main, found through the start code's argument to __libc_start_main, begins with endbr64 when
# the program's code is built with -fcf-protection.
if [ "$(uname -m)" = x86_64 ]; then
    entry=$(readelf -h "$binary" | awk '/Entry point address/ { print $4 }')
    main=$(objdump -d --start-address="$entry" --stop-address=$((entry + 64)) "$binary" \
        | sed -n 's/.*lea .*,%rdi *# *\([0-9a-f]*\).*/\1/p' | sed -n 1p)
    if [ -z "$main" ]; then
        fail "cannot find main's address in the start code at $entry"
    else
        first=$(objdump -d --start-address=$((16#$main)) --stop-address=$((16#$main + 4)) \
            "$binary" | grep -E '^ *[0-9a-f]+:' | sed -n 1p)
        [[ "$first" == *endbr64* ]] || fail "main (0x$main) does not begin with endbr64: $first"
    fi
fi

# Fortified calls and stack-clash probes show in the binary only where the code has something
# for them to act on, so look at how the package's binary was built (blhc.sh reads its log too).
# The package's build tree, inside its sources (dh_auto_configure's).
tree="$deb_sources/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)"
compile=$(grep -o '"command": "[^"]*/main\.cpp"' "$tree/compile_commands.json" || true)
[ -n "$compile" ] || fail "no compile line for main.cpp in $tree/compile_commands.json"
for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat \
    -Werror=format-security -D_FORTIFY_SOURCE=; do
    [[ " $compile" == *" $flag"* ]] || fail "main.cpp is compiled without $flag"
done
link=$(cat "$tree/CMakeFiles/redpulse.dir/link.txt")
for flag in -Wl,-z,relro -Wl,-z,now; do
    [[ " $link " == *" $flag "* ]] || fail "redpulse is linked without $flag"
done
finish
