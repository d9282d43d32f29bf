#!/usr/bin/env bash
# Builds the libFuzzer targets (the four readers and solve) with clang and
# runs each for SECONDS (default 60) from the seed corpus in tests/fuzz/corpus.
# Any finding fails the run; its input is left in build-fuzz/findings/ to be
# added to the test tables.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
if ! command -v clang++ >/dev/null; then
  echo "fuzz stage skipped: clang++ is not installed"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMCIS_CUDA=OFF -DMCIS_TESTS=OFF \
  -DMCIS_PROGRAM=OFF -DMCIS_FUZZ=ON -DMCIS_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/findings
status=0
for target in lad_reader binary_reader vlad_reader dimacs_reader solve; do
  corpus=${target%_reader}
  work=build-fuzz/corpus/$corpus
  mkdir -p "$work"
  cp tests/fuzz/corpus/"$corpus"/* "$work"/
  echo "fuzzing $target for $seconds s"
  if ! ./build-fuzz/tests/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix=build-fuzz/findings/"$target"- -print_final_stats=1 "$work" >build-fuzz/"$target".log 2>&1; then
    echo "FINDING in $target:"
    grep -E "ERROR|runtime error|SUMMARY|Test unit written" build-fuzz/"$target".log | head -20
    status=1
  else
    grep -E "^stat::number_of_executed_units" build-fuzz/"$target".log || true
  fi
done
exit $status
