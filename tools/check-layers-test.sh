#!/bin/sh
# The include check finds every way an include can go upward: quoted and
# in angle brackets, a path with "..", a file in a subfolder, a file of
# another kind; and passes a tree whose includes all go downward.
#
#   tools/check-layers-test.sh           exit 0 when every case is judged right
set -u
check=$(dirname "$0")/check-layers.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# A tree of two layers, formats below pack, whose one file holds `line`.
judge() {
  want=$1 where=$2 line=$3
  rm -rf "$tmp/src" && mkdir -p "$tmp/src/formats" "$tmp/src/pack/sub"
  echo '#include "formats/codec.h"' > "$tmp/src/pack/export.cpp"
  echo '#pragma once' > "$tmp/src/formats/codec.h"
  mkdir -p "$(dirname "$tmp/src/$where")"
  printf '%s\n' "$line" > "$tmp/src/$where"
  if sh "$check" "$tmp/src" >/dev/null 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "check-layers-test: src/$where with '$line': $got, not $want" >&2
    failures=$((failures + 1))
  fi
}

judge pass formats/codec.cpp '#include "formats/codec.h"'
judge pass pack/export.h '#include <string>'
judge pass formats/codec.cpp '#include <sys/stat.h>'
judge fail formats/codec.cpp '#include "pack/export.h"'
judge fail formats/codec.cpp '#include <pack/export.h>'
judge fail formats/codec.cpp '  #  include   "pack/export.h"'
judge fail formats/codec.cpp '#include "../pack/export.h"'
judge fail formats/codec.cpp '#include "formats/../pack/export.h"'
judge fail formats/deep/er.h '#include "pack/export.h"'
judge fail formats/codec.inc '#include "pack/export.h"'
judge fail formats/codec.hpp '#include <pack/export.h>'

[ "$failures" -eq 0 ] && echo "check-layers-test: every case judged right"
exit $((failures != 0))
