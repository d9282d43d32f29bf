#!/usr/bin/env bash
# Builds the program for benchmarking and installs what the runner needs
# (gnuplot for the scaling plot).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v gnuplot >/dev/null; then
  apt-get update -qq && apt-get install -y -qq gnuplot-nox >/dev/null
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
echo "ready: bench/run_bench.py SET (see --help)"
