#!/usr/bin/env bash
# Set-up, the layering check, then the whole test suite twice: a normal
# build, and a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# where any report fails; then the tests of threaded code under
# ThreadSanitizer, the sample job under valgrind and a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
jobs=$(nproc)
scripts/build.sh build
# Every include and every CMake link points down the floors.
python3 scripts/check_layers.py build
(cd build && ctest --output-on-failure -j "$jobs")
scripts/build.sh build-asan -DQUARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs")
# The tests labelled "threads" (the file layers start worker threads; the
# stream tests and the job table run whole jobs through them) under
# ThreadSanitizer.
scripts/build.sh build-tsan -DQUARVEL_TSAN=ON -DQUARVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" \
    -L threads)
# The sample job under valgrind: no memory error, no leak.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/sample.cfg samples/sample.m2v samples/sample.ac3 "$work"/
(cd "$work" && valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=all \
    "$root"/build/quarvel sample.cfg > valgrind.out 2>&1) || { tail -n 30 "$work"/valgrind.out; exit 1; }
# A short, repeatable fuzz run of every target (the README tells how to run longer).
scripts/run-fuzz.sh --short
echo "All tests passed (normal and sanitizer builds, valgrind on the sample job, fuzzing)."
