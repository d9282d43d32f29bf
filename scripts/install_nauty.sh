#!/bin/sh
# Installs nauty (Debian's libnauty2-dev) where it is missing and the package
# manager allows it: as root, or through sudo without a password. The build
# works without nauty, but then the search skips no symmetric branch, and
# symmetric pairs search up to 26 times the nodes. Never fails the caller:
# where nothing can be installed it says so and goes on.
if [ -e /usr/include/nauty/nausparse.h ]; then
  exit 0
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "mcis: nauty is not installed and there is no apt-get here; install nauty for symmetry pruning" >&2
  exit 0
fi
if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root="sudo -n"
else
  echo "mcis: nauty is not installed; 'apt-get install libnauty2-dev' as root adds symmetry pruning" >&2
  exit 0
fi
if ! { $as_root apt-get update -qq && $as_root apt-get install -y -qq libnauty2-dev; } >/dev/null 2>&1; then
  echo "mcis: installing libnauty2-dev failed; the build goes on without symmetry pruning" >&2
fi
exit 0
