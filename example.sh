#!/usr/bin/env bash
# Builds the modules and the stand-in host, then runs the end-to-end example.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target zorhost_example zorpublish_example
"$BUILD_DIR"/platform/host/zorhost_example
"$BUILD_DIR"/platform/host/zorpublish_example
