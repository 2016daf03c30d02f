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
