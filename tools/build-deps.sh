#!/bin/sh
# Installs the libraries the build needs beyond g++, CMake and GoogleTest
# (libarchive, and the static compression libraries its bundle readers
# call) when they are missing: with apt-get when run as root, else it names
# the command that installs them and fails.
set -eu
need=""
[ -f /usr/include/archive.h ] || need="$need libarchive-dev"
for pair in nettle:nettle-dev lzma:liblzma-dev bz2:libbz2-dev zstd:libzstd-dev z:zlib1g-dev; do
  ls /usr/lib/*/"lib${pair%%:*}.a" >/dev/null 2>&1 || need="$need ${pair#*:}"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "Installing what the build needs:$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q $need
elif [ ! -f /usr/include/archive.h ]; then
  echo "The build needs:$need. Install it with: sudo apt-get install$need" >&2
  exit 1
else
  # Without the static libraries the programs link the shared ones.
  echo "For programs that need no shared libarchive: sudo apt-get install$need" >&2
fi
