#!/usr/bin/env bash
# Makes the sample elementary streams with FFmpeg: two seconds of a test
# pattern as 720x576 interlaced MPEG-2 video at 25 Hz, 3 Mbit/s constant rate,
# and a 1 kHz tone as 48 kHz stereo AC-3 at 192 kbit/s.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 2 -pix_fmt yuv420p \
    -c:v mpeg2video -b:v 3M -minrate 3M -maxrate 3M -bufsize 1835008 -g 12 -bf 2 \
    -flags +ildct+ilme -top 1 -f mpeg2video sample.m2v
ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=2 -ac 2 -ar 48000 \
    -c:a ac3 -b:a 192k -f ac3 sample.ac3
