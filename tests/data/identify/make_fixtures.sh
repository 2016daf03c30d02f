#!/bin/sh
# Rebuilds the identification and extraction fixtures: small transport,
# program and system streams written by FFmpeg from test patterns, and beside
# each, for every elementary stream, what FFmpeg's own demultiplexer extracts
# from it (-c copy to the raw format), named FILE.ID.EXT with ID the PID or
# the stream_id (and _substream). The tests take those as the reference.
set -e
cd "$(dirname "$0")"
rm -f ./*.ts ./*.mpg ./*.vob ./*.m1v ./*.m2v ./*.mp2 ./*.mp3 ./*.ac3 ./*.aac ./*.302 ./*.eac3 ./*.dts ./*.h264

ff() {
    ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact "$@"
}

video="-f lavfi -i testsrc=size=176x144:rate=25"
tone="-f lavfi -i sine=frequency=1000:sample_rate=48000"
tone2="-f lavfi -i sine=frequency=440:sample_rate=48000"
frames="-frames:v 12"

# MPEG-2 video and MPEG audio Layer II in one program.
ff $video $tone -map 0:v -map 1:a $frames -t 0.48 -ac 2 -flags +bitexact \
    -c:v mpeg2video -b:v 300k -maxrate 400k -bufsize 400k -g 6 -c:a mp2 -b:a 128k -f mpegts ts_m2v_mp2.ts

# Two programs: MPEG-1 video with AC-3, and AAC (ADTS) with MPEG Layer III.
ff $video $tone $tone2 -map 0:v -map 1:a -map 2:a -map 1:a $frames -t 0.48 -ac 2 -flags +bitexact \
    -c:v mpeg1video -b:v 200k -maxrate 400k -bufsize 400k -g 6 -c:a:0 ac3 -b:a:0 96k -c:a:1 aac -b:a:1 64k \
    -c:a:2 libmp3lame -b:a:2 64k \
    -program title=one:st=0:st=1 -program title=two:st=2:st=3 -f mpegts ts_two_programs.ts

# SMPTE 302M (AES3 PCM in PES) beside MPEG-2 video, on PIDs 481 and 482.
ff $video $tone -map 0:v -map 1:a $frames -t 0.16 -ac 2 -flags +bitexact \
    -streamid 0:481 -streamid 1:482 -c:v mpeg2video -b:v 200k -maxrate 400k -bufsize 400k -g 6 -c:a s302m -strict -2 -f mpegts ts_s302m.ts

# The first fixture with 204-byte packets: 16 bytes of parity space behind each.
perl -e 'binmode STDIN; binmode STDOUT; while (read(STDIN, $p, 188) == 188) { print $p, "\xff" x 16 }' \
    < ts_m2v_mp2.ts > ts_m2v_mp2_204.ts

# MPEG-1 system stream: MPEG-1 video and Layer II audio.
ff $video $tone -map 0:v -map 1:a $frames -t 0.48 -ac 2 -flags +bitexact \
    -c:v mpeg1video -b:v 200k -maxrate 400k -bufsize 400k -g 6 -c:a mp2 -b:a 128k -f mpeg mpeg1_system.mpg

# MPEG-2 program stream with Layer II audio: no private_stream_1.
ff $video $tone -map 0:v -map 1:a $frames -t 0.48 -ac 2 -flags +bitexact \
    -c:v mpeg2video -b:v 300k -maxrate 400k -bufsize 400k -g 6 -c:a mp2 -b:a 128k -f vob ps_m2v_mp2.mpg

# DVD program stream with two AC-3 substreams of private_stream_1.
ff $video $tone $tone2 -map 0:v -map 1:a -map 2:a $frames -t 0.48 -ac 2 -flags +bitexact \
    -c:v mpeg2video -b:v 300k -maxrate 400k -bufsize 400k -g 6 -c:a ac3 -b:a 96k -f dvd ps_dvd_ac3.vob

# DVD program stream whose private_stream_1 holds LPCM only (no AC-3).
ff $video $tone -map 0:v -map 1:a $frames -t 0.1 -ac 2 -flags +bitexact \
    -c:v mpeg2video -b:v 300k -maxrate 400k -bufsize 400k -g 6 -c:a pcm_dvd -f dvd ps_dvd_lpcm.vob

# H.264 (libx264, 4:2:0, 12 frames, access unit delimiters written by the encoder so
# that the payload FFmpeg's muxers carry is the encoder's byte stream) with
# Layer II audio, in a transport stream and in a program stream.
h264="-pix_fmt yuv420p -c:v libx264 -preset veryfast -crf 30 -g 6 -bf 2 -x264-params aud=1"
# (-t alone: with -frames:v the encoder's delay ends the output before any audio.)
ff $video $tone -map 0:v -map 1:a -t 0.48 -ac 2 -flags +bitexact \
    $h264 -c:a mp2 -b:a 128k -f mpegts ts_h264_mp2.ts
ff $video $tone -map 0:v -map 1:a -t 0.48 -ac 2 -flags +bitexact \
    $h264 -c:a mp2 -b:a 128k -f vob ps_h264_mp2.mpg

# References: every elementary stream as FFmpeg's demultiplexer gives it.
reference() {
    file=$1
    ffprobe -v error -show_entries stream=index,id,codec_name -of csv=p=0 "$file" | sort -u |
    while IFS=, read -r index codec id; do
        case $codec in
        mpeg1video) fmt=mpeg1video ext=m1v ;;
        mpeg2video) fmt=mpeg2video ext=m2v ;;
        h264) fmt=h264 ext=h264 ;;
        mp2) fmt=mp2 ext=mp2 ;;
        mp3) fmt=data ext=mp3 ;;  # the mp3 muxer would add ID3 and Xing frames
        ac3) fmt=ac3 ext=ac3 ;;
        aac) fmt=adts ext=aac ;;
        s302m) fmt=data ext=302 ;;
        *) continue ;;
        esac
        # ffprobe shows a program stream's stream_id as 0x1e0 and a
        # private_stream_1 substream as 0x80; transport streams give the PID.
        id=${id%,}
        case $file,$id in
        *.ts,*) ;;
        *,0x1??) id="0x${id#0x1}" ;;
        *) id="0xbd_$id" ;;
        esac
        ff -i "$file" -map "0:$index" -c copy -f $fmt "$file.$id.$ext"
    done
}
for f in ts_m2v_mp2.ts ts_two_programs.ts ts_s302m.ts mpeg1_system.mpg ps_m2v_mp2.mpg \
         ps_dvd_ac3.vob ts_h264_mp2.ts ps_h264_mp2.mpg; do
    reference "$f"
done

# Audio elementary streams of every kind the multiplexer takes beyond MPEG
# audio and AC-3, 0.3 s each. FFmpeg writes ADTS with the MPEG-4 ID bit (0);
# the MPEG-2 one (1), as other encoders write it, is the same file with the
# ID bit set in every header.
ff $tone -t 0.3 -ac 2 -flags +bitexact -c:a aac -b:a 64k -f adts es_aac_mpeg4.aac
perl -e 'binmode STDIN; binmode STDOUT; local $/; $d = <STDIN>;
    for ($p = 0; $p + 6 < length $d;) {
        last unless substr($d, $p, 1) eq "\xff";
        substr($d, $p + 1, 1) = chr(ord(substr($d, $p + 1, 1)) | 0x08);
        @h = unpack "C6", substr($d, $p, 6);
        $p += (($h[3] & 3) << 11) | ($h[4] << 3) | ($h[5] >> 5);
    }
    print $d' < es_aac_mpeg4.aac > es_aac_mpeg2.aac
ff $tone -t 0.3 -ac 2 -flags +bitexact -c:a eac3 -b:a 192k -f eac3 es_eac3.eac3
ff $tone -t 0.3 -ac 2 -flags +bitexact -c:a dca -strict -2 -b:a 320k -f dts es_dts.dts

# E-AC-3 and DTS in a transport stream, as FFmpeg declares them.
ff $tone $tone2 -map 0:a -map 1:a -t 0.3 -ac 2 -flags +bitexact \
    -c:a:0 eac3 -b:a:0 192k -c:a:1 dca -strict -2 -b:a:1 320k -f mpegts ts_eac3_dts.ts
