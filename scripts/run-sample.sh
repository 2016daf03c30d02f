#!/usr/bin/env bash
# Set-up, build, and the main job on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
cd samples
../build/quarvel sample.cfg
