#!/usr/bin/env bash
# Builds the program for benchmarking and installs what the runner needs
# (matplotlib for bench/plots.py) and what the search uses when it is found
# (nauty: without it no symmetric branch is skipped, and the symmetric pairs
# search many times the nodes).
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/install_nauty.sh
python3 -c 'import matplotlib' 2>/dev/null || python3 -m pip install -q matplotlib
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
echo "ready: bench/run_bench.py SET (see --help)"
