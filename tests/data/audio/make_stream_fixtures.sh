#!/bin/sh
# Rebuilds the audio stream fixtures: 0.5 s of a 1 kHz tone in every supported
# format, long enough for several PES packets, and beside each a .frames list
# ("size=N|pos=P" for every frame) as ffprobe's demuxers see them. The two
# MPEG-2 low sampling frequency files are streams the multiplex must refuse.
set -e
cd "$(dirname "$0")"

tone() {
    out=$1
    shift
    ffmpeg -hide_banner -loglevel error -y -fflags +bitexact \
        -f lavfi -i sine=frequency=1000:duration=0.5 -ac 2 \
        -flags +bitexact "$@" "$out"
    ffprobe -v error -show_entries packet=pos,size -of compact=p=0 "$out" > "$out.frames"
}

tone ac3_48k_448k.ac3 -ar 48000 -c:a ac3 -b:a 448k
tone eac3_48k_192k.eac3 -ar 48000 -c:a eac3 -b:a 192k
tone mp2_48k_192k.mp2 -ar 48000 -c:a mp2 -b:a 192k
tone mp2_48k_32k.mp2 -ar 48000 -ac 1 -c:a mp2 -b:a 32k
tone mp3_48k_128k.mp3 -ar 48000 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0
tone aac_48k_128k.aac -ar 48000 -c:a aac -b:a 128k -f adts
tone dts_48k_320k_long.dts -ar 48000 -c:a dca -strict -2 -b:a 320k
# 24 kHz Layer II at 64 kbit/s has the frame lengths of 48 kHz at 128 kbit/s;
# 22.05 kHz has lengths of its own.
tone mp2_24k_64k.mp2 -ar 24000 -c:a mp2 -b:a 64k
tone mp2_22k_64k.mp2 -ar 22050 -c:a mp2 -b:a 64k
