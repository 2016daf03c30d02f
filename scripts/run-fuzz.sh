#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of
# seconds (default 60) from a seed corpus made of the test fixtures. Any crash,
# leak, timeout or sanitizer report fails the run; the reproducer is kept in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CXX=clang++ scripts/build.sh build-fuzz -DQUARVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/findings

seed() {  # seed <target> <files...>
    local target=$1
    shift
    mkdir -p "$work/$target"
    for f in "$@"; do
        if [ -f "$f" ]; then cp "$f" "$work/$target/"; fi
    done
}
seed fuzz_config_reader samples/*.cfg tests/data/console/*.cfg
seed fuzz_config_roundtrip samples/*.cfg tests/data/console/*.cfg

export ASAN_OPTIONS=detect_leaks=1
status=0
for target in "$work"/*; do
    name=$(basename "$target")
    echo "== $name: ${seconds}s"
    if ! build-fuzz/tests/fuzz/"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$name"- \
        "$target" 2>"$work/$name.log"; then
        tail -n 40 "$work/$name.log"
        status=1
    else
        grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$work/$name.log" || true
    fi
done
exit $status
