#!/usr/bin/env bash
# Makes the H.264 fixtures with FFmpeg's libx264. Each encode is written twice
# in one run through the tee muxer: as the Annex B byte stream quarvel reads
# (.h264) and as FFmpeg's own transport stream of the same packets (.ts), whose
# PTS and DTS are the encoder's, for the tests to compare against.
#
#   tests/data/h264/make_fixtures.sh      (run from anywhere; writes beside itself)
set -euo pipefail
cd "$(dirname "$0")"

# name, seconds, source size and rate, encoder options
encode() {
    local name=$1 seconds=$2 source=$3
    shift 3
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$source" -t "$seconds" \
        -c:v libx264 "$@" -map 0:v -f tee "[f=h264]$name.h264|[f=mpegts]$name.ts"
}

# 720p25 High, three B pictures as a pyramid, access unit delimiters.
encode avc_720p25_high_pyramid 2 "testsrc2=size=1280x720:rate=25" \
    -profile:v high -crf 38 -preset veryfast -bf 3 -b_strategy 0 -x264-params b-pyramid=normal:aud=1:keyint=25
# 1080i29.97 interlaced (MBAFF, top field first), no delimiters.
encode avc_1080i2997_interlaced 2 "testsrc2=size=1920x1080:rate=30000/1001" \
    -profile:v high -crf 40 -preset veryfast -flags +ildct+ilme -top 1 -bf 2 \
    -x264-params interlaced=1:tff=1:keyint=30
# 576p25 Baseline: no B pictures.
encode avc_576p25_baseline 2 "testsrc2=size=720x576:rate=25" \
    -profile:v baseline -crf 36 -preset veryfast -x264-params keyint=25
# 720p59.94 Main with a constant-rate NAL HRD (buffering period and picture
# timing SEI) and open GOPs.
encode avc_720p5994_main_hrd 2 "testsrc2=size=1280x720:rate=60000/1001" \
    -profile:v main -b:v 1200k -maxrate 1200k -bufsize 1200k -preset veryfast -bf 2 \
    -x264-params nal-hrd=cbr:open-gop=1:keyint=60
# 1080p23.976 High 10.
encode avc_1080p23976_high10 2 "testsrc2=size=1920x1080:rate=24000/1001" \
    -profile:v high10 -pix_fmt yuv420p10le -crf 42 -preset veryfast -bf 3 -x264-params keyint=24
# Picture timing SEI with pic_struct, no HRD.
encode avc_352p25_pic_timing 3 "testsrc2=size=352x288:rate=25" \
    -profile:v main -crf 30 -preset veryfast -bf 2 -x264-params pic-struct=1:keyint=25
# 720p at one picture a second: two flat pictures, then noise pictures of more
# than 1 MB each, which arrive after the job has started and which a 10 Mbit
# CPB holds. Only the byte stream is kept: it is large enough on its own.
ffmpeg -hide_banner -loglevel error -y -f lavfi \
    -i "nullsrc=s=1280x720:rate=1,geq=lum='if(lt(T\,2)\,128\,random(1)*255)':cb=128:cr=128" -t 5 \
    -c:v libx264 -threads 1 -profile:v high -preset ultrafast -crf 1 -maxrate 10M -bufsize 10M \
    -x264-params nal-hrd=vbr:keyint=1 -f h264 avc_720p1_large_units.h264
