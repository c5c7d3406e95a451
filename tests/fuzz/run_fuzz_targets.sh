#!/usr/bin/env bash
# Runs every fuzz target of a build for a given time each, a few at once.
#   run_fuzz_targets.sh [seconds per target] [build directory] [targets at once]
#                       [inputs per target] [targets...]
# defaults: 600 s, build-asan, 2, no input limit, every target. A target
# stops at whichever limit it reaches first; 0 seconds means no time limit.
# The build is one made with clang, e.g.
#   CXX=clang++ CC=clang BUILD_DIR=build-asan ZOR_SANITIZE=address,undefined ./test.sh
# Each target starts from its seed corpus and keeps what it finds in
# <build>/fuzz-corpus/<target>; a failing input is written to
# <build>/fuzz-findings/<target>/, and the script answers 1. A target's
# exact argument list comes from <build>/tests/fuzz/fuzz_targets.txt. A
# build directory that does not exist or holds no fuzz targets, or a
# target named that the build does not have, or has not built, ends the
# script with a message and 2 before anything runs.
set -euo pipefail
SECONDS_EACH=${1:-600}
BUILD_ARG=${2:-build-asan}
if [ ! -d "$BUILD_ARG" ]; then
  echo "no build directory $BUILD_ARG; make the clang AddressSanitizer build first:" >&2
  echo "  CXX=clang++ CC=clang BUILD_DIR=$BUILD_ARG ZOR_SANITIZE=address,undefined ./test.sh" >&2
  exit 2
fi
BUILD=$(cd "$BUILD_ARG" && pwd)
AT_ONCE=${3:-2}
RUNS=${4:-0}
shift $(( $# < 4 ? $# : 4 ))
ONLY=("$@")
LIST=$BUILD/tests/fuzz/fuzz_targets.txt
[ -f "$LIST" ] || { echo "no fuzz targets in $BUILD (a clang build without ThreadSanitizer has them)" >&2; exit 2; }
# The counting allocators check leaks; LeakSanitizer would slow the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_one() {
  local binary=$1 seeds=$2 args=$3 name
  name=$(basename "$binary")
  local corpus=$BUILD/fuzz-corpus/$name findings=$BUILD/fuzz-findings/$name
  mkdir -p "$corpus" "$findings"
  [ "$seeds" != "-" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  # shellcheck disable=SC2086
  if "$binary" -max_total_time="$SECONDS_EACH" -runs="${RUNS/#0/-1}" -print_final_stats=1 -artifact_prefix="$findings/" \
       $args "$corpus" >"$BUILD/fuzz-findings/$name.log" 2>&1; then
    echo "$name: $(grep -E '^#[0-9]+.*DONE' "$BUILD/fuzz-findings/$name.log" | tail -1)"
  else
    echo "$name: FAILED, see $BUILD/fuzz-findings/$name.log and $findings/"
    return 1
  fi
}

# The targets to run, each checked before any starts: named in the build's
# list, and built.
BINARIES=() SEEDS=() ARGS=() KNOWN=()
while IFS=$'\t' read -r binary seeds args; do
  [ -n "$binary" ] || continue
  KNOWN+=("$(basename "$binary")")
  if [ "${#ONLY[@]}" -gt 0 ] && [[ " ${ONLY[*]} " != *" $(basename "$binary") "* ]]; then continue; fi
  BINARIES+=("$binary") SEEDS+=("$seeds") ARGS+=("$args")
done <"$LIST"
for name in "${ONLY[@]}"; do
  if [[ " ${KNOWN[*]} " != *" $name "* ]]; then
    echo "unknown fuzz target '$name'; $BUILD has: ${KNOWN[*]:-none}" >&2
    [ "$name" = csv_conversion_fuzz ] && echo "(csv_conversion_fuzz needs python3-dev when the build is configured)" >&2
    exit 2
  fi
done
[ "${#BINARIES[@]}" -gt 0 ] || { echo "no fuzz targets to run in $BUILD" >&2; exit 2; }
for binary in "${BINARIES[@]}"; do
  if [ ! -x "$binary" ]; then
    echo "fuzz target $(basename "$binary") is not built in $BUILD: cmake --build $BUILD --target $(basename "$binary")" >&2
    exit 2
  fi
done

status=0
running=0
for i in "${!BINARIES[@]}"; do
  # The next target starts as soon as any running one ends.
  if [ "$running" -ge "$AT_ONCE" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "${BINARIES[$i]}" "${SEEDS[$i]}" "${ARGS[$i]}" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
