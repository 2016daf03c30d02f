#!/usr/bin/env bash
# Regenerates the small video elementary streams used by the stream tests.
# Constant-rate coding (minrate = maxrate = b:v) keeps the decoder-buffer model
# free of underflows, so the end-to-end tests can demand a clean run.
set -euo pipefail
cd "$(dirname "$0")"

enc() {  # output, frame size, frame rate, duration, codec options...
    local out=$1 size=$2 rate=$3 dur=$4
    shift 4
    ffmpeg -hide_banner -loglevel error -y -bitexact \
        -f lavfi -i "testsrc=size=${size}:rate=${rate}" -t "$dur" \
        -flags +bitexact "$@" "$out"
}

cbr() { echo -b:v "$1" -minrate "$1" -maxrate "$1" -bufsize "$2"; }

# shellcheck disable=SC2046
enc mpeg2_25_ibbp.m2v 176x144 25 1 -c:v mpeg2video $(cbr 400k 400k) -bf 2 -g 12
enc mpeg2_25_ip.m2v 176x144 25 1 -c:v mpeg2video $(cbr 400k 400k) -bf 0 -g 12
enc mpeg2_2997_ibbp.m2v 176x144 30000/1001 1 -c:v mpeg2video $(cbr 400k 400k) -bf 2 -g 15
enc mpeg2_2997_ip.m2v 176x144 30000/1001 1 -c:v mpeg2video $(cbr 400k 400k) -bf 0 -g 15
enc mpeg2_interlaced.m2v 352x288 25 0.6 -c:v mpeg2video $(cbr 800k 800k) -bf 2 -g 12 \
    -flags +ildct+ilme -top 1
enc mpeg2_1440.m2v 1440x1080 25 0.2 -c:v mpeg2video $(cbr 2000k 2000k) -bf 2 -g 12
enc mpeg1_ibbp.m1v 176x144 25 1 -c:v mpeg1video $(cbr 400k 400k) -bf 2 -g 12
# One sequence header only: its VBV size must still count.
enc mpeg1_ip.m1v 176x144 25 1 -c:v mpeg1video $(cbr 400k 400k) -bf 0 -g 100

# Hostile inputs, one per fault found by fuzz_video_mux. Each was cut down by
# delta debugging: chunks of ever smaller size were removed for as long as the
# fault still showed on the code before the fix (for a hang: more than 1000
# loop iterations at one packet count, seen through the progress hook, in the
# fuzzer's job of 2 Mbit/s for 5 s). They are written here byte by byte;
# tests/streams/video_hostile_test.cpp runs each and expects its events.
hostile() {  # output, hex bytes
    local out=$1
    shift
    printf '%s' "$*" | xxd -r -p >"$out"
}

# A second sequence extension claims a bit rate of 268 Gbit/s (bit_rate_extension
# 0x14 << 25). The node's period fell to 0.15 ticks, and while the stream held
# its payload (its first picture more than a second ahead) the loop gave up
# 135 000 slots at each packet time. Found as a 64 kB timeout, minimised to 62
# bytes; it also claims a 12.6 MB VBV buffer at Main profile, Main level.
hostile fuzz_rate_spin.m2v \
    000001b3 0b0090 13 00fa 20c8 \
    000001b5 14 8a 00 01 06 00 \
    00000100 00 0f fff8 \
    000001b5 8f ff f3 41 80 \
    000001 20 \
    000001b5 14 8a 94 00 01 00 \
    000001b5 81 f3 41 80 00
