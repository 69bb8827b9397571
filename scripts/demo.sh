#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), builds the player and its sample
# container (Release) and runs the player on the sample: `brelvane samples/demo.brv` in the build
# folder. Arguments are passed on to the player (e.g. --self-test to run the road without a display).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

BUILD=${BUILD_DIR:-build-demo}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_TESTS=OFF -DBRV_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target brelvane demo_container
cd "$BUILD"
exec player/app/brelvane "$@" samples/demo.brv
