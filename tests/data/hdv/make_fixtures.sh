#!/bin/sh
# Rebuilds the HDV fixtures: one second of 25 Hz 1440x1080 MPEG-2 video in
# I B B P groups, constant rate with a buffer of half a second (7.5 Mbit/s,
# 3.5 Mbit), as HDV camcorders record it but at half their rate to keep the
# file small; and one second of 48 kHz audio in MPEG-1 Layer II and AC-3.
set -e
cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y -bitexact \
    -f lavfi -i testsrc=size=1440x1080:rate=25 -t 1 -flags +bitexact \
    -c:v mpeg2video -b:v 7500k -minrate 7500k -maxrate 7500k -bufsize 3670016 \
    -g 12 -bf 2 -f mpeg2video hdv_1440_25.m2v

tone() {
    out=$1
    shift
    ffmpeg -hide_banner -loglevel error -y -fflags +bitexact \
        -f lavfi -i sine=frequency=1000:duration=1 -ac 2 -ar 48000 \
        -flags +bitexact "$@" "$out"
}
tone hdv_mp2_384k.mp2 -c:a mp2 -b:a 384k
tone hdv_ac3_256k.ac3 -c:a ac3 -b:a 256k
