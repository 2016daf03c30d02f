#!/bin/sh
# Rebuilds the audio parser fixtures: 0.2 s of a 1 kHz tone in every supported
# format, and beside each a .frames list ("size=N|pos=P" for every frame)
# as ffprobe's demuxers see them, which the tests take as the reference.
set -e
cd "$(dirname "$0")"

tone() {
    out=$1
    shift
    ffmpeg -hide_banner -loglevel error -y -fflags +bitexact \
        -f lavfi -i sine=frequency=1000:duration=0.2 -ac 2 \
        -flags +bitexact "$@" "$out"
    ffprobe -v error -show_entries packet=pos,size -of compact=p=0 "$out" > "$out.frames"
}

tone ac3_48k_192k.ac3 -ar 48000 -c:a ac3 -b:a 192k
tone ac3_44k_192k.ac3 -ar 44100 -c:a ac3 -b:a 192k
tone eac3_48k_96k.eac3 -ar 48000 -c:a eac3 -b:a 96k
tone mp2_44k_128k.mp2 -ar 44100 -c:a mp2 -b:a 128k
tone mp2_48k_128k.mp2 -ar 48000 -c:a mp2 -b:a 128k
# LAME leaves an ID3v2 tag ahead of the first frame: bytes the parser must skip.
tone mp3_44k_128k.mp3 -ar 44100 -c:a libmp3lame -b:a 128k -write_xing 0
tone aac_48k_64k.aac -ar 48000 -c:a aac -b:a 64k -f adts
tone dts_48k_320k.dts -ar 48000 -c:a dca -strict -2 -b:a 320k
