#!/bin/sh
# Installs the VeriPB checker, which the certificate tests run on the proofs
# the solver writes (a test tool only: the program never needs it). Its
# public source is https://github.com/StephanGocht/VeriPB, commit 01b7b50
# (2022-10-06, proof format 1.1): the snapshot of it beside this repository
# (../shared/tools/veripb) is used where there is one, else that commit is
# fetched with git. It compiles for a few minutes the first time; where it is
# installed already it does nothing. Never fails the caller: where it cannot
# be installed it says so, and the certificate tests are skipped with that
# reason.
cd "$(dirname "$0")/.." || exit 0
if command -v veripb >/dev/null 2>&1; then
  exit 0
fi
commit=01b7b50
source_dir=../shared/tools/veripb
if [ -d "$source_dir" ]; then
  echo "mcis: installing VeriPB from the snapshot at $source_dir" >&2
else
  source_dir=$(mktemp -d)/veripb
  echo "mcis: no VeriPB snapshot beside the repository; fetching commit $commit of https://github.com/StephanGocht/VeriPB" >&2
  if ! { git clone -q https://github.com/StephanGocht/VeriPB "$source_dir" \
         && git -C "$source_dir" checkout -q "$commit"; } >/dev/null 2>&1; then
    echo "mcis: VeriPB could not be fetched: the certificate tests will be skipped" >&2
    exit 0
  fi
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
