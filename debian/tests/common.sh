# shellcheck shell=bash
# Sourced by the tests that run the installed program on the tests' private desktop: builds that
# desktop (tools/stage) from the source tree, and judges what its sink recorded.
set -euo pipefail
tmp=${AUTOPKGTEST_TMP:?run by autopkgtest}

# tools/stage, built from the sources; the program it runs is the installed one.
build_stage()
{
    cmake -S . -B "$tmp/build" -DBUILD_TESTING=OFF -DREDPULSE_HARDEN=OFF >"$tmp/cmake.log" 2>&1 \
        && cmake --build "$tmp/build" -j "$(nproc)" --target stage >>"$tmp/cmake.log" 2>&1 \
        || { cat "$tmp/cmake.log" >&2; echo "FAIL: cannot build tools/stage" >&2; exit 1; }
    # shellcheck disable=SC2034 # for the scripts that source this one
    stage="$tmp/build/tools/stage"
}

# The first byte of file $1 that is not zero, counted from 1; nothing when all are.
first_sound()
{
    { cmp "$1" /dev/zero 2>&1 || true; } | sed -n 's/.* differ: \(char\|byte\) \([0-9]*\),.*/\2/p'
}

# The recording $1 (s16le, 44100 Hz, stereo, as the stage's sink writes it, the program's sound
# file's own format) holds the sound file's samples exactly, from the first sound on, and silence
# after them: it was played once, whole, and nothing else was.
check_sound()
{
    local recording=$1 wav=music/aasderr.wav
    local size data first
    # The file's samples: its "data" chunk, right after the 44-byte header that it has.
    [ "$(dd if="$wav" bs=1 skip=36 count=4 status=none)" = data ] \
        || { echo "FAIL: $wav has no data chunk at byte 36" >&2; return 1; }
    size=$(od -An -tu4 -j40 -N4 "$wav" | tr -d ' ')
    data=$tmp/sound.data
    tail -c +45 "$wav" | head -c "$size" >"$data"
    # The first byte of sound, in the recording and in the file: cmp against zeros says where.
    first=$(first_sound "$recording")
    [ -n "$first" ] || { echo "FAIL: the recording holds no sound" >&2; return 1; }
    local lead
    lead=$(first_sound "$data")
    local start=$((first - lead + 1))
    if [ "$start" -lt 1 ] || ! cmp -s -n "$size" <(tail -c "+$start" "$recording") "$data"; then
        echo "FAIL: the recording does not hold $wav's $size bytes of samples as they are" >&2
        cmp -n "$size" <(tail -c "+$start" "$recording") "$data" >&2 || true
        return 1
    fi
    local after
    after=$(tail -c "+$((start + size))" "$recording" | tr -d '\0' | wc -c)
    [ "$after" -eq 0 ] \
        || { echo "FAIL: $after bytes of sound were recorded after the sound file's end" >&2; return 1; }
    echo "recorded: $wav's $size bytes of samples exactly, once, from byte $start, then silence"
}
