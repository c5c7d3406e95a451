#!/usr/bin/env bash
# Configures, builds and runs every test.
#   BUILD_DIR   build directory (default: build)
#   ZOR_SANITIZE  e.g. address,undefined or thread (default: none)
#   CXX         compiler (default: the system's c++)
#   CTEST_ARGS  extra ctest arguments, e.g. "-L concurrency"
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DZOR_SANITIZE="${ZOR_SANITIZE:-}" >/dev/null
cmake --build "$BUILD_DIR"
# shellcheck disable=SC2086
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
