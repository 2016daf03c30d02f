#!/usr/bin/env bash
# Throughput benchmark: quarvel against FFmpeg's muxer and against the copy
# bound (reading the inputs and writing an output of the same size), timed in
# one run, interleaved and repeated, so the ratios hold whatever the machine.
# With --jobs N it also runs N jobs at once, N copies at once and N plain
# `cp` of one job's output at once, against N times one job's (one copy's)
# throughput, and prints the N jobs' time over the N cp's.
#
#   scripts/bench.sh [--seconds S] [--repeat R] [--jobs N] [--build DIR] [--codec mpeg2|h264]
#
# The inputs (720x576 video at 15 Mbit/s, MPEG-2 or with --codec h264 H.264
# from libx264 with a constant-rate HRD, AC-3 at 448 kbit/s, muxed at 20
# Mbit/s) are made once with FFmpeg and kept in bench-cache/. It is a
# benchmark, not a test: the test command does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=300
repeat=3
jobs=0
build=build
codec=mpeg2
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --codec) codec=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds S] [--repeat R] [--jobs N] [--build DIR] [--codec mpeg2|h264]" >&2
       exit 2 ;;
    esac
done
quarvel=$root/$build/quarvel
[ -x "$quarvel" ] || { echo "no $quarvel: build first (scripts/build.sh $build)" >&2; exit 2; }
for tool in ffmpeg g++ /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 2; }
done

cache=$root/bench-cache
mkdir -p "$cache"
video=$cache/video_${seconds}s.m2v
audio=$cache/audio_${seconds}s.ac3
if [ "$codec" = h264 ]; then
    # FFmpeg cannot time a raw H.264 stream with B pictures: it reads the
    # same encode from a Matroska file, quarvel the byte stream taken from it.
    video=$cache/video_${seconds}s.h264
    ffvideo=$cache/video_${seconds}s.mkv
    if [ ! -s "$video" ] || [ ! -s "$ffvideo" ]; then
        echo "making $seconds s of H.264 video (once)..."
        ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -t "$seconds" \
            -c:v libx264 -preset ultrafast -b:v 15M -maxrate 15M -bufsize 15M -g 12 -bf 2 \
            -x264-params nal-hrd=cbr -f matroska "$ffvideo.tmp" && mv "$ffvideo.tmp" "$ffvideo"
        ffmpeg -v error -y -i "$ffvideo" -c copy -f h264 "$video.tmp" && mv "$video.tmp" "$video"
    fi
elif [ "$codec" != mpeg2 ]; then
    echo "--codec is mpeg2 or h264" >&2
    exit 2
fi
if [ ! -s "$video" ]; then
    echo "making $seconds s of MPEG-2 video (once)..."
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -t "$seconds" \
        -c:v mpeg2video -b:v 15M -minrate 15M -maxrate 15M -bufsize 1835008 -g 12 -bf 2 \
        -f mpeg2video "$video.tmp" && mv "$video.tmp" "$video"
fi
if [ ! -s "$audio" ]; then
    echo "making $seconds s of AC-3 audio (once)..."
    ffmpeg -v error -y -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t "$seconds" \
        -ac 2 -c:a ac3 -b:a 448k -f ac3 "$audio.tmp" && mv "$audio.tmp" "$audio"
fi
copy=$cache/copy_bound
if [ ! -x "$copy" ] || [ scripts/bench_copy_bound.cpp -nt "$copy" ]; then
    g++ -O2 -o "$copy" scripts/bench_copy_bound.cpp
fi

work=$(mktemp -d "$root/bench-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
job() {  # directory, output name
    cat > "$1/job.cfg" <<CFG
Transport*
File = $2
Rate = 20000000

Program1*
PMTPID = 0x1e0

Video1\$
File = $video
PID = 0x1e1

Audio1\$
File = $audio
PID = 0x1e2
CFG
}
job "$work" q.ts
(cd "$work" && "$quarvel" job.cfg > quarvel.log) || { tail "$work/quarvel.log"; exit 1; }
size=$(stat -c %s "$work/q.ts")
# The bytes the plain cp copies: one job's output.
mkdir -p "$work/src"
mv "$work/q.ts" "$work/src/q.ts"

# Runs a command, keeping the best elapsed time and the highest peak RSS.
declare -A best rss
measure() {  # name, command...
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time.$name" "$@" > /dev/null 2>&1 || {
        echo "$name failed" >&2
        exit 1
    }
    read -r t m < "$work/time.$name"
    if [ -z "${best[$name]:-}" ] || awk "BEGIN{exit !($t < ${best[$name]})}"; then best[$name]=$t; fi
    if [ -z "${rss[$name]:-}" ] || [ "$m" -gt "${rss[$name]}" ]; then rss[$name]=$m; fi
    rm -f "$work"/*.ts
}
cd "$work"
for ((r = 1; r <= repeat; ++r)); do
    measure copy "$copy" "$size" copy.ts "$video" "$audio"
    measure quarvel "$quarvel" job.cfg
    ffinput=(-fflags +genpts -f mpegvideo -i "$video")
    [ "$codec" = h264 ] && ffinput=(-i "$ffvideo")
    measure ffmpeg ffmpeg -v error -y "${ffinput[@]}" -f ac3 -i "$audio" \
        -map 0 -map 1 -c copy -f mpegts -muxrate 20000000 ff.ts
    # Copied through user space, as a job writes, and not shared by reflink.
    if [ "$jobs" -gt 0 ]; then measure cp cp --reflink=never "$work/src/q.ts" cp.ts; fi
done

echo "job: $seconds s of $codec, output $size bytes, best of $repeat"
for name in copy quarvel ffmpeg ${best[cp]:+cp}; do
    printf "  %-8s %8.2f s  %8.1f MB/s  peak RSS %6.1f MB\n" "$name" "${best[$name]}" \
        "$(awk "BEGIN{print $size / 1e6 / ${best[$name]}}")" "$(awk "BEGIN{print ${rss[$name]} / 1024}")"
done
awk "BEGIN{printf \"  quarvel/copy   %.2f\n  quarvel/ffmpeg %.2f\n\", ${best[quarvel]} / ${best[copy]}, ${best[quarvel]} / ${best[ffmpeg]}}"

# The check reads what the multiplexers wrote, from the page cache: it should
# keep up with quarvel writing it.
probe=$root/$build/quarvel-probe
if [ -x "$probe" ]; then
    mkdir -p "$work/chk"
    (cd "$work" && "$quarvel" job.cfg > /dev/null && mv q.ts chk/)
    (cd "$work" && ffmpeg -v error -y -fflags +genpts -f mpegvideo -i "$video" -f ac3 -i "$audio" \
        -map 0 -map 1 -c copy -f mpegts chk/ff.ts)
    cat "$work"/chk/*.ts > /dev/null
    check() {  # name, file
        local rc=0
        /usr/bin/time -f "%e %M" -o "$work/time.$1" "$probe" --check "$2" > /dev/null 2>&1 || rc=$?
        [ "$rc" -le 1 ] || { echo "check of $2 failed" >&2; exit 1; }  # 1: faults, still timed
        # time writes a line about the exit status first when it is not 0.
        read -r t m < <(tail -n 1 "$work/time.$1")
        printf "  %-14s %6.2f s  %8.1f MB/s  peak RSS %6.1f MB\n" "$1" "$t" \
            "$(awk "BEGIN{print $(stat -c %s "$2") / 1e6 / $t}")" "$(awk "BEGIN{print $m / 1024}")"
    }
    echo "check (quarvel-probe --check):"
    check "quarvel's" "$work/chk/q.ts"
    check "ffmpeg's" "$work/chk/ff.ts"
    rm -rf "$work/chk"
fi

if [ "$jobs" -gt 0 ]; then
    # N jobs at once, and N copies at once for what the disk and the memory
    # allow N processes that only move the same bytes.
    declare -A wall
    together() {  # name, then the command each directory runs
        local name=$1
        shift
        local start finish
        start=$(date +%s.%N)
        for ((j = 1; j <= jobs; ++j)); do
            (cd "$work/j$j" && "$@" > /dev/null) &
        done
        wait
        finish=$(date +%s.%N)
        wall[$name]=$(awk "BEGIN{print $finish - $start}")
        rm -f "$work"/j*/*.ts
        awk "BEGIN{wall = $finish - $start; one = $size / ${best[$name]}; all = $jobs * $size / wall;
            printf \"  %d %s at once: %.2f s, %.1f MB/s = %.2f x %d x one's %.1f MB/s\n\",
            $jobs, \"$name\", wall, all / 1e6, all / ($jobs * one), $jobs, one / 1e6}"
    }
    for ((j = 1; j <= jobs; ++j)); do
        mkdir -p "$work/j$j"
        job "$work/j$j" "out.ts"
    done
    echo "$jobs at once, on $(nproc) cores:"
    together quarvel "$quarvel" job.cfg
    together copy "$copy" "$size" copy.ts "$video" "$audio"
    together cp cp --reflink=never "$work/src/q.ts" out.ts
    awk "BEGIN{printf \"  %d jobs / %d cp  %.2f\n\", $jobs, $jobs, ${wall[quarvel]} / ${wall[cp]}}"
fi
