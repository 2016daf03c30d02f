#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on) and
# runs each from a seed corpus made of the test fixtures. Any crash, leak,
# timeout or sanitizer report fails the run; the reproducer is kept in
# build-fuzz/findings/.
#
#   scripts/run-fuzz.sh [seconds]   each target for the given time (default 60)
#   scripts/run-fuzz.sh --short     each target for a fixed number of inputs
#                                   from a fixed seed (about a minute each),
#                                   so that the test command is repeatable
set -euo pipefail
cd "$(dirname "$0")/.."
mode=time
seconds=60
if [ "${1:-}" = "--short" ]; then
    mode=short
elif [ -n "${1:-}" ]; then
    seconds=$1
fi
CXX=clang++ scripts/build.sh build-fuzz -DQUARVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/findings
# A runaway job must not fill the disk.
ulimit -f 4000000

# target, inputs of the short run, seed files
targets=(
    "fuzz_config_reader 400000 samples/*.cfg tests/data/console/*.cfg"
    "fuzz_config_roundtrip 300000 samples/*.cfg tests/data/console/*.cfg"
    "fuzz_video_mux 12000 tests/data/video/*.m1v tests/data/video/*.m2v"
    "fuzz_h264_mux 8000 tests/data/h264/*.h264"
    "fuzz_video_options 8000 tests/data/video/*.m1v tests/data/video/*.m2v"
    "fuzz_audio_mux 100000 tests/data/audio/*.ac3 tests/data/audio/*.eac3 tests/data/audio/*.mp2 tests/data/audio/*.mp3 tests/data/audio/*.aac tests/data/audio/*.dts"
    "fuzz_identify 20000 tests/data/identify/*.ts tests/data/identify/*.mpg tests/data/identify/*.vob tests/data/identify/*.aac tests/data/identify/*.eac3 tests/data/identify/*.dts tests/data/audio/*.ac3 tests/data/audio/*.mp2 tests/data/h264/*.h264 tests/data/h264/avc_576p25_baseline.ts"
    "fuzz_identify_extract 25000 tests/data/identify/*.ts tests/data/identify/*.mpg tests/data/identify/*.vob tests/data/h264/avc_576p25_baseline.ts"
    "fuzz_batch_list 200000 tests/data/batch/*.list tests/data/console/listing.expected"
    "fuzz_check 20000 tests/data/identify/*.ts tests/data/check/*.ts tests/data/h264/*.ts"
)

export ASAN_OPTIONS=detect_leaks=1
status=0
for entry in "${targets[@]}"; do
    read -r name runs seeds <<<"$entry"
    # A target that was not built is a failure, not a target with nothing to find.
    if [ ! -x build-fuzz/tests/fuzz/"$name" ]; then
        echo "== $name: missing from build-fuzz/tests/fuzz" >&2
        status=1
        continue
    fi
    mkdir -p "$work/$name"
    for f in $seeds; do
        if [ -f "$f" ]; then cp "$f" "$work/$name/"; fi
    done
    if [ "$mode" = short ]; then
        limit=(-runs="$runs" -seed=1)
        echo "== $name: $runs inputs"
    else
        limit=(-max_total_time="$seconds")
        echo "== $name: ${seconds}s"
    fi
    # The video targets know the start codes from a dictionary.
    case $name in
    fuzz_video_*) limit+=(-dict=tests/fuzz/video.dict) ;;
    fuzz_h264_*) limit+=(-dict=tests/fuzz/h264.dict) ;;
    esac
    if ! build-fuzz/tests/fuzz/"$name" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$name"- \
        "$work/$name" 2>"$work/$name.log"; then
        tail -n 40 "$work/$name.log"
        status=1
    else
        grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb' \
            "$work/$name.log" || true
    fi
    rm -rf "${work:?}/$name"
done
exit $status
