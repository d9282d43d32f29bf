#!/bin/sh
# Installs the VeriPB checker, which the certificate tests run on the proofs
# the solver writes (a test tool only: the program never needs it), from the
# snapshot beside this repository (../shared/tools/veripb). It compiles for a
# few minutes the first time; where it is installed already it does nothing.
# Never fails the caller: where it cannot be installed it says so, and the
# certificate tests are skipped with that reason.
cd "$(dirname "$0")/.." || exit 0
if command -v veripb >/dev/null 2>&1; then
  exit 0
fi
source_dir=../shared/tools/veripb
if [ ! -d "$source_dir" ]; then
  echo "mcis: no VeriPB snapshot at $source_dir: the certificate tests will be skipped" >&2
  exit 0
fi
if [ ! -e /usr/include/gmp.h ] && [ ! -e /usr/include/x86_64-linux-gnu/gmp.h ] && command -v apt-get >/dev/null 2>&1 \
   && [ "$(id -u)" = 0 ]; then
  { apt-get update -qq && apt-get install -y -qq libgmp-dev; } >/dev/null 2>&1
fi
if ! { python3 -m pip install -q cython pybind11 setuptools wheel \
       && python3 -m pip install -q --no-build-isolation "$source_dir"; } >/dev/null 2>&1; then
  echo "mcis: VeriPB could not be installed (it needs libgmp-dev): the certificate tests will be skipped" >&2
fi
exit 0
