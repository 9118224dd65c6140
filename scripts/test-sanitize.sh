#!/usr/bin/env bash
# Builds webkeep and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs every test there. The sanitizer reports of every process the
# tests start (the test programs and each webkeep run) are written to files, so that a
# report fails the run even where a test expects the program to fail; they are shown
# at the end.
# WEBKEEP_WERROR=ON in the environment makes every compiler warning an error (CI does).
# Usage: scripts/test-sanitize.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
# -O1, the usual level for the sanitizers, and line tables only (-g1): they keep the
# reports' stack traces readable (function, file, line) and halve the build time.
opt="-O1 -g1 -DNDEBUG"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEBKEEP_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  -DWEBKEEP_WERROR="${WEBKEEP_WERROR:-OFF}" >/dev/null
cmake --build build-asan -j"$(nproc)"
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports"; mkdir -p "$reports"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:log_path=$reports/asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}:log_path=$reports/ubsan"
status=0
(cd build-asan && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "== sanitizer reports"
  for f in "$reports"/*; do echo "-- $f"; cat "$f"; done
  status=1
fi
exit $status
