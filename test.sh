#!/usr/bin/env bash
# Configures, builds and runs the tests.
#   BUILD_DIR         build directory (default: build)
#   ZOR_SANITIZE      e.g. address,undefined or thread (default: none)
#   CMAKE_BUILD_TYPE  e.g. Release (default: the project's, RelWithDebInfo)
#   BUILD_TARGET      build only this target (default: everything)
#   CXX, CC           compilers (default: the system's)
#   CTEST_ARGS        extra ctest arguments, e.g. "-L concurrency"
#   TESTS_PER_BINARY  ON: ctest runs each test binary whole (default: OFF,
#                     each test alone)
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DZOR_SANITIZE="${ZOR_SANITIZE:-}" \
  -DZOR_TESTS_PER_BINARY="${TESTS_PER_BINARY:-OFF}" \
  ${CMAKE_BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE"} >/dev/null
cmake --build "$BUILD_DIR" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
# shellcheck disable=SC2086
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$(nproc)" ${CTEST_ARGS:-}
