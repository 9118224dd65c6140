#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
# Each target explores from its committed seeds (fuzz/corpus/<target>/) with the words of
# fuzz/dict/<target>.dict. A fixed seed makes a run repeat the same inputs, so what CI
# runs can be run again here. A fault's input is left in build-fuzz/<target>-crash-*:
# once fixed, add it to fuzz/corpus/<target>/ so that ctest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-30}"
bash scripts/install-deps.sh --test
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -O1"
# Line tables only (in place of the Debug type's -g): enough for the stack traces of a
# fault, and a lighter build.
debug=-gline-tables-only
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DWEBKEEP_TESTS=OFF -DWEBKEEP_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_DEBUG="$debug" -DCMAKE_CXX_FLAGS_DEBUG="$debug" >/dev/null
targets=$(cd fuzz && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//' || true)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
cmake --build build-fuzz -j"$(nproc)" --target $targets
# The targets run side by side, as many at a time as there are cores: each keeps its
# own time budget, seed and log, and the results are printed afterwards in the same
# order and form as one after another.
run_target() {
  local t=$1 rc=0
  local corpus="build-fuzz/corpus-$t"; mkdir -p "$corpus"
  [ -d "fuzz/corpus/$t" ] && cp -n fuzz/corpus/$t/* "$corpus"/ 2>/dev/null || true
  local dict=(); [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/$t" -seed=1 -max_total_time="$secs" -rss_limit_mb=4096 -max_len=65536 \
    "${dict[@]}" -artifact_prefix="build-fuzz/$t-" "$corpus" >"build-fuzz/$t.log" 2>&1 || rc=$?
  echo "$rc" >"build-fuzz/$t.status"
}
slots=$(nproc)
for t in $targets; do
  rm -f "build-fuzz/$t.status"
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  run_target "$t" &
done
wait
status=0
for t in $targets; do
  echo "== $t ($secs s)"
  if [ "$(cat "build-fuzz/$t.status" 2>/dev/null)" != 0 ]; then
    echo "$t found a fault:"; tail -n 40 "build-fuzz/$t.log"; status=1
  else
    grep -E "^(#[0-9]+|Done)" "build-fuzz/$t.log" | tail -n 1
  fi
done
exit $status
