#!/bin/sh
# Checks that the program's folders include only downward: every include
# in src/ (quoted or in angle brackets, in a file of any kind, in a folder
# or any folder below it) that names a file of a folder of src/ names the
# file's own folder or a folder of a lower layer. Folders of one layer do
# not include each other. An include path with ".." in it is refused: files
# of src/ are named from src/ down. The entry points (src/*.cpp) may
# include any folder.
#
#   tools/check-layers.sh [src-dir]      exit 0 when every include is allowed
#
# The layers, lowest first:
#   0 platform   the host: files, paths, console, clock, memory, text
#   1 run        the run's context and settings, stopping, the log writer
#   2 locking    record locks and their guards
#   3 formats    byte layouts of packets, message-base and user records
#   4 config     the setup file, the board list, the areas
#   5 bbsfiles   boards and their files, users, the board of a message
#   6 threading  reply chains (run at the end of an unpack run)
#   7 unpack pack check dump   the jobs
#   8 program    command line and main sequence
set -u
src=${1:-$(dirname "$0")/../src}

rank() {
  case $1 in
    platform) echo 0 ;;
    run) echo 1 ;;
    locking) echo 2 ;;
    formats) echo 3 ;;
    config) echo 4 ;;
    bbsfiles) echo 5 ;;
    threading) echo 6 ;;
    unpack | pack | check | dump) echo 7 ;;
    program) echo 8 ;;
    *) echo "" ;;
  esac
}

# The folders of src/: an include whose first component is one of them
# names a file of the program, however it is written.
folders=$(for d in "$src"/*/; do basename "$d"; done)
is_folder() {
  for f in $folders; do [ "$f" = "$1" ] && return 0; done
  return 1
}

# Each fault is reported on standard error and counted by an "x" on the
# loop's output (the loop runs in a pipeline, so it cannot set variables).
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  own=$(rank "$folder")
  if [ -z "$own" ]; then
    echo "check-layers: src/$folder is in no layer; add it to tools/check-layers.sh" >&2
    echo x
    continue
  fi
  find "$dir" -type f | while read -r file; do
    name=${file#"$src"/}
    # Every include, its path between the quotes or the angle brackets.
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
      sed 's/^\([0-9]*\):[^"<]*["<]\([^">]*\)[">].*/\1 \2/' |
      while read -r line path; do
        case $path in
          *..*)
            echo "src/$name:$line: includes $path: a path with .. in it" >&2
            echo x
            continue ;;
          */*) target=${path%%/*} ;;
          *) continue ;;  # a file beside it, or of the system
        esac
        is_folder "$target" || continue
        [ "$target" = "$folder" ] && continue
        theirs=$(rank "$target")
        if [ -z "$theirs" ]; then
          echo "src/$name:$line: includes $target/, which is in no layer" >&2
          echo x
        elif [ "$theirs" -ge "$own" ]; then
          echo "src/$name:$line: $folder (layer $own) includes $target (layer $theirs): includes go only downward" >&2
          echo x
        fi
      done
  done
done | grep -q x && status=1 || status=0

if [ "$status" -eq 0 ]; then
  echo "check-layers: every include goes downward"
fi
exit $status
