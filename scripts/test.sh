#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), configures a sanitizer build,
# builds with all cores and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/setup.sh

BUILD=${BUILD_DIR:-build-ci}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRV_SANITIZE=ON -DBRV_BENCH=ON
cmake --build "$BUILD" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$BUILD"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
